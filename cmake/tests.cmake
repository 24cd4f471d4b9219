# tests/: the worlds the tests run in. The tests and the benchmark use
# them; with the tests off they stay out of `all`.

# The virtual clock, local time and socket wait: time moves only when the
# test or the simulated line says so.
add_library(hopline_virtual_platform OBJECT
  tests/virtual/clock_virtual.cpp tests/virtual/local_time_virtual.cpp tests/virtual/socket_wait_virtual.cpp
  tests/virtual/signals_virtual.cpp tests/virtual/terminal_virtual.cpp platform/host/textfile_host.cpp)

# The simulated line: the port operations over the simulated world. An
# object library hands its objects only to the targets that link it
# directly; the world's objects are passed on by hand so that linking
# hopline_sim_line alone is enough.
add_library(hopline_sim_line OBJECT tests/sim_line/sim_line.cpp)
target_link_libraries(hopline_sim_line PUBLIC hopline_sim_world INTERFACE $<TARGET_OBJECTS:hopline_sim_world>)

# The emulated PC that the PC drivers run on.
add_library(hopline_emu_pc OBJECT tests/emulated_pc/emu_pc.cpp)

if(NOT HOPLINE_TESTS)
  set_target_properties(hopline_virtual_platform hopline_sim_line hopline_emu_pc PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()

if(HOPLINE_TESTS)
  add_executable(sim_line_tests tests/sim_line/sim_line_test.cpp tests/test_main.cpp)
  target_link_libraries(sim_line_tests PRIVATE hopline_core hopline_virtual_platform hopline_sim_line GTest::gtest)
  gtest_discover_tests(sim_line_tests DISCOVERY_TIMEOUT 30)

  # A serial line with modem signals for the real binary: seccomp user
  # notification answers the modem ioctls, the simulated world sits on the
  # pty master.
  add_executable(modemline tests/modemline/modemline.cpp)
  target_link_libraries(modemline PRIVATE hopline_sim_world hopline_gateway hopline_net_sim_server)

  # Calls the trapped ioctls itself, for the tests of the supervisor.
  add_executable(modemline_probe tests/modemline/line_probe.cpp)

  # The README's demo call, on the binaries of this build.
  add_test(NAME demo COMMAND sh ${CMAKE_SOURCE_DIR}/tests/demo_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(demo PROPERTIES TIMEOUT 120)
  # The README's first call of one's own, in two terminals, from a fresh copy.
  add_test(NAME quickstart COMMAND sh ${CMAKE_SOURCE_DIR}/tests/quickstart_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(quickstart PROPERTIES TIMEOUT 180)
  # The ports of the service, the DOS kit and the quick start stay apart.
  add_test(NAME shipped_ports COMMAND sh ${CMAKE_SOURCE_DIR}/tests/shipped_ports_test.sh ${CMAKE_SOURCE_DIR})
  # What scripts/test shows of a ctest run: the failures in full, the rest not.
  add_test(NAME ctest_summary COMMAND sh ${CMAKE_SOURCE_DIR}/tests/ctest_summary_test.sh ${CMAKE_SOURCE_DIR})
endif()
