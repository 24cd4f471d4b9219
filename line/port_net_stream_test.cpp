// The real hopline against an RFC 2217 server that agrees to the port and
// then streams data without end, faster than it can be read, and never
// raises carrier: the dialing's purges must not hold the program, so a
// signal still ends it with its status, in real time.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "tests/net/loopback.h"
#include "tests/run_program.h"

namespace {

// No working program takes this long to end after a signal; the stream
// itself stops after the longest the test can last.
const int32_t patience_ms = 10000;
const int32_t stream_limit_ms = 40000;

struct streaming_server {
    int listener = -1;
    int port = 0;
    std::thread thread;
    std::string heard;  // what the client sent, IAC commands and all
    std::atomic<int> heard_dial{0};
    std::atomic<int> client_closed{0};
    std::atomic<long long> streamed{0};

    void start() {
        listener = listen_on_loopback(&port);
        thread = std::thread([this] { serve(); });
    }
    void serve() {
        int peer = accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        const uint8_t agree[] = {255, 253, 44, 255, 253, 0, 255, 251, 0};
        send(peer, agree, sizeof agree, MSG_NOSIGNAL);
        std::string chunk(65536, 'x');
        int32_t end = platform_clock_ms() + stream_limit_ms;
        while (platform_clock_ms() - end < 0) {
            pollfd p = {peer, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, 10) < 0) break;
            if (p.revents & POLLIN) {
                char got[4096];
                ssize_t n = recv(peer, got, sizeof got, MSG_DONTWAIT);
                if (n == 0) {
                    client_closed = 1;
                    break;
                }
                if (n > 0) heard.append(got, (size_t)n);
                if (heard.find("ATDT5551234\r") != std::string::npos) heard_dial = 1;
            }
            if (p.revents & POLLOUT) {
                ssize_t n = send(peer, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) streamed += n;
            }
            if (p.revents & (POLLERR | POLLHUP)) break;
        }
        close(peer);
    }
    void stop() {
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

// Waits for the child until the time is up; -1 when it is still running.
int wait_for_exit(pid_t pid, int32_t ms) {
    int32_t deadline = platform_clock_ms() + ms;
    for (;;) {
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        if (platform_clock_ms() - deadline >= 0) return -1;
        usleep(10 * 1000);
    }
}

TEST(StreamingServer, ASignalEndsTheDialingWhileTheServerStreams) {
    streaming_server server;
    server.start();
    ASSERT_GE(server.listener, 0);
    std::string dir = make_temp_dir();
    write_file(dir + "/hopline.ini",
               "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\ndevice rfc2217://127.0.0.1:" +
                   std::to_string(server.port) + "\n");
    pid_t pid =
        start_program({HOPLINE_BINARY, "-f", "-x1", "-b2400", "GAATL", "5550123"}, dir, {}, dir + "/out", dir + "/err");
    ASSERT_GT(pid, 0);

    // The dial has gone out: the carrier wait, with its purges, is under way.
    int32_t deadline = platform_clock_ms() + patience_ms;
    while (!server.heard_dial && platform_clock_ms() - deadline < 0) usleep(10 * 1000);
    EXPECT_EQ(server.heard_dial.load(), 1) << "the dial never came";
    // Streaming well past what the sockets hold: the dialing reads as fast
    // as the server sends, however loaded the machine.
    long long at_dial = server.streamed;
    while (server.streamed - at_dial < (2 << 20) && platform_clock_ms() - deadline < 0) usleep(10 * 1000);
    long long before_signal = server.streamed;
    kill(pid, SIGTERM);
    int status = wait_for_exit(pid, patience_ms);
    if (status < 0) {
        kill(pid, SIGKILL);
        wait_for_exit(pid, patience_ms);
    }
    server.stop();
    EXPECT_EQ(status, 128 + SIGTERM) << "-1: still running " << patience_ms << " ms after SIGTERM";
    EXPECT_GT(before_signal, 1 << 20) << "the server streamed while the dialing waited";
    std::string err = read_file(dir + "/err");
    EXPECT_NE(err.find("hopline: ended by SIGTERM; call hung up.\n"), std::string::npos) << err;
    EXPECT_EQ(server.client_closed.load(), 1) << "the port was closed as the program ended";
    remove_tree(dir);
}

}  // namespace
