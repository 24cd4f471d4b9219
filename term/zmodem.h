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
    zmodem_done,         // the program ended with status 0
    zmodem_failed,       // it ended otherwise; status says how
    zmodem_missing,      // no such program on PATH
    zmodem_not_started,  // it could not be started; status is the errno
    zmodem_cancelled,    // by the user, or a signal
    zmodem_stalled,      // no progress for zmodem_stall_ms
    zmodem_line_lost,    // the carrier fell or the line went away
};

// A transfer that moves no file data for this long is ended.
const int32_t zmodem_stall_ms = 60000;

struct zmodem_result {
    zmodem_outcome outcome;
    int status;  // the exit status, 128 + signal
    int64_t from_line, to_line;
    char then;  // an escape command given during the transfer, to do after it: 'h' or 'q', else 0
    // Line bytes that came after the session's end: the BBS's, for the
    // screen.
    std::string left_over;
};

// Runs `arguments` (arguments[0] found on PATH) in `dir`, the bytes in
// `first` handed to it before anything else from the line. `escape` is the
// escape commands' prefix: during the transfer it and x cancel, and h or q
// cancel and are handed back in `then`; two Ctrl-X or a Ctrl-C cancel too.
// A transfer that is cancelled, stalls or cannot start is cancelled on the
// line too, so the far end stops.
zmodem_result zmodem_run(port* line, const std::vector<std::string>& arguments, const char* dir, const uint8_t* first,
                         size_t first_count, uint8_t escape);

// ZMODEM's abort on the line: eight CANs, then backspaces to wipe them.
void zmodem_abort(port* line);
