add_library(hopline_host_port OBJECT line/port_host.cpp line/port_tty.cpp line/port_net.cpp)
add_executable(hopline call/main.cpp)
target_link_libraries(hopline PRIVATE hopline_core hopline_host_port hopline_host_platform)
install(TARGETS hopline RUNTIME)
