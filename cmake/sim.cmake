# The simulated world on the far side of the line, and the test line over it.
add_library(hopline_sim_world OBJECT
  sim/world.cpp sim/local_modem.cpp sim/network.cpp sim/remote.cpp)

# An object library hands its objects only to the targets that link it
# directly; the world's objects are passed on by hand so that linking
# hopline_sim_line alone is enough.
add_library(hopline_sim_line OBJECT platform/sim_line.cpp)
target_link_libraries(hopline_sim_line PUBLIC hopline_sim_world INTERFACE $<TARGET_OBJECTS:hopline_sim_world>)

if(HOPLINE_TESTS)
  # The world itself, the character layer and the call, on the virtual clock.
  add_executable(call_tests
    sim/sim_test.cpp platform/sim_line_test.cpp line/modem_test.cpp call/step_test.cpp call/dial_test.cpp call/run_test.cpp
    tests/test_main.cpp)
  target_link_libraries(call_tests PRIVATE hopline_core hopline_virtual_platform hopline_sim_line GTest::gtest)
  gtest_discover_tests(call_tests DISCOVERY_TIMEOUT 30)
endif()
