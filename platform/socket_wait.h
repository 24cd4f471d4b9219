// Waiting on a network socket against the machine's clock: the real clock
// waits in poll, the tests' virtual clock moves on when the peer is quiet.
#pragma once
#include <poll.h>

#include <cstdint>

// Until the socket can be read (or written, when for_writing is set), or
// until platform_clock_ms() reaches the deadline. 1 when it is ready, 0 at
// the deadline, -1 when a signal came or the wait failed.
int platform_wait_socket(int fd, int for_writing, int32_t deadline_ms);

// Until one of the descriptors is ready, as poll's entries say (their
// revents filled in); 1, 0 and -1 as above.
int platform_wait_fds(pollfd* fds, int count, int32_t deadline_ms);
