// Looking a host name up in a helper process.
#include "sim/gateway/lookup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/gateway/gateway_file.h"

namespace {

// Resolves host names without holding up the caller. lookup_start forks a helper that makes the
// blocking getaddrinfo call and writes one message into a pipe; lookup_take polls the other end
// and turns the message into an address with its port, or into an error. lookup_cancel kills a
// helper whose answer is no longer wanted. Taking a final answer and cancelling both end in reap,
// which closes the pipe and collects the child. A literal address needs no helper and goes through
// lookup_numeric.
void set_port(sockaddr_storage& address, uint16_t port) {
    if (address.ss_family == AF_INET6) {
        ((sockaddr_in6*)&address)->sin6_port = htons(port);
    } else {
        ((sockaddr_in*)&address)->sin_port = htons(port);
    }
}

// The helper's one message: "A" and the address, or "E" and why.
[[noreturn]] void look_up_and_answer(const std::string& host, int fd) {
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int failure = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    std::string answer;
    if (failure == 0 && found != nullptr && found->ai_addrlen <= sizeof(sockaddr_storage)) {
        answer = "A" + std::string((const char*)found->ai_addr, found->ai_addrlen);
    } else {
        answer = std::string("E") + (failure != 0 ? gai_strerror(failure) : "no address");
    }
    const char* p = answer.data();
    size_t left = answer.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= (size_t)n;
    }
    // _exit leaves out the exit handlers and the stdio buffers copied from the parent by fork,
    // which would otherwise run or be flushed twice.
    _exit(0);
}

// Waits for the child, so the helper must have finished or been killed. Both fields end at -1,
// which makes a second call harmless.
void reap(lookup_block& lookup) {
    if (lookup.fd >= 0) close(lookup.fd);
    lookup.fd = -1;
    if (lookup.pid > 0) {
        int status;
        while (waitpid(lookup.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    lookup.pid = -1;
}

}  // namespace

int lookup_numeric(const std::string& host, uint16_t port, sockaddr_storage& address, socklen_t& length) {
    std::memset(&address, 0, sizeof address);
    sockaddr_in* v4 = (sockaddr_in*)&address;
    sockaddr_in6* v6 = (sockaddr_in6*)&address;
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
    } else {
        return 0;
    }
    set_port(address, port);
    return 1;
}

int lookup_start(lookup_block& lookup, const std::string& host, std::string& error) {
    lookup = lookup_block();
    lookup.host = host;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot look up ") + gateway_file_field(host) + ": " + std::strerror(errno);
        return 0;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal will come; the changed parent id
        // shows it.
        if (getppid() != parent) _exit(0);
        // Nothing of the world's stays open in the helper: a socket the world
        // closes must close at once.
        close(ends[0]);
        // Keeps the writing end alone: with ends[1] at 7, this closes 3 to 6 and the next call 8
        // upward.
        if (ends[1] > 3) close_range(3, (unsigned)ends[1] - 1, 0);
        close_range((unsigned)ends[1] + 1, ~0u, 0);
        look_up_and_answer(host, ends[1]);
    }
    int reason = errno;  // the close below may change it
    // While the parent held a writing end, its reads could not reach end of file.
    close(ends[1]);
    if (pid < 0) {
        error = std::string("cannot look up ") + gateway_file_field(host) + ": " + std::strerror(reason);
        close(ends[0]);
        return 0;
    }
    lookup.pid = pid;
    lookup.fd = ends[0];
    // A read that waits would hold the whole world up.
    if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
        error = std::string("cannot look up ") + gateway_file_field(host) + ": " + std::strerror(errno);
        kill(pid, SIGKILL);
        reap(lookup);
        return 0;
    }
    return 1;
}

int lookup_take(lookup_block& lookup, uint16_t port, sockaddr_storage& address, socklen_t& length, std::string& error) {
    for (;;) {
        char chunk[512];
        ssize_t n = read(lookup.fd, chunk, sizeof chunk);
        if (n > 0) {
            // Past 1024 bytes the rest is read but dropped, so the message cannot grow without
            // bound.
            if (lookup.got.size() < 1024) lookup.got.append(chunk, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Not finished yet: what has come stays in lookup.got for the next call.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        break;  // the helper has said all it will
    }
    reap(lookup);
    const std::string& got = lookup.got;
    if (!got.empty() && got[0] == 'A' && got.size() - 1 <= sizeof address) {
        std::memset(&address, 0, sizeof address);
        std::memcpy(&address, got.data() + 1, got.size() - 1);
        length = (socklen_t)(got.size() - 1);
        set_port(address, port);
        return 1;
    }
    // A helper that ended without a message leaves `got` empty, hence the general reason.
    error = "cannot find host " + gateway_file_field(lookup.host) + ": " +
            (got.size() > 1 ? got.substr(1) : "the look-up failed");
    return -1;
}

void lookup_cancel(lookup_block& lookup) {
    if (lookup.pid > 0) kill(lookup.pid, SIGKILL);
    reap(lookup);
}
