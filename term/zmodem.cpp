#include "term/zmodem.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/port.h"
#include "platform/clock.h"
#include "platform/socket_wait.h"
#include "support/signals.h"
#include "term/keyboard.h"
#include "term/screen.h"

const char zmodem_start_header[] =
    "**\x18"
    "B00";

int zmodem_watch_byte(zmodem_start_watch* watch, uint8_t byte, std::string& pass) {
    if (byte == (uint8_t)zmodem_start_header[watch->matched]) {
        if (++watch->matched < zmodem_start_length) return 0;
        watch->matched = 0;
        return 1;
    }
    // "***": the first star goes, the last two may still begin the header.
    if (watch->matched == 2 && byte == '*') {
        pass.push_back('*');
        return 0;
    }
    pass.append(zmodem_start_header, (size_t)watch->matched);
    watch->matched = 0;
    if (byte == '*') {
        watch->matched = 1;
    } else {
        pass.push_back((char)byte);
    }
    return 0;
}

void zmodem_watch_release(zmodem_start_watch* watch, std::string& pass) {
    pass.append(zmodem_start_header, (size_t)watch->matched);
    watch->matched = 0;
}

namespace {

const int32_t progress_every_ms = 1000;
// Sending, the bytes to the line are the file's; fewer than this in the
// stall time are only headers said again.
const int64_t send_progress_bytes = 1024;
// A program told to end is looked at this often, this many times.
const int end_look_ms = 10;
const int end_looks = 100;
// Line bytes held for the program at most.
const size_t to_program_most = 4096;
const int32_t exit_look_ms = 5;
const char cancel_sequence[] = "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08";

int find_on_path(const std::string& name, std::string& found) {
    if (name.find('/') != std::string::npos) {
        found = name;
        return access(name.c_str(), X_OK) == 0;
    }
    const char* path = std::getenv("PATH");
    if (path == nullptr) path = "/usr/bin:/bin";
    std::string list = path;
    size_t at = 0;
    for (;;) {
        size_t end = list.find(':', at);
        std::string dir = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            found = candidate;
            return 1;
        }
        if (end == std::string::npos) return 0;
        at = end + 1;
    }
}

// The program started, or -1 with errno saying why it could not be: the
// child reports a failed chdir or exec on a pipe that the exec closes.
pid_t start(const std::string& program, const std::vector<std::string>& arguments, const char* dir, int end) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        int saved = errno;
        close(report[0]);
        close(report[1]);
        errno = saved;
        return -1;
    }
    if (pid != 0) {
        close(report[1]);
        int child_errno = 0;
        ssize_t n;
        do n = read(report[0], &child_errno, sizeof child_errno);
        while (n < 0 && errno == EINTR);
        close(report[0]);
        if (n <= 0) return pid;
        waitpid(pid, nullptr, 0);
        errno = child_errno;
        return -1;
    }
    close(report[0]);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Without the line on its standard input and output the program would
    // talk to the user's terminal instead.
    if (dup2(end, 0) < 0 || dup2(end, 1) < 0) {
        std::fprintf(stderr, "%s: %s\r\n", arguments[0].c_str(), std::strerror(errno));
        _exit(126);
    }
    if (end > 1) close(end);
    if (dir == nullptr || chdir(dir) == 0) execv(program.c_str(), argv.data());
    int why = errno;
    ssize_t written = write(report[1], &why, sizeof why);
    _exit(written == (ssize_t)sizeof why ? 127 : 126);
}

// How far the transfer has come: receiving, the bytes of the files in its
// folder (a folder of its own); sending, the bytes to the line.
int64_t progress_of(const char* dir, const zmodem_result& r) {
    if (dir == nullptr) return r.to_line / send_progress_bytes;
    DIR* folder = opendir(dir);
    if (folder == nullptr) return 0;
    int64_t total = 0;
    while (dirent* entry = readdir(folder)) {
        struct stat st;
        if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            total += st.st_size;
    }
    closedir(folder);
    return total;
}

