# The fuzz targets and what each is made of, relative to the source tree.
# Read by fuzz/CMakeLists.txt (clang, libFuzzer), by cmake/fuzz.cmake (the
# main build, which replays the corpus) and by scripts/fuzz (the targets and
# their options).
set(HOPLINE_FUZZ_TARGETS settings_file command_line send_text modem_command wait_for_text rfc2217 telnet
  phonebook bbs_lists subscribers sim_server connect_command bbs_screen session)

set(_fuzz_base support/settings.cpp support/die.cpp support/signals.cpp platform/signals.cpp support/clock.cpp support/report.cpp line/port.cpp line/speed.cpp
  tests/virtual/clock_virtual.cpp tests/virtual/terminal_virtual.cpp fuzz/fuzz_support.cpp)
set(_fuzz_front ${_fuzz_base} call/options.cpp call/settings_file.cpp call/plan.cpp
  platform/host/textfile_host.cpp tests/virtual/local_time_virtual.cpp fuzz/fatal_fuzz.cpp)
set(_fuzz_walkers ${_fuzz_base} call/step.cpp line/modem.cpp fuzz/record_line.cpp)

set(HOPLINE_FUZZ_SOURCES_settings_file ${_fuzz_front} fuzz/settings_file_fuzz.cpp)
set(HOPLINE_FUZZ_SOURCES_command_line ${_fuzz_front} fuzz/command_line_fuzz.cpp)
set(HOPLINE_FUZZ_SOURCES_send_text ${_fuzz_walkers} fuzz/send_text_fuzz.cpp)
set(HOPLINE_FUZZ_SOURCES_modem_command ${_fuzz_walkers} fuzz/modem_command_fuzz.cpp)
set(HOPLINE_FUZZ_SOURCES_wait_for_text ${_fuzz_walkers} fuzz/wait_for_text_fuzz.cpp)
set(HOPLINE_FUZZ_SOURCES_rfc2217 ${_fuzz_base} line/port_host.cpp line/console_host.cpp line/port_tty.cpp
  line/port_net.cpp line/telnet.cpp fuzz/script_server.cpp fuzz/rfc2217_fuzz.cpp)
set(HOPLINE_FUZZ_SOURCES_telnet ${_fuzz_base} line/telnet.cpp fuzz/telnet_fuzz.cpp)
set(_fuzz_world sim/world/world.cpp sim/world/local_modem.cpp sim/world/network.cpp sim/world/remote.cpp
  sim/log/sim_log.cpp)
set(HOPLINE_FUZZ_SOURCES_phonebook ${_fuzz_base} sim/gateway/gateway_file.cpp sim/gateway/lookup.cpp
  sim/gateway/phonebook.cpp sim/gateway/directory.cpp sim/gateway/bbs_lists.cpp fuzz/phonebook_fuzz.cpp)
set(HOPLINE_FUZZ_SOURCES_bbs_lists ${_fuzz_base} sim/gateway/bbs_lists.cpp fuzz/bbs_lists_fuzz.cpp)
set(HOPLINE_FUZZ_SOURCES_subscribers ${_fuzz_base} sim/gateway/gateway_file.cpp sim/gateway/subscribers.cpp
  fuzz/subscribers_fuzz.cpp)
set(HOPLINE_FUZZ_SOURCES_sim_server ${_fuzz_base} ${_fuzz_world} line/telnet.cpp sim/rfc2217_server.cpp
  fuzz/sim_server_fuzz.cpp)
set(HOPLINE_FUZZ_SOURCES_connect_command ${_fuzz_base} ${_fuzz_world} fuzz/connect_command_fuzz.cpp)
set(HOPLINE_FUZZ_SOURCES_bbs_screen ${_fuzz_base} term/bbs_screen.cpp fuzz/bbs_screen_fuzz.cpp)
set(HOPLINE_FUZZ_SOURCES_session ${_fuzz_base} ${_fuzz_world} line/modem.cpp tests/sim_line/sim_line.cpp
  tests/virtual/signals_virtual.cpp tests/virtual/socket_wait_virtual.cpp tests/virtual/keyboard_virtual.cpp
  tests/term_world/term_world.cpp
  term/term_options.cpp term/charset.cpp term/zmodem.cpp term/download.cpp term/session.cpp term/drawing.cpp
  term/screen_draw.cpp term/bbs_screen.cpp term/keys.cpp term/passthrough.cpp fuzz/session_fuzz.cpp)

# Link options: fatal and exit jump back to the target instead of ending the
# process; the RFC 2217 client's socket calls reach the scripted server.
set(HOPLINE_FUZZ_LINK_settings_file -Wl,--wrap=exit)
set(HOPLINE_FUZZ_LINK_command_line -Wl,--wrap=exit)
# The session's files and programs fail where they would be opened or run.
set(HOPLINE_FUZZ_LINK_session -Wl,--wrap=open,--wrap=mkdtemp,--wrap=fork)
set(HOPLINE_FUZZ_LINK_rfc2217
  -Wl,--wrap=socket,--wrap=connect,--wrap=send,--wrap=recv,--wrap=shutdown,--wrap=getsockopt,--wrap=setsockopt,--wrap=close)

# libFuzzer options of a target, for scripts/fuzz: the longest input. A
# settings file of 2 KB is eleven lines of the longest kind the reading
# takes; an RFC 2217 script of 768 bytes is up to hundreds of operations, or
# two runs of data that fill the client's ring twice over. Longer inputs
# reach nothing new, only slower.
set(HOPLINE_FUZZ_OPTIONS_settings_file -max_len=2048)
set(HOPLINE_FUZZ_OPTIONS_rfc2217 -max_len=768)
# A book or subscribers file of 4 KB is dozens of lines; a client's stream
# of 1 KB is a whole call with its commands, and 512 bytes typed at the
# prompt are two connect commands past the line's capacity (each typed twice).
set(HOPLINE_FUZZ_OPTIONS_phonebook -max_len=4096)
set(HOPLINE_FUZZ_OPTIONS_bbs_lists -max_len=4096)
set(HOPLINE_FUZZ_OPTIONS_subscribers -max_len=4096)
set(HOPLINE_FUZZ_OPTIONS_sim_server -max_len=1024)
set(HOPLINE_FUZZ_OPTIONS_connect_command -max_len=512)
# A BBS screen of 8 KB is a few screens of ANSI art, and passes the bound
# of a string the screen drops (4 KB).
set(HOPLINE_FUZZ_OPTIONS_bbs_screen -max_len=8192)
