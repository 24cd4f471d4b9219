// ZMODEM by lrzsz's sz and rz: the program runs with a socket pair as its
// standard input and output, and a relay here moves the bytes between it
// and the line through the port interface (on RFC 2217 that escapes 0xFF
// as Telnet wants). The user's keyboard can cancel; the screen shows a line
// of progress.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "line/port.h"

// The far end starting a ZMODEM send: "**", ZDLE, "B00" (ZRQINIT).
extern const char zmodem_start_header[];
enum { zmodem_start_length = 6 };

struct zmodem_start_watch {
    int matched;  // bytes of the header held back from the screen
};

// One byte from the line: 1 when it completes the header. Bytes that can
// no longer be part of it are appended to `pass`, for the screen.
int zmodem_watch_byte(zmodem_start_watch* watch, uint8_t byte, std::string& pass);
// The bytes held back, given up (the line went quiet mid-way).
void zmodem_watch_release(zmodem_start_watch* watch, std::string& pass);

enum zmodem_outcome {
    zmodem_done,       // the program ended with status 0
    zmodem_failed,     // it ended otherwise; status says how
    zmodem_missing,    // no such program on PATH
    zmodem_cancelled,  // by the user
    zmodem_line_lost,  // the carrier fell or the line went away
};

struct zmodem_result {
    zmodem_outcome outcome;
    int status;  // the exit status, 128 + signal
    int64_t from_line, to_line;
    // Line bytes that came after the session's end: the BBS's, for the
    // screen.
    std::string left_over;
};

// Runs `arguments` (arguments[0] found on PATH) in `dir`, the bytes in
// `first` handed to it before anything else from the line.
zmodem_result zmodem_run(port* line, const std::vector<std::string>& arguments, const char* dir, const uint8_t* first,
                         size_t first_count);
