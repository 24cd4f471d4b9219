# call/: the entry, command line and settings file, call plan, call run,
# expect-and-send step, access dialing and hang-up; and the hopline binary.
target_sources(hopline_core PRIVATE
  call/options.cpp call/settings_file.cpp call/plan.cpp call/entry.cpp
  call/step.cpp call/dial.cpp call/run.cpp)

add_executable(hopline call/main.cpp)
target_link_libraries(hopline PRIVATE hopline_core hopline_host_port hopline_host_platform)
# Nothing at run time but the C library: a library the program names but
# does not use (the C++ runtime the compiler driver adds) is left out.
target_link_options(hopline PRIVATE -Wl,--as-needed)
install(TARGETS hopline RUNTIME)

if(HOPLINE_TESTS)
  # The front: command line, settings file, call plan; the real binary too.
  add_executable(front_tests
    call/options_test.cpp call/settings_file_test.cpp call/entry_test.cpp tests/net/loopback.cpp tests/run_program.cpp
    tests/test_main.cpp)
  target_link_libraries(front_tests PRIVATE hopline_core hopline_virtual_platform hopline_sim_line GTest::gtest)
  target_compile_definitions(front_tests PRIVATE
    HOPLINE_BINARY="$<TARGET_FILE:hopline>" HOPLINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(front_tests hopline)
  gtest_discover_tests(front_tests DISCOVERY_TIMEOUT 30)

  # The steps, the dialing and the whole call on the simulated line and the
  # virtual clock.
  add_executable(call_tests call/step_test.cpp call/dial_test.cpp call/run_test.cpp call/report_test.cpp
    tests/test_main.cpp)
  target_link_libraries(call_tests PRIVATE hopline_core hopline_virtual_platform hopline_sim_line GTest::gtest)
  gtest_discover_tests(call_tests DISCOVERY_TIMEOUT 30)

  # The real binary through hopline-sim with its standard error on a pty or
  # a pipe: the progress line and the closing lines, in real time.
  add_executable(report_program_tests call/report_program_test.cpp tests/net/child_process.cpp tests/net/loopback.cpp
    tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(report_program_tests PRIVATE GTest::gtest)
  target_compile_definitions(report_program_tests PRIVATE
    HOPLINE_BINARY="$<TARGET_FILE:hopline>" HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>")
  add_dependencies(report_program_tests hopline hopline-sim)
  gtest_discover_tests(report_program_tests DISCOVERY_TIMEOUT 30)

  # The libraries the built binary needs at run time, from its ELF file.
  add_executable(binary_tests call/binary_test.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(binary_tests PRIVATE GTest::gtest)
  target_compile_definitions(binary_tests PRIVATE HOPLINE_BINARY="$<TARGET_FILE:hopline>")
  if(HOPLINE_SANITIZE)
    target_compile_definitions(binary_tests PRIVATE HOPLINE_SANITIZED)
  endif()
  add_dependencies(binary_tests hopline)
  gtest_discover_tests(binary_tests DISCOVERY_TIMEOUT 30)
endif()
