# platform/host: what the host gives the shipped programs: its clock, its
# one wait (ppoll, the run's signals), local time, text files.
# platform/dos is built by cmake/dos.cmake.
# The signal count, which every platform's waits share.
target_sources(hopline_core PRIVATE platform/signals.cpp)

add_library(hopline_host_platform OBJECT
  platform/host/clock_host.cpp platform/host/wait_host.cpp platform/host/local_time_host.cpp
  platform/host/textfile_host.cpp platform/host/terminal_host.cpp)

if(HOPLINE_TESTS)
  # The host's timed wait on a descriptor, which the benchmark's figures
  # depend on: what ends it, and never before its deadline.
  add_executable(host_wait_tests platform/host/wait_host_test.cpp platform/host/clock_host.cpp
    platform/host/wait_host.cpp platform/signals.cpp support/signals.cpp tests/test_main.cpp)
  target_link_libraries(host_wait_tests PRIVATE GTest::gtest)
  gtest_discover_tests(host_wait_tests DISCOVERY_TIMEOUT 30)
endif()
