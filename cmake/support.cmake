# support/: the clock and delays, the settings record, signals, fatal.
target_sources(hopline_core PRIVATE
  support/settings.cpp support/die.cpp support/fatal.cpp support/clock.cpp support/signals.cpp support/report.cpp)

if(HOPLINE_TESTS)
  # The clock and its delays on the virtual clock.
  add_executable(support_tests support/clock_test.cpp tests/test_main.cpp)
  target_link_libraries(support_tests PRIVATE hopline_core hopline_virtual_platform hopline_sim_line GTest::gtest)
  gtest_discover_tests(support_tests DISCOVERY_TIMEOUT 30)
endif()
