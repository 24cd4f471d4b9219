// A socket is waited on in real time only while something outside the
// client may still make it ready: a peer in the same test at work (it says
// when it is done), or the kernel completing a connect. Once neither holds,
// whatever is coming has come, and the virtual clock jumps to the deadline;
// so the outcome does not hang on how soon the peer's thread is scheduled.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/socket_wait.h"
#include "tests/virtual/virtual_peer.h"

namespace {

std::atomic<int> peers_at_work{0};

// A peer or connect stuck this long is broken; the wait goes on without it.
const int real_limit_ms = 10000;
const int slice_ms = 1;

int connecting(int fd) {
    tcp_info info = {};
    socklen_t size = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_SYN_SENT;
}

}  // namespace

void virtual_peer_busy() { peers_at_work++; }

void virtual_peer_idle() { peers_at_work--; }

namespace {

// Every wait: the socket first, then the descriptors waited on beside it.
int wait_for(pollfd* entries, int count, int32_t deadline_ms) {
    for (int waited = 0;; waited += slice_ms) {
        // Read before the poll: a peer idle by then has delivered all it
        // sent, so a poll that finds nothing after it is final.
        int pending = peers_at_work.load() > 0 || connecting(entries[0].fd);
        int ready = poll(entries, (nfds_t)count, pending && waited < real_limit_ms ? slice_ms : 0);
        if (ready > 0) return entries[0].revents != 0 ? 1 : 2;
        if (ready < 0) return -1;
        if (!pending || waited >= real_limit_ms) break;
    }
    platform_sleep_until(deadline_ms);
    return 0;
}

}  // namespace

int platform_wait_socket(int fd, int for_writing, int32_t deadline_ms) {
    pollfd entry = {fd, (short)(for_writing ? POLLOUT : POLLIN), 0};
    return wait_for(&entry, 1, deadline_ms);
}

int platform_wait_fds(pollfd* fds, int count, int32_t deadline_ms) {
    int ready = wait_for(fds, count, deadline_ms);
    return ready > 0 ? 1 : ready;
}
