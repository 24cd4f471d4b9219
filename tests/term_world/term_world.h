// hopline-term's session on the virtual clock: the simulated world's call
// already standing on the test line, the keyboard and screen a script and
// a text (tests/virtual/virtual_keyboard.h).
#pragma once
#include <string>
#include <vector>

#include "term/term_options.h"

// A fresh world at time 0 with the call up and the line open, the BBS's
// bytes as they come (no pacing when `paced` is 0), and the screen shown raw.
// Returns the open line, which the session is given.
struct port;
port* term_world_start(int paced);
// hopline-term's options from its command line words (without the program).
term_options term_world_options(const std::vector<std::string>& words);
// The bytes the session wrote to the line, from the given time on.
std::string term_world_sent(int32_t from_ms = 0);
// The time of the first byte sent from `from_ms` on that begins `bytes`, or
// -1 when they were not sent.
int32_t term_world_sent_at(const std::string& bytes, int32_t from_ms = 0);
