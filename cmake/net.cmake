# The network serial port (RFC 2217) and hopline-sim.

# How each clock waits on a socket: poll on the real one, a jump on the
# virtual one once the peer stays quiet.
target_sources(hopline_host_platform PRIVATE platform/host/socket_wait_host.cpp)
target_sources(hopline_virtual_platform PRIVATE platform/virtual/socket_wait_virtual.cpp)

# The server side of RFC 2217 over the simulated world, and its log.
add_library(hopline_net_sim_server OBJECT sim/rfc2217_server.cpp)

# The simulated world served on a loopback port, for tests, the demo and
# modem emulators.
add_executable(hopline-sim sim/hopline_sim_main.cpp)
target_link_libraries(hopline-sim PRIVATE hopline_net_sim_server hopline_sim_world)

# A terminal program's first look at a network serial port: the demo's
# proof that the call hopline made still stands.
add_executable(hopline-peek sim/peek_main.cpp)
target_link_libraries(hopline-peek PRIVATE hopline_core hopline_host_port hopline_host_platform)

if(HOPLINE_TESTS)
  # The client against scripted servers in the test, on the virtual clock.
  add_executable(net_client_tests
    line/port_net_test.cpp line/port_net_call_test.cpp tests/net/loopback.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(net_client_tests PRIVATE
    hopline_core hopline_host_port hopline_virtual_platform GTest::gtest)
  gtest_discover_tests(net_client_tests DISCOVERY_TIMEOUT 30)

  set(net_binaries HOPLINE_BINARY="$<TARGET_FILE:hopline>" HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>"
    HOPLINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

  # The client against python3-serial's server and ser2net, in real time.
  add_executable(net_interop_tests line/port_net_interop_test.cpp tests/net/child_process.cpp tests/net/loopback.cpp tests/run_program.cpp
    tests/test_main.cpp)
  target_link_libraries(net_interop_tests PRIVATE
    hopline_core hopline_host_port hopline_host_platform GTest::gtest)
  target_compile_definitions(net_interop_tests PRIVATE ${net_binaries})
  gtest_discover_tests(net_interop_tests DISCOVERY_TIMEOUT 30)

  # hopline calling through hopline-sim over loopback, in real time. The
  # silent steps wait out the program's own timeouts: up to a minute each.
  add_executable(net_call_tests sim/hopline_sim_test.cpp tests/net/child_process.cpp tests/net/loopback.cpp tests/run_program.cpp
    tests/test_main.cpp)
  target_link_libraries(net_call_tests PRIVATE hopline_core hopline_host_port hopline_host_platform GTest::gtest)
  target_compile_definitions(net_call_tests PRIVATE ${net_binaries})
  add_dependencies(net_call_tests hopline hopline-sim)
  gtest_discover_tests(net_call_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
endif()