// Ends a program still running: SIGTERM, and SIGKILL when it has not gone
// a second later (rz's own handler for SIGTERM can hang on a lock the
// signal interrupted). This waits for the process, not for the line.
void end_program(pid_t child, int* status) {
    kill(child, SIGTERM);
    for (int look = 0; look < end_looks; look++) {
        if (waitpid(child, status, WNOHANG) == child) return;
        poll(nullptr, 0, end_look_ms);
    }
    kill(child, SIGKILL);
    waitpid(child, status, 0);
}

// The keys typed during a transfer: 1 once they cancel it.
struct transfer_keys {
    uint8_t escape;
    int escaped;
    int cancels;  // Ctrl-X in a row
};

int take_transfer_key(transfer_keys& k, unsigned char key, zmodem_result& r) {
    if (k.escaped) {
        k.escaped = 0;
        if (key == 'h' || key == 'H' || key == 'q' || key == 'Q') r.then = (char)(key | 0x20);
        return r.then != 0 || key == 'x' || key == 'X';
    }
    if (key == k.escape) {
        k.escaped = 1;
        return 0;
    }
    k.cancels = key == 0x18 ? k.cancels + 1 : 0;
    return k.cancels >= 2 || key == 0x03;
}

void show_progress(const zmodem_result& r) {
    char line[128];
    std::snprintf(line, sizeof line, "[zmodem: %lld bytes from the line, %lld to it]", (long long)r.from_line,
                  (long long)r.to_line);
    screen_progress(line);
}

// A session's end as one direction of it carries it: a ZFIN header
// ("ZDLE B08"), then the sender's "OO". The sender reads nothing after it,
// and the receiver nothing after taking it: what follows on the line is
// the BBS's again, for the screen.
struct end_watch {
    int zfin_matched;  // bytes of "\x18B08" seen in a row
    int finished;      // a ZFIN has gone by
    int o_run;         // 'O's in a row since
    int over;          // "OO" has gone by
};

// Watches `bytes`; the count up to and including the "OO", or `count`.
size_t watch_end(end_watch& w, const uint8_t* bytes, size_t count) {
    static const char zfin[] =
        "\x18"
        "B08";
    for (size_t i = 0; i < count && !w.over; i++) {
        uint8_t byte = bytes[i];
        if (w.finished) {
            w.o_run = byte == 'O' ? w.o_run + 1 : 0;
            if (w.o_run == 2) {
                w.over = 1;
                return i + 1;
            }
        }
        w.zfin_matched = byte == (uint8_t)zfin[w.zfin_matched] ? w.zfin_matched + 1 : byte == 0x18 ? 1 : 0;
        if (w.zfin_matched == 4) {
            w.finished = 1;
            w.zfin_matched = 0;
        }
    }
    return count;
}

}  // namespace

// ZMODEM's abort: eight CANs, then backspaces to wipe them from a shell.
void zmodem_abort(port* line) { port_send(line, (const uint8_t*)cancel_sequence, (int)std::strlen(cancel_sequence)); }

