// The ports hopline-sim listens on, and the names it gives them and its
// callers.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sim/gateway/signon_guard.h"
#include "sim/hopline_sim.h"
#include "support/die.h"

// Opens the TCP socket that callers reach, names its address for people and for callers, and
// accepts or turns away those who connect. The naming functions all work from options.address and
// a port, so they need the port open_listener returns, which is the real one even when 0 was asked
// for. accept_caller hands on a descriptor or gives the refused one to turn_away, which keeps it
// in a list shared with the poll loop. Each round, turned_away_entries adds that list to the poll
// set and drain_turned_away then reads the results by position. Times are in microseconds on the
// clock the loop passes as now.
listener_block open_listener(int port, int backlog) {
    int open_to_others = !options.subscribers_path.empty();
    sockaddr_storage address = {};
    socklen_t length;
    sockaddr_in* v4 = (sockaddr_in*)&address;
    sockaddr_in6* v6 = (sockaddr_in6*)&address;
    int loopback = 0;
    if (inet_pton(AF_INET, options.address.c_str(), &v4->sin_addr) == 1) {
        loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
        v4->sin_family = AF_INET;
        v4->sin_port = htons((uint16_t)port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, options.address.c_str(), &v6->sin6_addr) == 1) {
        loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons((uint16_t)port);
        length = sizeof *v6;
    } else {
        die(2, "%s is not an IP address", options.address.c_str());
    }
    if (!loopback && !open_to_others)
        die(2, "%s is not a loopback address (other machines may call only with --subscribers)",
            options.address.c_str());
    // The address and port asked for, in the refusal: what is in use, or
    // cannot be had.
    std::string asked = port != 0 ? shown_address(port) : options.address + " (any free port)";
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die(2, "cannot listen on %s: %s", asked.c_str(), std::strerror(errno));  // out of descriptors, say
    int on = 1;
    // Lets a restart bind the port while connections of the previous run linger in TIME_WAIT; it
    // has no effect on that unless set before bind.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // "::" takes IPv4 callers too, whatever the system's default, as the
    // addresses named for it say.
    int off = 0;
    if (address.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (bind(fd, (sockaddr*)&address, length) != 0 || listen(fd, backlog) != 0)
        die(2, "cannot listen on %s: %s", asked.c_str(), std::strerror(errno));
    // getsockname reads length as the room available, so it goes back to the full storage size.
    // The call fills in the port the kernel chose when port was 0.
    length = sizeof address;
    getsockname(fd, (sockaddr*)&address, &length);
    listener_block l;
    l.fd = fd;
    l.port = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return l;
}

std::string shown_address(int port) {
    // A colon occurs only in the IPv6 form, whose brackets keep the port apart: ::1 with port 8080
    // gives [::1]:8080.
    int v6 = options.address.find(':') != std::string::npos;
    return (v6 ? "[" + options.address + "]" : options.address) + ":" + std::to_string(port);
}

namespace {

// Compares the parsed address, not the text, so 0:0::0 is recognised just as :: is. Text that is
// no IP address gives 0.
int is_every_address(const std::string& text) {
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return v4.s_addr == htonl(INADDR_ANY);
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_UNSPECIFIED(&v6);
    return 0;
}

std::string with_port(const std::string& host, int port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

// A wildcard address is for binding, not for calling, so loopback of the same family stands in for
// it.
std::string dialable_address(int port) {
    if (!is_every_address(options.address)) return shown_address(port);
    return with_port(options.address.find(':') != std::string::npos ? "::1" : "127.0.0.1", port);
}

// The result holds at least one address, loopback ones first. note stays empty unless the
// interfaces yielded nothing and a loopback address had to be made up.
std::vector<std::string> reachable_addresses(int port, std::string& note) {
    note.clear();
    if (!is_every_address(options.address)) return {shown_address(port)};
    int v6 = options.address.find(':') != std::string::npos;
    std::vector<std::string> loopback, others;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr == nullptr) continue;
            char host[INET6_ADDRSTRLEN];
            int family = a->ifa_addr->sa_family;
            // IPv4 addresses are listed for "::" as well, since that socket takes IPv4 callers;
            // IPv6 ones are listed only for "::".
            if (family == AF_INET) {
                const in_addr& in = ((const sockaddr_in*)a->ifa_addr)->sin_addr;
                inet_ntop(AF_INET, &in, host, sizeof host);
                ((ntohl(in.s_addr) >> 24) == 127 ? loopback : others).push_back(with_port(host, port));
            } else if (family == AF_INET6 && v6) {
                const in6_addr& in = ((const sockaddr_in6*)a->ifa_addr)->sin6_addr;
                // A link-local address needs its interface named to be dialled.
                if (IN6_IS_ADDR_LINKLOCAL(&in)) continue;
                inet_ntop(AF_INET6, &in, host, sizeof host);
                (IN6_IS_ADDR_LOOPBACK(&in) ? loopback : others).push_back(with_port(host, port));
            }
        }
        freeifaddrs(list);
    } else {
        note = std::string("the interfaces' addresses cannot be listed (") + std::strerror(errno) + ")";
    }
    loopback.insert(loopback.end(), others.begin(), others.end());
    if (loopback.empty()) {
        // A failed getifaddrs also ends up here with an empty list, and its reason must not be
        // overwritten.
        if (note.empty()) note = "no interface has an address";
        loopback.push_back(with_port(v6 ? "::1" : "127.0.0.1", port));
    }
    if (!note.empty())
        note = "listening on every address (" + options.address + "), but " + note +
               ": named is loopback; the machine's own addresses reach it too";
    return loopback;
}

