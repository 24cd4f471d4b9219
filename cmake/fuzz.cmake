# Fuzzing and fault injection in the main build:
# - fault_tests: the fault sweeps over whole calls on the test line, and
#   tty_fault_tests: the host tty going away, a signal and the carrier
#   falling during real calls; net_fault_tests: the RFC 2217 port swept;
# - fuzz_replay.<target>: every fuzz target run over its corpus (the seeds and
#   the inputs of past findings), built with this build's compiler;
# - fuzz_smoke: scripts/fuzz builds the libFuzzer targets with clang and runs
#   each for a few seconds; skipped when clang or its fuzzer runtime is missing.
# Included from the top-level CMakeLists.txt when the tests are on.

add_executable(fault_tests fuzz/fault_test.cpp tests/test_main.cpp)
target_link_libraries(fault_tests PRIVATE hopline_core hopline_virtual_platform hopline_sim_line GTest::gtest)
gtest_discover_tests(fault_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 900)

include(${CMAKE_SOURCE_DIR}/fuzz/targets.cmake)
foreach(target ${HOPLINE_FUZZ_TARGETS})
  add_executable(${target}_replay ${HOPLINE_FUZZ_SOURCES_${target}} fuzz/replay_main.cpp)
  target_link_options(${target}_replay PRIVATE ${HOPLINE_FUZZ_LINK_${target}})
  # The front targets change directory; the corpus is named absolutely.
  add_test(NAME fuzz_replay.${target} COMMAND ${target}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${target})
  set_tests_properties(fuzz_replay.${target} PROPERTIES TIMEOUT 300)
endforeach()

set(HOPLINE_FUZZ_SMOKE_SECONDS 3 CACHE STRING "seconds each fuzz target runs in the fuzz_smoke test")
add_test(NAME fuzz_smoke COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz ${HOPLINE_FUZZ_SMOKE_SECONDS})
set_tests_properties(fuzz_smoke PROPERTIES
  ENVIRONMENT "HOPLINE_FUZZ_BUILD=${CMAKE_BINARY_DIR}/fuzz-smoke"
  SKIP_RETURN_CODE 77 TIMEOUT 1200)

# Faults in the middle of real calls on the host tty, through modemline.
add_executable(tty_fault_tests fuzz/tty_fault_test.cpp tests/modemline/line_run.cpp tests/run_program.cpp
  tests/test_main.cpp)
target_link_libraries(tty_fault_tests PRIVATE GTest::gtest)
target_compile_definitions(tty_fault_tests PRIVATE
  HOPLINE_BINARY="$<TARGET_FILE:hopline>" MODEMLINE_BINARY="$<TARGET_FILE:modemline>")
add_dependencies(tty_fault_tests hopline modemline)
gtest_discover_tests(tty_fault_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 600)
# Again on a driver without TIOCMIWAIT, whose waits poll the carrier.
gtest_discover_tests(tty_fault_tests DISCOVERY_TIMEOUT 30 TEST_SUFFIX .polling
  PROPERTIES TIMEOUT 600 ENVIRONMENT HOPLINE_TTY_DRIVER=enotty)

# Whole calls over the RFC 2217 port, against the simulated world served in
# the same process on the virtual clock, which the served world provides in
# place of the virtual platform's clock and socket wait.
add_executable(net_fault_tests fuzz/net_fault_test.cpp fuzz/served_world.cpp tests/net/loopback.cpp
  tests/virtual/local_time_virtual.cpp tests/virtual/signals_virtual.cpp tests/virtual/terminal_virtual.cpp
  platform/host/textfile_host.cpp tests/test_main.cpp)
target_link_libraries(net_fault_tests PRIVATE
  hopline_core hopline_host_port hopline_sim_world hopline_net_sim_server GTest::gtest)
gtest_discover_tests(net_fault_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 900)
