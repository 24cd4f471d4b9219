# owned by the pc work
# The PC serial drivers, FOSSIL and direct 8250; the MS-DOS build takes the
# same source.
add_library(hopline_pc_port OBJECT line/port_pc.cpp)

# The emulated PC that the drivers run on in the tests.
add_library(hopline_emu_pc OBJECT platform/pc/emu_pc.cpp)

if(HOPLINE_TESTS)
  add_executable(pc_tests line/port_pc_test.cpp line/port_pc_call_test.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(pc_tests PRIVATE
    hopline_core hopline_virtual_platform hopline_sim_world hopline_pc_port hopline_emu_pc GTest::gtest)
  gtest_discover_tests(pc_tests DISCOVERY_TIMEOUT 30)
endif()
