// hopline-port-bench: the port's blocks and waits, against an RFC 2217
// line whose far end is as fast as its socket (tests/net/rfc2217_peer).
//
//   hopline-port-bench [HOPLINE_TERM [HOPLINE]]
//
// Prints, for the binaries given (the build's own by default):
//   upload    a 1 MB ZMODEM upload through hopline-term (sz here, rz at the
//             far end): seconds from its start to its quit after the upload
//   idle      hopline-term with nothing coming or typed for 5 s: the times
//             it slept, per second
//   carrier   hopline dialing on a line that streams without end and never
//             raises the carrier, for 5 s: its CPU, % of a core, and what
//             the far end got sent
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/net/rfc2217_peer.h"
#include "tests/run_program.h"

namespace {

struct ran {
    int status;
    double seconds;
    double cpu_seconds;
    long wakeups;
};

// The program in `dir`, its keyboard a pipe that sends `keys` and stays
// open; ended by SIGTERM after `limit_ms` when it has not ended by then.
ran run(const std::vector<std::string>& argv, const std::string& dir, const std::string& keys, int limit_ms) {
    int keyboard[2];
    if (pipe(keyboard) != 0) return {-1, 0, 0, 0};
    long long start = rfc2217_peer_now_us();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(keyboard[0], 0);
        close(keyboard[1]);
        int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<std::string> copy = argv;
        std::vector<char*> args;
        for (std::string& a : copy) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(keyboard[0]);
    if (!keys.empty() && write(keyboard[1], keys.data(), keys.size()) < 0) std::perror("keyboard");
    int raw = 0;
    rusage use = {};
    for (;;) {
        if (wait4(pid, &raw, WNOHANG, &use) == pid) break;
        if (rfc2217_peer_now_us() - start > (long long)limit_ms * 1000) {
            kill(pid, SIGTERM);
            wait4(pid, &raw, 0, &use);
            break;
        }
        usleep(2000);
    }
    close(keyboard[1]);
    double cpu = (double)use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + (double)use.ru_stime.tv_sec +
                 use.ru_stime.tv_usec / 1e6;
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), (rfc2217_peer_now_us() - start) / 1e6, cpu,
            use.ru_nvcsw};
}

void upload(const std::string& term) {
    std::string dir = make_temp_dir();
    std::string far = dir + "/far";
    mkdir(far.c_str(), 0700);
    std::string file(1 << 20, '\0');
    for (size_t i = 0; i < file.size(); i++) file[i] = (char)((i * 7919) >> 3);
    write_file(dir + "/upload.bin", file);
    rfc2217_peer peer;
    peer.mode = peer_program;
    peer.program = {"rz", "-q", "-b", "-y"};
    peer.program_dir = far;
    if (!rfc2217_peer_start(peer)) return;
    ran r =
        run({term, "127.0.0.1:" + std::to_string(peer.port), "--for", "120"}, dir, "\x01supload.bin\r\x01q", 130000);
    rfc2217_peer_stop(peer);
    int whole = read_file(far + "/upload.bin") == file;
    std::printf("upload 1 MB: %.3f s, hopline-term's whole run from start to quit (%s; %.3f s CPU)\n", r.seconds,
                whole ? "whole" : "NOT WHOLE", r.cpu_seconds);
    remove_tree(dir);
}

void idle(const std::string& term) {
    std::string dir = make_temp_dir();
    rfc2217_peer peer;
    if (!rfc2217_peer_start(peer)) return;
    ran r = run({term, "127.0.0.1:" + std::to_string(peer.port), "--for", "5"}, dir, "", 10000);
    rfc2217_peer_stop(peer);
    std::printf("idle 5 s: %.1f wake-ups a second (%ld in all), %.3f s CPU\n", r.wakeups / 5.0, r.wakeups,
                r.cpu_seconds);
    remove_tree(dir);
}

void carrier(const std::string& hopline) {
    std::string dir = make_temp_dir();
    rfc2217_peer peer;
    peer.mode = peer_stream;
    peer.carrier = 0;
    if (!rfc2217_peer_start(peer)) return;
    write_file(dir + "/hopline.ini",
               "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\ndevice "
               "rfc2217://127.0.0.1:" +
                   std::to_string(peer.port) + "\n");
    ran r = run({hopline, "-f", "-x1", "-b2400", "GAATL", "5550123"}, dir, "", 5000);
    rfc2217_peer_stop(peer);
    std::printf(
        "carrier wait on a line streaming without carrier, 5 s at 2400 bps: %.1f %% of a core, %.1f MB sent "
        "by the far end\n",
        100.0 * r.cpu_seconds / r.seconds, peer.streamed / 1e6);
    remove_tree(dir);
}

}  // namespace

int main(int argc, char** argv) {
    std::string term = argc > 1 ? argv[1] : HOPLINE_TERM_BINARY;
    std::string hopline = argc > 2 ? argv[2] : HOPLINE_BINARY;
    signal(SIGPIPE, SIG_IGN);
    upload(term);
    idle(term);
    carrier(hopline);
    return 0;
}
