# The front: command line, settings file, call plan, clock.
add_executable(front_tests
  call/options_test.cpp call/settings_file_test.cpp call/entry_test.cpp support/clock_test.cpp
  tests/run_program.cpp
  tests/test_main.cpp)
target_link_libraries(front_tests PRIVATE hopline_core hopline_virtual_platform hopline_sim_line GTest::gtest)
target_compile_definitions(front_tests PRIVATE HOPLINE_BINARY="$<TARGET_FILE:hopline>" HOPLINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(front_tests hopline)
gtest_discover_tests(front_tests DISCOVERY_TIMEOUT 30)

# The README's demo call, on the binaries of this build.
add_test(NAME demo COMMAND sh ${CMAKE_SOURCE_DIR}/tests/demo_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(demo PROPERTIES TIMEOUT 120)
