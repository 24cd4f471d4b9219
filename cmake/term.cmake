# term/: hopline-term, the terminal on the call that hopline left standing.
# It uses hopline's own settings search, line choice and ports.
add_library(hopline_term OBJECT
  term/term_options.cpp term/charset.cpp term/keyboard.cpp term/screen.cpp term/zmodem.cpp term/download.cpp
  term/session.cpp term/bbs_screen.cpp term/screen_draw.cpp term/keys.cpp term/passthrough.cpp term/drawing.cpp)

# --dial: the gateway's directory (sim/gateway/directory.h) looked up by
# name, and hopline run to place the call.
add_executable(hopline-term term/term_main.cpp term/dial_by_name.cpp)
target_link_libraries(hopline-term PRIVATE hopline_term hopline_directory hopline_core hopline_host_port
  hopline_host_platform)

if(HOPLINE_TESTS)
  # hopline-term on a terminal of its own (tmux), after hopline, against a
  # real telnet BBS behind hopline-sim's gateway: in real time.
  add_executable(term_call_tests term/term_call_test.cpp term/dial_test.cpp tests/zmodem/zmodem_bbs.cpp tests/tmux/tmux_screen.cpp tests/net/telnet_bbs.cpp
    tests/net/child_process.cpp tests/net/loopback.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(term_call_tests PRIVATE hopline_core hopline_host_port hopline_host_platform GTest::gtest)
  target_compile_definitions(term_call_tests PRIVATE
    HOPLINE_BINARY="$<TARGET_FILE:hopline>" HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>"
    HOPLINE_TERM_BINARY="$<TARGET_FILE:hopline-term>")
  add_dependencies(term_call_tests hopline hopline-sim hopline-term)
  gtest_discover_tests(term_call_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
endif()

if(HOPLINE_TESTS)
  # hopline-term's own screen in a terminal (tmux), cell by cell, on a call
  # to a raw BBS of the test's own behind hopline-sim's gateway.
  add_executable(term_screen_tests term/term_screen_test.cpp tests/tmux/tmux_screen.cpp tests/net/child_process.cpp
    tests/net/loopback.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(term_screen_tests PRIVATE hopline_core hopline_host_port hopline_host_platform GTest::gtest)
  target_compile_definitions(term_screen_tests PRIVATE
    HOPLINE_BINARY="$<TARGET_FILE:hopline>" HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>"
    HOPLINE_TERM_BINARY="$<TARGET_FILE:hopline-term>")
  add_dependencies(term_screen_tests hopline hopline-sim hopline-term)
  gtest_discover_tests(term_screen_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
endif()

if(HOPLINE_TESTS)
  # The same on the modemline test line, a tty with modem signals.
  add_executable(term_tty_tests term/term_tty_test.cpp tests/zmodem/zmodem_bbs.cpp tests/tmux/tmux_screen.cpp
    tests/modemline/line_run.cpp tests/net/telnet_bbs.cpp tests/net/loopback.cpp tests/run_program.cpp
    tests/test_main.cpp)
  target_link_libraries(term_tty_tests PRIVATE hopline_core hopline_host_port hopline_host_platform GTest::gtest)
  target_compile_definitions(term_tty_tests PRIVATE
    HOPLINE_BINARY="$<TARGET_FILE:hopline>" HOPLINE_TERM_BINARY="$<TARGET_FILE:hopline-term>"
    MODEMLINE_BINARY="$<TARGET_FILE:modemline>")
  add_dependencies(term_tty_tests hopline hopline-term modemline)
  gtest_discover_tests(term_tty_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
endif()

if(HOPLINE_TESTS)
  # The command line, the character sets, the ZMODEM watch, the BBS
  # screen and its drawing, alone.
  add_executable(term_unit_tests term/term_unit_test.cpp term/bbs_screen_test.cpp term/screen_draw_test.cpp
    tests/test_main.cpp)
  target_link_libraries(term_unit_tests PRIVATE hopline_term hopline_core hopline_host_port hopline_host_platform
    GTest::gtest)
  gtest_discover_tests(term_unit_tests DISCOVERY_TIMEOUT 30)
endif()

if(HOPLINE_TESTS)
  # Lines that cannot be opened, and a line without a call.
  add_executable(term_open_tests term/term_open_test.cpp tests/net/child_process.cpp tests/net/loopback.cpp
    tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(term_open_tests PRIVATE hopline_core hopline_host_port hopline_host_platform GTest::gtest)
  target_compile_definitions(term_open_tests PRIVATE
    HOPLINE_TERM_BINARY="$<TARGET_FILE:hopline-term>" HOPLINE_SIM_BINARY="$<TARGET_FILE:hopline-sim>")
  add_dependencies(term_open_tests hopline-term hopline-sim)
  gtest_discover_tests(term_open_tests DISCOVERY_TIMEOUT 30)
endif()

if(HOPLINE_TESTS)
  # The session on the virtual clock: the test line, a scripted keyboard.
  add_executable(term_session_tests term/term_session_test.cpp term/term_options.cpp term/charset.cpp
    term/zmodem.cpp term/download.cpp term/session.cpp term/drawing.cpp term/screen_draw.cpp term/bbs_screen.cpp
    term/keys.cpp term/passthrough.cpp tests/virtual/keyboard_virtual.cpp
    tests/term_world/term_world.cpp tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(term_session_tests PRIVATE hopline_core hopline_virtual_platform hopline_sim_line GTest::gtest)
  gtest_discover_tests(term_session_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)

  # hopline-term's waits and blocks on an RFC 2217 line as fast as its socket.
  add_executable(term_wait_tests term/term_wait_test.cpp tests/net/rfc2217_peer.cpp tests/net/loopback.cpp
    tests/run_program.cpp tests/test_main.cpp)
  target_link_libraries(term_wait_tests PRIVATE hopline_telnet GTest::gtest)
  target_compile_definitions(term_wait_tests PRIVATE HOPLINE_TERM_BINARY="$<TARGET_FILE:hopline-term>")
  add_dependencies(term_wait_tests hopline-term)
  gtest_discover_tests(term_wait_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()