zmodem_result zmodem_run(port* line, const std::vector<std::string>& arguments, const char* dir, const uint8_t* first,
                         size_t first_count, uint8_t escape) {
    zmodem_result r = {zmodem_done, 0, 0, 0, 0, {}};
    std::string program;
    if (!find_on_path(arguments[0], program)) {
        r.outcome = zmodem_missing;
        zmodem_abort(line);
        return r;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        r.outcome = zmodem_not_started;
        r.status = errno;
        zmodem_abort(line);
        return r;
    }
    int ours = ends[0];
    pid_t child = start(program, arguments, dir, ends[1]);
    int start_errno = errno;
    close(ends[1]);
    if (child < 0) {
        close(ours);
        r.outcome = zmodem_not_started;
        r.status = start_errno;
        zmodem_abort(line);
        return r;
    }
    fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK);

    // Line bytes on their way to the program.
    std::string to_program((const char*)first, first_count);
    end_watch from_program = {0, 0, 0, 0}, to_the_program = {0, 0, 0, 0};
    watch_end(to_the_program, first, first_count);
    int exited = 0, status = 0, closed = 0;
    int32_t next_progress = platform_clock_ms() + progress_every_ms;
    transfer_keys keys = {escape, 0, 0};
    int64_t progress = progress_of(dir, r);
    int32_t progress_at = platform_clock_ms();
    for (;;) {
        int moved = 0;
        // From the program to the line.
        if (!closed) {
            uint8_t chunk[1024];
            ssize_t n = recv(ours, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                watch_end(from_program, chunk, (size_t)n);
                port_send(line, chunk, (int)n);
                r.to_line += n;
                moved = 1;
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closed = 1;
            }
        }
        // From the line to the program, as fast as it takes them; once the
        // session is over either way, to the screen.
        int ended = from_program.over || to_the_program.over || closed;
        if (to_program.size() < to_program_most && r.left_over.size() < to_program_most) {
            uint8_t block[to_program_most];
            int n = port_take(line, block, (int)(to_program_most - to_program.size()));
            if (n > 0) {
                size_t taken = ended ? 0 : watch_end(to_the_program, block, (size_t)n);
                to_program.append((const char*)block, taken);
                r.left_over.append((const char*)block + taken, (size_t)n - taken);
                r.from_line += (int64_t)taken;
                moved = 1;
            }
        }
        if (!to_program.empty() && !closed) {
            ssize_t n = send(ours, to_program.data(), to_program.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) to_program.erase(0, (size_t)n);
        } else if (closed) {
            // What the program did not take before it closed is the BBS's.
            r.left_over.insert(0, to_program);
            to_program.clear();
        }
        if (!exited) {
            pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child) exited = 1;
        }
        if (exited && closed) break;
        if (!port_carrier(line) || port_lost(line)) {
            r.outcome = zmodem_line_lost;
            break;
        }
        unsigned char typed_keys[64];
        int typed = keyboard_read(typed_keys, sizeof typed_keys);
        for (int i = 0; i < typed; i++) {
            if (take_transfer_key(keys, typed_keys[i], r)) r.outcome = zmodem_cancelled;
        }
        if (r.outcome == zmodem_cancelled || first_signal() != 0) {
            r.outcome = zmodem_cancelled;
            zmodem_abort(line);
            break;
        }
        if (platform_clock_ms() - next_progress >= 0) {
            show_progress(r);
            next_progress = platform_clock_ms() + progress_every_ms;
            int64_t now_at = progress_of(dir, r);
            if (now_at != progress) {
                progress = now_at;
                progress_at = platform_clock_ms();
            } else if (platform_clock_ms() - progress_at >= zmodem_stall_ms) {
                r.outcome = zmodem_stalled;
                zmodem_abort(line);
                break;
            }
        }
        if (!moved) {
            // The line, the program and the keyboard in one wait, until the
            // next line of progress. While the program has all it can take
            // from the line, the line is not read, so it is not waited on.
            port_also also[3];
            int count = 0;
            if (!closed) also[count++] = port_also{ours, 0, 0};
            if (!closed && !to_program.empty()) also[count++] = port_also{ours, 1, 0};
            if (keyboard_fd() >= 0) also[count++] = port_also{keyboard_fd(), 0, 0};
            // The program has closed its end: its exit is looked for soon.
            int32_t wake = next_progress;
            if (closed && platform_clock_ms() + exit_look_ms - wake < 0) wake = platform_clock_ms() + exit_look_ms;
            if (to_program.size() < to_program_most) {
                port_wait(line, wake, also, count);
            } else {
                pollfd fds[3];
                for (int i = 0; i < count; i++)
                    fds[i] = pollfd{also[i].fd, (short)(also[i].for_writing ? POLLOUT : POLLIN), 0};
                platform_wait_fds(fds, count, wake);
            }
        }
    }
    close(ours);
    if (!exited) end_program(child, &status);
    show_progress(r);
    screen_progress_end();
    if (r.outcome == zmodem_done) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r.status != 0) {
            // rz or sz gave up (rz's restricted mode at a name it refuses):
            // the far end must stop too.
            r.outcome = zmodem_failed;
            zmodem_abort(line);
        }
    }
    return r;
}
