# The simulated world on the far side of the line, and the test line over it.
add_library(hopline_sim_world OBJECT
  sim/world.cpp sim/local_modem.cpp sim/network.cpp sim/remote.cpp)

add_library(hopline_sim_line OBJECT platform/sim_line.cpp)
target_link_libraries(hopline_sim_line PUBLIC hopline_sim_world)

if(HOPLINE_TESTS)
  # Also wanted by the areas included after this one.
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
