# line/: the port interface and what stands behind it (the host tty, the
# RFC 2217 client, the PC drivers), and the modem character layer.
target_sources(hopline_core PRIVATE line/modem.cpp line/port.cpp line/speed.cpp)

# The Telnet layer: the RFC 2217 client, the simulator's server, the
# gateway and the fuzz server read their streams with it. Its objects go
# with each library that uses it.
add_library(hopline_telnet OBJECT line/telnet.cpp)
target_include_directories(hopline_telnet PUBLIC ${CMAKE_SOURCE_DIR})

# The host's serial device: a tty or a port served by RFC 2217.
add_library(hopline_host_port OBJECT line/port_host.cpp line/console_host.cpp line/port_tty.cpp line/port_net.cpp)
target_link_libraries(hopline_host_port PUBLIC hopline_telnet INTERFACE $<TARGET_OBJECTS:hopline_telnet>)

# The PC serial drivers, FOSSIL and direct 8250; the MS-DOS build takes the
# same source.
add_library(hopline_pc_port OBJECT line/port_pc.cpp)
if(NOT HOPLINE_TESTS)
  set_target_properties(hopline_pc_port PROPERTIES EXCLUDE_FROM_ALL TRUE)  # only its tests build it
endif()

if(HOPLINE_TESTS)
  # The Telnet reader and option table, on their own.
  add_executable(telnet_tests line/telnet_test.cpp tests/test_main.cpp)
  target_link_libraries(telnet_tests PRIVATE hopline_telnet GTest::gtest)
  gtest_discover_tests(telnet_tests DISCOVERY_TIMEOUT 30)

  # The character layer on the simulated line.
  add_executable(line_tests line/modem_test.cpp tests/test_main.cpp)
  target_link_libraries(line_tests PRIVATE hopline_core hopline_virtual_platform hopline_sim_line GTest::gtest)
  gtest_discover_tests(line_tests DISCOVERY_TIMEOUT 30)

  # Which device the settings name, and the console refused, without
  # opening either.
  add_executable(host_port_tests line/port_host_test.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(host_port_tests PRIVATE hopline_core hopline_host_port hopline_virtual_platform GTest::gtest)
  gtest_discover_tests(host_port_tests DISCOVERY_TIMEOUT 30)

  # The real binary on the host tty, through the modemline test line.
  add_executable(port_tty_tests line/port_tty_test.cpp tests/modemline/line_run.cpp tests/run_program.cpp
    tests/test_main.cpp)
  target_link_libraries(port_tty_tests PRIVATE GTest::gtest)
  target_compile_definitions(port_tty_tests PRIVATE
    HOPLINE_BINARY="$<TARGET_FILE:hopline>" MODEMLINE_BINARY="$<TARGET_FILE:modemline>"
    PROBE_BINARY="$<TARGET_FILE:modemline_probe>")
  add_dependencies(port_tty_tests hopline modemline modemline_probe)
  gtest_discover_tests(port_tty_tests DISCOVERY_TIMEOUT 30)

  # The PC drivers on the emulated PC.
  add_executable(pc_tests line/port_pc_test.cpp line/port_pc_call_test.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(pc_tests PRIVATE
    hopline_core hopline_virtual_platform hopline_sim_world hopline_pc_port hopline_emu_pc GTest::gtest)
  gtest_discover_tests(pc_tests DISCOVERY_TIMEOUT 30)

  # The RFC 2217 client against scripted servers in the test, on the
  # virtual clock.
  add_executable(net_client_tests
    line/port_net_test.cpp line/port_net_call_test.cpp tests/net/loopback.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(net_client_tests PRIVATE
    hopline_core hopline_host_port hopline_virtual_platform GTest::gtest)
  gtest_discover_tests(net_client_tests DISCOVERY_TIMEOUT 30)

  # The client against python3-serial's server and ser2net, and the real
  # binary against a server that streams without end, in real time.
  add_executable(net_interop_tests line/port_net_interop_test.cpp line/port_net_stream_test.cpp
    tests/net/child_process.cpp tests/net/loopback.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(net_interop_tests PRIVATE
    hopline_core hopline_host_port hopline_host_platform GTest::gtest)
  add_dependencies(net_interop_tests hopline)
  target_compile_definitions(net_interop_tests PRIVATE
    HOPLINE_BINARY="$<TARGET_FILE:hopline>" HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>"
    HOPLINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(net_interop_tests DISCOVERY_TIMEOUT 30)
endif()
