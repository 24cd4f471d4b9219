#include "term/zmodem.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/port.h"
#include "platform/clock.h"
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
const int32_t pass_ms = 5;
// ZMODEM's abort: eight CANs, then backspaces to wipe them from a shell.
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

pid_t start(const std::string& program, const std::vector<std::string>& arguments, const char* dir, int end) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(end, 0);
    dup2(end, 1);
    if (end > 1) close(end);
    if (dir != nullptr && chdir(dir) != 0) {
        std::fprintf(stderr, "%s: %s: %s\r\n", arguments[0].c_str(), dir, std::strerror(errno));
        _exit(126);
    }
    execv(program.c_str(), argv.data());
    std::fprintf(stderr, "%s: %s\r\n", program.c_str(), std::strerror(errno));
    _exit(127);
}

void show_progress(const zmodem_result& r) {
    char line[128];
    std::snprintf(line, sizeof line, "[zmodem: %lld bytes from the line, %lld to it]", (long long)r.from_line,
                  (long long)r.to_line);
    screen_progress(line);
}

int is_cancel_key(unsigned char key) { return key == 0x03 || key == 0x18; }

}  // namespace

zmodem_result zmodem_run(const std::vector<std::string>& arguments, const char* dir, const uint8_t* first,
                         size_t first_count) {
    zmodem_result r = {zmodem_done, 0, 0, 0};
    std::string program;
    if (!find_on_path(arguments[0], program)) {
        r.outcome = zmodem_missing;
        return r;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        r.outcome = zmodem_failed;
        r.status = -1;
        return r;
    }
    int ours = ends[0];
    pid_t child = start(program, arguments, dir, ends[1]);
    close(ends[1]);
    if (child < 0) {
        close(ours);
        r.outcome = zmodem_failed;
        r.status = -1;
        return r;
    }
    fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK);

    // Line bytes on their way to the program.
    std::string to_program((const char*)first, first_count);
    int exited = 0, status = 0, closed = 0;
    int32_t next_progress = platform_clock_ms() + progress_every_ms;
    for (;;) {
        int moved = 0;
        // From the program to the line.
        if (!closed) {
            uint8_t chunk[1024];
            ssize_t n = recv(ours, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                for (ssize_t i = 0; i < n; i++) port_write(chunk[i]);
                r.to_line += n;
                moved = 1;
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closed = 1;
            }
        }
        // From the line to the program, as fast as it takes them.
        while (to_program.size() < 4096 && port_rx_ready()) {
            to_program.push_back((char)port_read());
            r.from_line++;
            moved = 1;
        }
        if (!to_program.empty() && !closed) {
            ssize_t n = send(ours, to_program.data(), to_program.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) to_program.erase(0, (size_t)n);
        } else if (closed) {
            to_program.clear();
        }
        if (!exited) {
            pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child) exited = 1;
        }
        if (exited && closed) break;
        if (!port_carrier() || port_lost()) {
            r.outcome = zmodem_line_lost;
            break;
        }
        unsigned char keys[64];
        int typed = keyboard_read(keys, sizeof keys);
        for (int i = 0; i < typed; i++) {
            if (is_cancel_key(keys[i])) r.outcome = zmodem_cancelled;
        }
        if (r.outcome == zmodem_cancelled || first_signal() != 0) {
            r.outcome = zmodem_cancelled;
            for (const char* p = cancel_sequence; *p != 0; p++) port_write((uint8_t)*p);
            break;
        }
        if (platform_clock_ms() - next_progress >= 0) {
            show_progress(r);
            next_progress = platform_clock_ms() + progress_every_ms;
        }
        if (!moved) {
            pollfd look = {ours, POLLIN, 0};
            if (poll(&look, 1, 1) == 0) port_idle(platform_clock_ms() + pass_ms);
        }
    }
    close(ours);
    if (!exited) {
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
    }
    show_progress(r);
    screen_progress_end();
    if (r.outcome == zmodem_done) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r.status != 0) r.outcome = zmodem_failed;
    }
    return r;
}