// Who called, for the log: HOST:PORT.
std::string peer_name(const sockaddr_storage& peer) {
    // The "?" remains if the address cannot be turned into text.
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (peer.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &((const sockaddr_in6*)&peer)->sin6_addr, host, sizeof host);
        port = ntohs(((const sockaddr_in6*)&peer)->sin6_port);
    } else {
        inet_ntop(AF_INET, &((const sockaddr_in*)&peer)->sin_addr, host, sizeof host);
        port = ntohs(((const sockaddr_in*)&peer)->sin_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

namespace {

// Out of descriptors, the listener stays readable and accept fails at
// once: the loop would spin. It rests this long instead.
const int32_t accept_rest_ms = 100;
int64_t resting_until_us = 0;
int resting = 0;

}  // namespace

// Returns a descriptor the caller now owns, or -1 when there is nobody to serve: accept failed, or
// the guard refused the peer and turn_away took the descriptor over.
int accept_caller(int listener, sockaddr_storage& peer, int64_t now) {
    socklen_t length = sizeof peer;
    int fd = accept4(listener, (sockaddr*)&peer, &length, SOCK_CLOEXEC);
    if (fd >= 0) {
        if (resting) sim_log(now, "accepting callers again");
        resting = 0;
        if (!signon_guard_refuses(peer, now)) return fd;
        turn_away(fd, signon_refusal, now);
        return -1;
    }
    // Only shortages start a rest; other failures, such as a caller gone before being accepted,
    // just return -1.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (!resting)
            sim_log(now, "cannot accept a caller: %s; trying again every %d ms", std::strerror(errno),
                    (int)accept_rest_ms);
        // Each failed retry moves the deadline on: at now = 5000000 the rest lasts until 5100000.
        // The flag outlives the deadline and is cleared only by a successful accept, so one
        // shortage is logged once.
        resting = 1;
        resting_until_us = now + accept_rest_ms * (int64_t)1000;
    }
    return -1;
}

// Microseconds still to wait before trying the listener again, 0 when it may be tried now.
int64_t listener_rest_us(int64_t now) {
    if (!resting || now - resting_until_us >= 0) return 0;
    return resting_until_us - now;
}

namespace {

struct turned_away_block {
    int fd;
    int64_t until_us;
};
std::vector<turned_away_block> turned_away;

}  // namespace

// Takes ownership of fd. The descriptor is only half closed, because closing a TCP socket with
// unread input can send a reset that destroys the word before the caller reads it. It is kept for
// up to a second so that input can be drained.
void turn_away(int fd, const char* word, int64_t now) {
    send(fd, word, std::strlen(word), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_WR);
    turned_away.push_back({fd, now + 1000000});
}

// A negative timeout means no limit; otherwise it is only ever shortened. Turned away at 0 and
// asked at 400000, an entry waits 600000, so a timeout of 2000000 drops to that; a passed deadline
// gives 0.
void turned_away_entries(std::vector<pollfd>& entries, int64_t now, int64_t& timeout) {
    for (const turned_away_block& t : turned_away) {
        entries.push_back({t.fd, POLLIN, 0});
        int64_t wait = t.until_us - now < 0 ? 0 : t.until_us - now;
        if (timeout < 0 || wait < timeout) timeout = wait;
    }
}

// theirs must point at the first entry turned_away_entries added, and the list must not change in
// between: theirs[i] belongs to turned_away[i], and a caller turned away after the poll would have
// no entry to read.
void drain_turned_away(const pollfd* theirs, int64_t now) {
    std::vector<turned_away_block> waiting;
    for (size_t i = 0; i < turned_away.size(); i++) {
        int done = now - turned_away[i].until_us >= 0;
        if (!done && (theirs[i].revents & (POLLIN | POLLHUP | POLLERR))) {
            char sink[512];
            ssize_t n;
            while ((n = recv(turned_away[i].fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
            }
            // Zero means the caller has closed its side. Running out of input for now keeps the
            // entry waiting; a real error ends it.
            done = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
        if (done)
            close(turned_away[i].fd);
        else
            waiting.push_back(turned_away[i]);
    }
    turned_away.swap(waiting);
}

// Closes the descriptors without waiting for their deadlines, and empties the list so that none is
// closed twice.
void forget_turned_away() {
    for (const turned_away_block& t : turned_away) close(t.fd);
    turned_away.clear();
}
