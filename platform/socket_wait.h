// Waiting on a network socket against the machine's clock: the real clock
// waits in poll, the tests' virtual clock moves on when the peer is quiet.
#pragma once
#include <cstdint>

// Until the socket can be read (or written, when for_writing is set), or
// until platform_clock_ms() reaches the deadline. 1 when it is ready, 0 at
// the deadline, -1 when a signal came or the wait failed.
int platform_wait_socket(int fd, int for_writing, int32_t deadline_ms);

// The same for reading, ended also when `event` can be read (a descriptor
// another thread of the program makes readable, an eventfd). 1 when the
// socket is ready, 2 when only the event is, 0 and -1 as above.
int platform_wait_socket_or_event(int fd, int event, int32_t deadline_ms);
