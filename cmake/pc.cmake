# owned by the pc work
# The PC serial drivers, FOSSIL and direct 8250; the MS-DOS build takes the
# same source.
add_library(hopline_pc_port OBJECT line/port_pc.cpp)
