// A terminal program by hand on hopline's own network port (the RFC 2217
// client of line/port_net.h, opened by the test): what the tests of
// hopline-sim type and read there.
#pragma once
#include <string>

#include "line/port.h"

// The port the tests opened, and why its last open failed.
extern port* net_line;
extern char net_reason[256];
// net_open on HOST:PORT into net_line: 1 when it opened.
int open_net(const char* where);

// What comes on the open port until the text has come, or until ms of real
// time have passed.
std::string read_as_a_terminal(const std::string& until, int ms = 10000);
void type_on_the_port(const std::string& text);
// Until the port's carrier is up (1) or down (0), or ms have passed; the
// carrier then.
int wait_for_carrier(int up, int ms = 10000);
// DTR raised, then the whole call by hand on the open port, up to the
// BBS's greeting (or the text given); a step that does not come is a fatal
// failure.
void call_by_hand(const char* last = "Your name? ");
