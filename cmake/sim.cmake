# The simulated world on the far side of the line, and the test line over it.
add_library(hopline_sim_world OBJECT
  sim/world.cpp sim/local_modem.cpp sim/network.cpp sim/remote.cpp)

if(EXISTS ${CMAKE_SOURCE_DIR}/platform/sim_line.cpp)
  add_library(hopline_sim_line OBJECT platform/sim_line.cpp)
  target_link_libraries(hopline_sim_line PUBLIC hopline_sim_world)
endif()
