# term/: hopline-term, the terminal on the call that hopline left standing.
# It uses hopline's own settings search, line choice and ports.
add_library(hopline_term OBJECT
  term/term_options.cpp term/charset.cpp term/keyboard.cpp term/zmodem.cpp term/session.cpp)

add_executable(hopline-term term/term_main.cpp)
target_link_libraries(hopline-term PRIVATE hopline_term hopline_core hopline_host_port hopline_host_platform)
