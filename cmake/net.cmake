# The network serial port (RFC 2217) and hopline-sim.

# How each clock waits on a socket: poll on the real one, a jump on the
# virtual one once the peer stays quiet.
target_sources(hopline_host_platform PRIVATE platform/host/socket_wait_host.cpp)
target_sources(hopline_virtual_platform PRIVATE platform/virtual/socket_wait_virtual.cpp)

if(HOPLINE_TESTS)
  # The client against scripted servers in the test, on the virtual clock.
  add_executable(net_client_tests
    line/port_net_test.cpp line/port_net_call_test.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(net_client_tests PRIVATE
    hopline_core hopline_host_port hopline_virtual_platform GTest::gtest)
  gtest_discover_tests(net_client_tests DISCOVERY_TIMEOUT 30)

  # The client against python3-serial's server and ser2net, in real time.
  add_executable(net_interop_tests line/port_net_interop_test.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(net_interop_tests PRIVATE
    hopline_core hopline_host_port hopline_host_platform GTest::gtest)
  target_compile_definitions(net_interop_tests PRIVATE HOPLINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(net_interop_tests DISCOVERY_TIMEOUT 30)
endif()
