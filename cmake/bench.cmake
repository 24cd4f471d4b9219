# The benchmark (scripts/bench): timing precision, CPU, memory and
# allocations of hopline beside chat(8). Not part of the test run. It drives
# the real binary on the modemline test line, so it needs the tests' targets.
# hopline-sim's lines and its gateway (scripts/bench-gateway): lines held per
# core, bytes per second and the latency added through the gateway, and how
# soon a hang-up reaches the other side.
if(HOPLINE_TESTS)
  add_executable(hopline-gateway-bench bench/gateway_bench.cpp bench/gateway_beside_socat.cpp tests/net/child_process.cpp tests/net/loopback.cpp
    tests/run_program.cpp)
  target_compile_definitions(hopline-gateway-bench PRIVATE HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>")
  add_dependencies(hopline-gateway-bench hopline-sim)
endif()

if(HOPLINE_TESTS)
  # The port's blocks and waits on an unpaced RFC 2217 line: a ZMODEM
  # upload through hopline-term, an idle session's wake-ups, hopline's CPU
  # in a carrier wait on a line that streams.
  add_executable(hopline-port-bench bench/port_bench.cpp tests/net/rfc2217_peer.cpp tests/net/loopback.cpp
    tests/run_program.cpp)
  target_link_libraries(hopline-port-bench PRIVATE hopline_telnet)
  target_compile_definitions(hopline-port-bench PRIVATE
    HOPLINE_TERM_BINARY="$<TARGET_FILE:hopline-term>" HOPLINE_BINARY="$<TARGET_FILE:hopline>")
  add_dependencies(hopline-port-bench hopline-term hopline)
endif()

# What the BBS screen costs per byte (hopline-screen-bench): needs nothing
# but the screen itself; built with the tests, as nothing ships it.
if(HOPLINE_TESTS)
  add_executable(hopline-screen-bench bench/bbs_screen_bench.cpp term/bbs_screen.cpp)
endif()

if(NOT TARGET modemline)
  message(STATUS "benchmark: skipped (needs the modemline test line: BUILD_TESTING=ON)")
  return()
endif()

# Counts a program's heap allocations once main has begun; loaded with
# LD_PRELOAD into the unchanged binary. It replaces the allocator, so it is
# built without the sanitizers' own.
add_library(hopline_count SHARED bench/count_alloc.cpp)
set_target_properties(hopline_count PROPERTIES OUTPUT_NAME hopline-count LINKER_LANGUAGE C)
target_compile_options(hopline_count PRIVATE -fno-exceptions -fno-rtti -fno-sanitize=all)
target_link_options(hopline_count PRIVATE -fno-sanitize=all)

# The program's own waits, timed in-process; the port's writes and DTR are
# timed so the waits inside dial_access and hang_up can be.
add_executable(hopline-wait-probe bench/wait_probe.cpp)
target_link_libraries(hopline-wait-probe PRIVATE hopline_core hopline_host_port hopline_host_platform)

find_program(HOPLINE_CHAT chat PATHS /usr/sbin /sbin)
if(NOT HOPLINE_CHAT)
  set(HOPLINE_CHAT /usr/sbin/chat)
endif()

add_executable(hopline-bench
  bench/bench_main.cpp bench/bench_support.cpp bench/line_bench.cpp bench/net_bench.cpp bench/chat_bench.cpp
  tests/modemline/line_run.cpp tests/net/child_process.cpp tests/net/loopback.cpp tests/run_program.cpp)
target_compile_definitions(hopline-bench PRIVATE
  HOPLINE_BINARY="$<TARGET_FILE:hopline>" HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>"
  MODEMLINE_BINARY="$<TARGET_FILE:modemline>" PROBE_BINARY="$<TARGET_FILE:hopline-wait-probe>"
  COUNT_LIBRARY="$<TARGET_FILE:hopline_count>" CHAT_PROGRAM="${HOPLINE_CHAT}")
add_dependencies(hopline-bench hopline hopline-sim modemline hopline-wait-probe hopline_count)
target_link_libraries(hopline-bench PRIVATE hopline_telnet)

# hopline-term beside picocom and tio on the modemline test line
# (scripts/bench-term): key to echo, idle wake-ups, CPU and the bytes
# written to the terminal per MB of BBS screens.
add_executable(hopline-term-bench bench/term_bench.cpp tests/net/child_process.cpp tests/net/loopback.cpp
  tests/run_program.cpp)
target_compile_definitions(hopline-term-bench PRIVATE
  HOPLINE_BINARY="$<TARGET_FILE:hopline>" HOPLINE_TERM_BINARY="$<TARGET_FILE:hopline-term>"
  HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>" MODEMLINE_BINARY="$<TARGET_FILE:modemline>")
add_dependencies(hopline-term-bench hopline hopline-term hopline-sim modemline)
