add_library(hopline_host_port OBJECT line/port_host.cpp line/port_tty.cpp line/port_net.cpp)
add_executable(hopline call/main.cpp)
target_link_libraries(hopline PRIVATE hopline_core hopline_host_port hopline_host_platform)
install(TARGETS hopline RUNTIME)

if(HOPLINE_TESTS)
  # A serial line with modem signals for the real binary: seccomp user
  # notification answers the modem ioctls, the simulated world sits on the
  # pty master.
  add_executable(modemline tests/modemline/modemline.cpp)
  target_link_libraries(modemline PRIVATE hopline_sim_world)

  # Calls the trapped ioctls itself, for the tests of the supervisor.
  add_executable(modemline_probe tests/modemline/line_probe.cpp)

  add_executable(port_tty_tests line/port_tty_test.cpp tests/modemline/line_run.cpp tests/run_program.cpp
    tests/test_main.cpp)
  target_link_libraries(port_tty_tests PRIVATE GTest::gtest)
  target_compile_definitions(port_tty_tests PRIVATE
    HOPLINE_BINARY="$<TARGET_FILE:hopline>" MODEMLINE_BINARY="$<TARGET_FILE:modemline>"
    PROBE_BINARY="$<TARGET_FILE:modemline_probe>")
  add_dependencies(port_tty_tests hopline modemline modemline_probe)
  gtest_discover_tests(port_tty_tests DISCOVERY_TIMEOUT 30)

  # The timing figures of this line are part of the benchmark (bench/).
endif()

if(HOPLINE_TESTS)
  # Which device the settings name, without opening any.
  add_executable(host_port_tests line/port_host_test.cpp tests/test_main.cpp)
  target_link_libraries(host_port_tests PRIVATE hopline_core hopline_host_port hopline_virtual_platform GTest::gtest)
  gtest_discover_tests(host_port_tests DISCOVERY_TIMEOUT 30)
endif()
