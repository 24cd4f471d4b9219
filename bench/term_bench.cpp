// hopline-term beside picocom and tio on the same line: the modemline test
// line (a tty with modem signals), whose world's outdial reaches this
// program's own raw BBS over TCP, unpaced, so the far end sets the pace.
// Each terminal program runs on a pty of its own as the user's terminal,
// 80 x 26. Printed: key -> echo on the terminal (median, p99), idle
// wake-ups a second, CPU per MB of BBS screens at 115200 bps and unpaced,
// and the bytes written to the terminal per MB. With --markdown FILE the
// table goes there too.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/run_program.h"

namespace {

int64_t now_ns() {
    timespec t;
    // The monotonic clock is not moved by changes to the system time, so differences between two
    // readings hold.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

struct program_case {
    const char* name;
    std::string command;  // for sh, with $dev the line's device
};

// What a process has cost so far, all its threads.
struct cost {
    int64_t cpu_ns = 0;
    long switches = 0;
};

// Adds up the threads that exist at this moment, so a thread that has ended no longer counts. The
// result is meant to be subtracted from a later one for the same process.
cost cost_of(pid_t pid) {
    cost c;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::string> ids;
    program_result r = run_program({"/bin/ls", tasks}, "/");
    std::istringstream list(r.out);
    for (std::string id; list >> id;) ids.push_back(id);
    for (const std::string& id : ids) {
        // The first number in schedstat is the thread's time on the CPU in nanoseconds, much finer
        // than the clock ticks in /proc's stat file.
        std::ifstream sched(tasks + "/" + id + "/schedstat");
        int64_t ns = 0;
        if (sched >> ns) c.cpu_ns += ns;
        std::ifstream status(tasks + "/" + id + "/status");
        for (std::string line; std::getline(status, line);) {
            // Both kinds of switch are added together, so being preempted counts as well as going
            // to sleep.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                c.switches += std::atol(line.substr(line.find(':') + 1).c_str());
        }
    }
    return c;
}

// The process below `top` whose executable is `program`.
pid_t find_program(pid_t top, const std::string& program) {
    // Searches breadth first: the list grows by each process's children while the loop walks it,
    // and at most 32 processes are looked at. `program` must be a path without symbolic links,
    // since that is what the exe link gives.
    std::vector<pid_t> look = {top};
    for (size_t i = 0; i < look.size() && i < 32; i++) {
        char exe[4096];
        // readlink writes no terminating zero, so the string is built from the returned length.
        ssize_t n = readlink(("/proc/" + std::to_string(look[i]) + "/exe").c_str(), exe, sizeof exe - 1);
        if (n > 0 && std::string(exe, (size_t)n) == program) return look[i];
        for (pid_t child : children_of(look[i])) look.push_back(child);
    }
    return -1;
}

std::string resolved(const std::string& path) {
    char real[4096];
    // A path that cannot be resolved comes back unchanged.
    return realpath(path.c_str(), real) != nullptr ? real : path;
}

// What a BBS sends: a menu drawn in place (a clear, rows positioned, colours,
// CP437's boxes and shades), then a message read as scrolling text.
std::string bbs_sample() {
    std::string s = "\x1b[0m\x1b[2J";
    for (int row = 0; row < 23; row++) {
        char head[64];
        // Terminal rows count from 1, hence row + 1. The colours change with the row: row 0 uses
        // 31, then 35 on 43; row 3 uses 34, then 30 on 46.
        std::snprintf(head, sizeof head, "\x1b[%d;1H\x1b[1;%dm\xba\x1b[0;%d;%dm ", row + 1, 31 + row % 7,
                      30 + (row + 5) % 8, 40 + (row + 3) % 8);
        s += head;
        // Each piece is 17 columns wide. With 2 columns before the four of them, 8 spaces and the
        // closing border after, a row is 79 wide and does not wrap on the 80-column terminal.
        for (int i = 0; i < 4; i++) s += "Message base \xb0\xb1\xb2 ";
        s += "        \x1b[1;37m\xba";
    }
    s += "\x1b[24;1H\x1b[0mSelect: ";
    // With 48 lines on a terminal of 26 rows, this part has to scroll, unlike the menu, which is
    // drawn in place.
    for (int line = 0; line < 48; line++) {
        char text[128];
        std::snprintf(text, sizeof text, "\x1b[%dm%2d \x1b[0mThe quick brown fox jumps over the lazy dog, line %d.\r\n",
                      32 + line % 5, line, line);
        s += text;
    }
    return s;
}

struct run_figures {
    std::vector<double> latency_us;
    // In all these figures -1 means not measured, which number() prints as "-".
    double idle_wakeups = -1;
    double cpu_ms_per_mb_paced = -1, cpu_ms_per_mb_unpaced = -1;
    double terminal_bytes_per_mb = -1;
    double unpaced_ms_per_mb = -1;
    // Empty when the run went through; otherwise the reason, which main prints in place of the
    // figures.
    std::string failure;
};

struct session {
    int terminal = -1;  // the user's terminal, our end
    int bbs = -1;       // the far end of the call
    pid_t line = -1;    // modemline
    pid_t program = -1;
    std::string seen;  // what the terminal got, lately
    // Counts everything read since the start, also what has been trimmed from `seen`.
    long terminal_bytes = 0;
};

// Reads what the terminal has been sent, for up to ms (0: what is there).
void drain(session& s, int ms) {
    int64_t until = now_ns() + (int64_t)ms * 1000000;
    for (;;) {
        // Once the time is up, poll is still asked with a timeout of 0, so output that is already
        // there is read before returning. That is why drain(s, 0) empties the terminal without
        // waiting.
        int64_t left = (until - now_ns()) / 1000000;
        pollfd p = {s.terminal, POLLIN, 0};
        if (poll(&p, 1, left > 0 ? (int)left : 0) <= 0) return;
        char buffer[65536];
        ssize_t n = read(s.terminal, buffer, sizeof buffer);
        if (n <= 0) return;
        s.terminal_bytes += n;
        s.seen.append(buffer, (size_t)n);
        // Past 1 MiB only the last 4096 bytes are kept, so long streams do not pile up in memory.
        if (s.seen.size() > 1 << 20) s.seen.erase(0, s.seen.size() - 4096);
    }
}

// Sends all of `bytes` to the terminal program's line, draining the
// terminal meanwhile; paced at `bytes_per_ms` when it is not 0.
void stream(session& s, const std::string& bytes, int bytes_per_ms) {
    size_t at = 0;
    int64_t start = now_ns();
    while (at < bytes.size()) {
        size_t due = bytes.size();
        // The amount due follows from the time since the start, so a late round catches up. At 12
        // bytes a millisecond, 12 are due at once and 132 after 10 ms.
        if (bytes_per_ms > 0) due = std::min(bytes.size(), (size_t)((now_ns() - start) / 1000000 + 1) * bytes_per_ms);
        // Room in the socket is asked for only when bytes are due; otherwise poll would return at
        // once and the loop would spin until the next millisecond.
        pollfd p[2] = {{s.terminal, POLLIN, 0}, {s.bbs, (short)(at < due ? POLLOUT : 0), 0}};
        int wait = at < due ? 100 : 1;
        poll(p, 2, wait);
        if (p[0].revents & POLLIN) drain(s, 0);
        if (at < due && (p[1].revents & POLLOUT)) {
            // Must not block: while this process sat in send, nobody would read the terminal, and
            // a program stuck writing to a full pty would stop reading its line.
            ssize_t n = send(s.bbs, bytes.data() + at, due - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) at += (size_t)n;
        }
    }
}

// Until the terminal has been quiet for quiet_ms.
void settle(session& s, int quiet_ms) {
    for (;;) {
        // Ends only after a whole drain of quiet_ms has brought nothing, so it takes at least that
        // long, and it does not return while output keeps coming.
        long before = s.terminal_bytes;
        drain(s, quiet_ms);
        if (s.terminal_bytes == before) return;
    }
}

int open_terminal(int* slave) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) return -1;
    *slave = open(name, O_RDWR | O_NOCTTY);
    // The order is rows, then columns, then two pixel sizes that are left at 0.
    winsize size = {26, 80, 0, 0};
    ioctl(master, TIOCSWINSZ, &size);
    return master;
}

