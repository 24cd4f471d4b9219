// hopline-sim --directory and --check-directory: the merged phone book
// printed, or each of its systems tried with a TCP connect, and the exit.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/gateway/directory.h"
#include "sim/gateway/lookup.h"
#include "sim/hopline_sim.h"
#include "support/die.h"

namespace {

// The book, its warnings and notes on standard error; a file that cannot
// be read ends the program as it ends a start.
directory_reading read_directory() {
    directory_reading reading;
    std::string error;
    if (!directory_read(options.phonebook_paths, options.list_city, reading, error)) die(2, "%s", error.c_str());
    for (const std::string& warning : reading.warnings)
        std::fprintf(stderr, "hopline-sim: warning: %s\n", warning.c_str());
    for (const std::string& note : reading.notes) std::fprintf(stderr, "hopline-sim: note: %s\n", note.c_str());
    return reading;
}

// Longest a system is tried, its name looked up and the connect together,
// and how many are tried at once.
const int64_t try_limit_us = 5000000;
const size_t tries_at_once = 32;

struct system_try {
    const phonebook_entry* entry;
    lookup_block lookup;
    int fd = -1;
    int64_t started_us = 0;
    int64_t took_us = 0;
    int done = 0;
    int up = 0;
    std::string why;  // why it is down
};

void finish(system_try& t, int64_t now, int up, const std::string& why) {
    if (t.lookup.pid >= 0) lookup_cancel(t.lookup);
    if (t.fd >= 0) close(t.fd);
    t.fd = -1;
    t.done = 1;
    t.up = up;
    t.why = why;
    t.took_us = now - t.started_us;
}

void start_connect(system_try& t, const sockaddr_storage& address, socklen_t length, int64_t now) {
    t.fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (t.fd < 0) {
        finish(t, now, 0, std::strerror(errno));
        return;
    }
    if (connect(t.fd, (const sockaddr*)&address, length) == 0) {
        finish(t, now, 1, "");
    } else if (errno != EINPROGRESS) {
        finish(t, now, 0, std::strerror(errno));
    }
}

void start_try(system_try& t, int64_t now) {
    t.started_us = now;
    if (t.entry->address_length != 0) {
        start_connect(t, t.entry->address, t.entry->address_length, now);
        return;
    }
    std::string why;
    if (!lookup_start(t.lookup, t.entry->host, why)) finish(t, now, 0, why);
}

// What came on the try's descriptor: the lookup's answer or the connect's end.
void take_event(system_try& t, int64_t now) {
    if (t.lookup.pid >= 0) {
        sockaddr_storage address;
        socklen_t length = 0;
        std::string why;
        int got = lookup_take(t.lookup, t.entry->port, address, length, why);
        if (got < 0) finish(t, now, 0, why);
        if (got > 0) start_connect(t, address, length, now);
        return;
    }
    int problem = 0;
    socklen_t size = sizeof problem;
    if (getsockopt(t.fd, SOL_SOCKET, SO_ERROR, &problem, &size) != 0) problem = errno;
    finish(t, now, problem == 0, problem == 0 ? "" : std::strerror(problem));
}

}  // namespace

int print_directory() {
    directory_reading reading = read_directory();
    std::vector<const phonebook_entry*> sorted = directory_by_name(reading.entries);
    std::string text = options.directory_json ? directory_json(sorted) : directory_table(sorted);
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
}

int check_directory() {
    signal(SIGPIPE, SIG_IGN);
    directory_reading reading = read_directory();
    std::vector<const phonebook_entry*> sorted = directory_by_name(reading.entries);
    std::vector<system_try> tries(sorted.size());
    for (size_t i = 0; i < sorted.size(); i++) tries[i].entry = sorted[i];
    size_t next = 0, running = 0;
    for (;;) {
        int64_t now = us_since_start();
        while (running < tries_at_once && next < tries.size()) {
            start_try(tries[next], now);
            if (!tries[next].done) running++;
            next++;
        }
        if (running == 0) break;
        std::vector<pollfd> waits;
        std::vector<size_t> which;
        int64_t soonest = -1;
        for (size_t i = 0; i < next; i++) {
            system_try& t = tries[i];
            if (t.done) continue;
            if (now - t.started_us >= try_limit_us) {
                finish(t, now, 0, t.lookup.pid >= 0 ? "no answer from the name server in 5 s" : "no answer in 5 s");
                running--;
                continue;
            }
            int64_t end = t.started_us + try_limit_us;
            if (soonest < 0 || end < soonest) soonest = end;
            waits.push_back({t.lookup.pid >= 0 ? t.lookup.fd : t.fd, (short)(t.lookup.pid >= 0 ? POLLIN : POLLOUT), 0});
            which.push_back(i);
        }
        if (waits.empty()) continue;
        int wait_ms = (int)((soonest - now + 999) / 1000);
        if (poll(waits.data(), (nfds_t)waits.size(), wait_ms < 0 ? 0 : wait_ms) < 0 && errno != EINTR) break;
        now = us_since_start();
        for (size_t k = 0; k < waits.size(); k++) {
            if (waits[k].revents == 0) continue;
            system_try& t = tries[which[k]];
            take_event(t, now);
            if (t.done) running--;
        }
    }
    size_t down = 0;
    // The names padded to the longest, so the cities and numbers line up.
    int name_width = 0;
    for (const system_try& t : tries)
        if ((int)t.entry->name.size() > name_width) name_width = (int)t.entry->name.size();
    for (const system_try& t : tries) {
        char time_text[32];
        std::snprintf(time_text, sizeof time_text, "%lld ms", (long long)(t.took_us / 1000));
        if (!t.up) down++;
        std::printf("%-5s %9s  %-*s  %s %s  %s%s%s\n", t.up ? "up" : "down", time_text, name_width,
                    t.entry->name.c_str(), t.entry->city.c_str(), t.entry->digits.c_str(), t.entry->target.c_str(),
                    t.up ? "" : "  ", t.why.c_str());
    }
    std::printf("%zu up, %zu down\n", tries.size() - down, down);
    std::fflush(stdout);
    return down == 0 ? 0 : 1;
}
