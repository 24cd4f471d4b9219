# sim/: the simulated world (sim/world/) and the programs built on it.

# The local modem, the network with its outdial modem, and the remote BBS.
add_library(hopline_sim_world OBJECT
  sim/world/world.cpp sim/world/local_modem.cpp sim/world/network.cpp sim/world/remote.cpp)

# The phone book and the directory: the book's own lines and the BBS lists
# (JSON through Debian's nlohmann-json3-dev, headers only), merged and
# numbered. hopline-term reads the same files to dial by name.
find_package(nlohmann_json 3 REQUIRED)
add_library(hopline_directory OBJECT
  sim/gateway/gateway_file.cpp sim/gateway/phonebook.cpp sim/gateway/lookup.cpp sim/gateway/bbs_lists.cpp
  sim/gateway/directory.cpp)
target_link_libraries(hopline_directory PUBLIC nlohmann_json::nlohmann_json)

# The gateway: the phone book, the subscribers, Telnet toward a BBS, the
# world's hooks set from them, and the outdial's TCP connections to real
# systems.
add_library(hopline_gateway OBJECT
  sim/gateway/subscribers.cpp sim/gateway/telnet_peer.cpp sim/gateway/signon_guard.cpp sim/gateway/world_hooks.cpp
  sim/gateway/gateway.cpp)
target_link_libraries(hopline_gateway PUBLIC hopline_telnet hopline_directory
  INTERFACE $<TARGET_OBJECTS:hopline_telnet> $<TARGET_OBJECTS:hopline_directory>)

# The server side of RFC 2217 over the simulated world, and the log.
add_library(hopline_net_sim_server OBJECT sim/rfc2217_server.cpp sim/log/sim_log.cpp)
target_link_libraries(hopline_net_sim_server PUBLIC hopline_telnet INTERFACE $<TARGET_OBJECTS:hopline_telnet>)

# The simulated world served on a loopback port, for tests, the demo and
# modem emulators.
add_executable(hopline-sim
  sim/hopline_sim_main.cpp sim/options.cpp sim/listeners.cpp sim/world_relay.cpp sim/supervisor.cpp sim/reload.cpp
  sim/print_ini.cpp sim/directory_commands.cpp support/die.cpp)
target_link_libraries(hopline-sim PRIVATE hopline_net_sim_server hopline_gateway hopline_sim_world)

if(HOPLINE_TESTS)
  # The world itself, on the virtual clock.
  add_executable(sim_tests sim/world/sim_test.cpp sim/gateway/gateway_test.cpp sim/gateway/directory_test.cpp
    sim/rfc2217_server_test.cpp
    tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(sim_tests PRIVATE
    hopline_core hopline_virtual_platform hopline_sim_line hopline_gateway hopline_net_sim_server GTest::gtest)
  gtest_discover_tests(sim_tests DISCOVERY_TIMEOUT 30)

  # hopline calling through hopline-sim over loopback, in real time. The
  # silent steps wait out the program's own timeouts: up to a minute each.
  add_executable(net_call_tests sim/hopline_sim_test.cpp sim/lines_test.cpp sim/clock_origin_test.cpp
    tests/net/child_process.cpp tests/net/terminal_on_the_port.cpp
    tests/net/loopback.cpp tests/net/telnet_bbs.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(net_call_tests PRIVATE hopline_core hopline_host_port hopline_host_platform GTest::gtest)
  target_compile_definitions(net_call_tests PRIVATE
    HOPLINE_BINARY="$<TARGET_FILE:hopline>" HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>"
    HOPLINE_TERM_BINARY="$<TARGET_FILE:hopline-term>" HOPLINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(net_call_tests hopline hopline-sim hopline-term)
  gtest_discover_tests(net_call_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)

  # hopline-sim exposed: silent callers, files that are no small regular
  # files, descriptors running out, and the sweep of attacks and a storm.
  add_executable(exposure_tests sim/exposure_test.cpp sim/sweep_test.cpp tests/net/child_process.cpp tests/net/loopback.cpp
    tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(exposure_tests PRIVATE hopline_core hopline_host_port hopline_host_platform GTest::gtest)
  target_compile_definitions(exposure_tests PRIVATE HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>")
  add_dependencies(exposure_tests hopline-sim)
  gtest_discover_tests(exposure_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)

  # What the two programs say when asked for help or given a bad command
  # line; hopline-sim's log under the journal.
  add_executable(sim_help_tests sim/help_test.cpp sim/journal_log_test.cpp sim/directory_program_test.cpp
    tests/net/loopback.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(sim_help_tests PRIVATE GTest::gtest)
  target_compile_definitions(sim_help_tests PRIVATE
    HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>" HOPLINE_TERM_BINARY="$<TARGET_FILE:hopline-term>")
  add_dependencies(sim_help_tests hopline-sim hopline-term)
  gtest_discover_tests(sim_help_tests DISCOVERY_TIMEOUT 30)

  # hopline-sim's gateway to real systems: a real telnet BBS, and systems
  # that misbehave.
  add_executable(gateway_call_tests sim/gateway/gateway_call_test.cpp tests/net/telnet_bbs.cpp
    tests/net/child_process.cpp tests/net/loopback.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(gateway_call_tests PRIVATE hopline_core hopline_host_port hopline_host_platform GTest::gtest)
  target_compile_definitions(gateway_call_tests PRIVATE
    HOPLINE_BINARY="$<TARGET_FILE:hopline>" HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>"
    HOPLINE_TERM_BINARY="$<TARGET_FILE:hopline-term>")
  add_dependencies(gateway_call_tests hopline hopline-sim hopline-term)
  gtest_discover_tests(gateway_call_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
endif()