// Measures one program from dialing to quitting: idle first, then the keys, then the paced and the
// unpaced screens. Each step settles the terminal so that its leftovers are not counted in the
// next. On a failure the measuring is skipped but the cleanup at the end still runs.
run_figures run_one(const program_case& c, const std::string& dir, int keys, size_t paced_bytes, size_t unpaced_bytes) {
    run_figures f;
    session s;
    int bbs_port = 0;
    int listener = listen_on_loopback(&bbs_port);
    // Maps the number dialed below to our own listener, which is how the call ends up in this
    // process.
    write_file(dir + "/book", "GAATL 555-0123 127.0.0.1:" + std::to_string(bbs_port) + " raw\n");
    write_file(dir + "/hopline.ini", "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\n");
    int slave = -1;
    s.terminal = open_terminal(&slave);
    // hopline makes the call first, and the device is then read from hopline.ini, where modemline
    // was told to put it. If dialing fails, && keeps the program from starting. exec turns the
    // shell itself into the program, so no shell is left waiting above it.
    std::string journey = std::string(HOPLINE_BINARY) +
                          " -f -b2400 GAATL 5550123 >/dev/null && dev=$(sed -n 's/^device //p' hopline.ini) && exec " +
                          c.command;
    s.line = fork();
    if (s.line == 0) {
        // Only a session leader without a controlling terminal can take one, so setsid has to come
        // before TIOCSCTTY.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        // Error output goes to /dev/null, so that it is not counted among the bytes written to the
        // terminal.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
        setenv("COLORTERM", "truecolor", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        execl(MODEMLINE_BINARY, MODEMLINE_BINARY, "--log", "/dev/null", "--dir", dir.c_str(), "--device-into",
              (dir + "/hopline.ini").c_str(), "--phonebook", (dir + "/book").c_str(), "--set", "byte_pacing=0", "--set",
              "carrier_delay_ms=300", "--set", "answer_delay_ms=20", "--", "/bin/sh", "-c", journey.c_str(),
              (char*)nullptr);
        _exit(127);
    }
    // The child has its own copy. If ours stayed open, the master would not notice when the last
    // program on the terminal is gone.
    close(slave);
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) {
        f.failure = "the call did not reach the BBS";
    } else {
        s.bbs = accept(listener, nullptr, nullptr);
        int one = 1;
        setsockopt(s.bbs, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    close(listener);
    // The command's first word is the program. Links are resolved because find_program compares
    // with the real path in /proc.
    std::string program_path = resolved(c.command.substr(0, c.command.find(' ')));
    // Up to 100 tries of 50 ms, about five seconds. Draining instead of sleeping keeps the
    // terminal from filling up while the program starts.
    for (int i = 0; i < 100 && f.failure.empty() && s.program < 0; i++) {
        drain(s, 50);
        s.program = find_program(s.line, program_path);
    }
    if (f.failure.empty() && s.program < 0) f.failure = "the program did not start";
    if (f.failure.empty()) {
        settle(s, 1500);  // its greeting, and hopline-term's banner note's moment
        drain(s, 5500);
        settle(s, 300);
        // Idle: nothing on the line, nothing typed.
        cost before = cost_of(s.program);
        int64_t t0 = now_ns();
        drain(s, 5000);
        cost after = cost_of(s.program);
        // Divided by the time that really passed, not by a flat 5 s: 50 switches in 5 s give 10 a
        // second.
        f.idle_wakeups = (double)(after.switches - before.switches) * 1e9 / (double)(now_ns() - t0);
        // Key -> echo: the BBS echoes each key at once; timed until the
        // terminal shows it. Keys come 30 ms apart, a fast typist's pace.
        for (int k = 0; k < keys; k++) {
            char key = (char)('a' + k % 26);
            // Letters come round again every 26 keys, so older output has to go or the search
            // below would find an earlier echo.
            s.seen.clear();
            int64_t sent = now_ns();
            if (write(s.terminal, &key, 1) != 1) break;
            // The echo is sent only after the key has arrived here, so the time measured covers
            // the way out and the way back.
            std::string got = read_until(s.bbs, std::string(1, key), nullptr, 2000);
            std::string echo(1, key);
            // A new line after every 60 keys, first at k = 59, keeps the echoes from reaching
            // column 80, where wrapping would add work to some keys.
            if (k % 60 == 59) echo += "\r\n";
            send_all(s.bbs, echo);
            // A key that has not shown up two seconds after it was sent gives no sample, so fewer
            // latencies than keys may come back.
            int64_t limit = sent + 2000000000LL;
            while (s.seen.find(key) == std::string::npos && now_ns() < limit) {
                pollfd t = {s.terminal, POLLIN, 0};
                if (poll(&t, 1, 100) > 0) drain(s, 0);
            }
            if (s.seen.find(key) != std::string::npos) f.latency_us.push_back((double)(now_ns() - sent) / 1000.0);
            drain(s, 30);
        }
        settle(s, 200);
        // BBS screens at 115200 bps (11.52 bytes a millisecond), then unpaced.
        std::string sample = bbs_sample();
        // Both are filled with whole samples and may run past the size asked for, which is why the
        // figures per MB divide by the real size.
        std::string paced, unpaced;
        while (paced.size() < paced_bytes) paced += sample;
        while (unpaced.size() < unpaced_bytes) unpaced += sample;
        before = cost_of(s.program);
        long terminal_before = s.terminal_bytes;
        // The pace is in whole bytes, so 11.52 is rounded up to 12. At that rate 256 KiB takes
        // about 22 seconds.
        stream(s, paced, 12);
        settle(s, 300);
        after = cost_of(s.program);
        double mb = (double)paced.size() / (1024.0 * 1024.0);
        // Nanoseconds to milliseconds, then per MB: 50 ms of CPU for a quarter of a MB gives 200.
        f.cpu_ms_per_mb_paced = (double)(after.cpu_ns - before.cpu_ns) / 1e6 / mb;
        f.terminal_bytes_per_mb = (double)(s.terminal_bytes - terminal_before) / mb;
        before = cost_of(s.program);
        int64_t u0 = now_ns();
        stream(s, unpaced, 0);
        settle(s, 300);
        // The settle before this ended with 300 ms of silence, which is no part of the transfer
        // and is taken off again.
        int64_t u1 = now_ns() - 300000000LL;
        after = cost_of(s.program);
        mb = (double)unpaced.size() / (1024.0 * 1024.0);
        f.cpu_ms_per_mb_unpaced = (double)(after.cpu_ns - before.cpu_ns) / 1e6 / mb;
        f.unpaced_ms_per_mb = (double)(u1 - u0) / 1e6 / mb;
    }
    // The program is ended before the modemline above it, and the terminal is read all the while,
    // so neither hangs on output that nobody takes.
    if (s.program > 0) kill(s.program, SIGTERM);
    drain(s, 500);
    kill(s.line, SIGTERM);
    int status;
    // Gives modemline up to 50 rounds of 100 ms to end by itself before SIGKILL.
    for (int i = 0; i < 50 && waitpid(s.line, &status, WNOHANG) == 0; i++) drain(s, 100);
    kill(s.line, SIGKILL);
    waitpid(s.line, &status, 0);
    if (s.bbs >= 0) close(s.bbs);
    close(s.terminal);
    return f;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    // Takes the nearest sample and does not interpolate: of 200 values, the median is index 100
    // and p99 index 197. The vector is passed by value, so sorting leaves the caller's order
    // alone.
    size_t i = (size_t)(q * (double)(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

std::string number(double v, const char* format) {
    // Catches the -1 of a missing figure, also after main has divided it by 1000 or by a MB, since
    // it stays negative.
    if (v < 0) return "-";
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

bool installed(const char* path) { return access(path, X_OK) == 0; }

}  // namespace

int main(int argc, char** argv) {
    std::string markdown;
    int keys = 200;
    size_t paced = 256 * 1024, unpaced = 4 * 1024 * 1024;
    for (int i = 1; i < argc; i++) {
        // Needs a file name after it; as the last argument it is ignored.
        if (std::strcmp(argv[i], "--markdown") == 0 && i + 1 < argc) markdown = argv[++i];
        if (std::strcmp(argv[i], "--quick") == 0) {
            keys = 40;
            paced = 32 * 1024;
            unpaced = 512 * 1024;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    std::vector<program_case> cases = {{"hopline-term", std::string(HOPLINE_TERM_BINARY)}};
    if (installed("/usr/bin/picocom")) cases.push_back({"picocom", "/usr/bin/picocom -q --nolock -b 2400 \"$dev\""});
    if (installed("/usr/bin/tio")) cases.push_back({"tio", "/usr/bin/tio --mute -b 2400 \"$dev\""});
    std::string load = read_file("/proc/loadavg");
    // Keeps the first three fields, the load averages, by cutting at the third space: "0.10 0.20
    // 0.30 1/200 999" becomes "0.10 0.20 0.30".
    load = load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
    char when[64];
    time_t now = time(nullptr);
    strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", gmtime(&now));
    char head[256];
    std::snprintf(head, sizeof head, "Measured %s on %ld cores, load average %s at the start%s.\n\n", when,
                  sysconf(_SC_NPROCESSORS_ONLN), load.c_str(), keys < 200 ? " (--quick)" : "");
    std::string table =
        std::string(head) +
        "| program | key -> echo median | p99 | idle wake-ups/s | CPU per MB at 115200 bps | CPU per MB unpaced | "
        "unpaced time per MB | bytes to the terminal per MB |\n|---|---|---|---|---|---|---|---|\n";
    for (const program_case& c : cases) {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name into it.
        // Each program gets a fresh directory, so no hopline.ini or device is left from the one
        // before.
        char temp[] = "/tmp/hopline-term-bench-XXXXXX";
        if (mkdtemp(temp) == nullptr) return 1;
        run_figures f = run_one(c, temp, keys, paced, unpaced);
        remove_tree(temp);
        if (!f.failure.empty()) {
            std::printf("%s: %s\n", c.name, f.failure.c_str());
            // The reason takes the first figure's cell and six empty ones follow, which keeps the
            // row at the table's eight columns. The other programs are still measured.
            table += std::string("| ") + c.name + " | " + f.failure + " | | | | | | |\n";
            continue;
        }
        // Latencies are held in microseconds and shown in milliseconds.
        std::string row = std::string("| ") + c.name + " | " + number(percentile(f.latency_us, 0.5) / 1000, "%.2f ms") +
                          " | " + number(percentile(f.latency_us, 0.99) / 1000, "%.2f ms") + " | " +
                          number(f.idle_wakeups, "%.1f") + " | " + number(f.cpu_ms_per_mb_paced, "%.0f ms") + " | " +
                          number(f.cpu_ms_per_mb_unpaced, "%.0f ms") + " | " + number(f.unpaced_ms_per_mb, "%.0f ms") +
                          " | " + number(f.terminal_bytes_per_mb / (1024 * 1024), "%.2f MB") + " |\n";
        std::printf("%s: %zu keys timed\n", c.name, f.latency_us.size());
        table += row;
    }
    std::printf("%s", table.c_str());
    if (!markdown.empty()) write_file(markdown, table);
    return 0;
}
