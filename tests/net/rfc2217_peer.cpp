/*
 * Plays the far end of an RFC 2217 connection for one client. The thread made by
 * rfc2217_peer_start waits for that client and hands it to serve, which announces its options and
 * then loops over the client and, in peer_program mode, a child on a socket pair. Client bytes go
 * through the telnet parser and on to the program as plain data; the program's output is
 * telnet-coded on its way back. Results are atomics, as the test reads them while the thread runs;
 * the mode, carrier and program are plain fields and must be set before the start.
 */
#include "tests/net/rfc2217_peer.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "line/telnet.h"
#include "tests/net/loopback.h"

namespace {

// The context of the parser's callbacks: data bytes gather here during one telnet_feed, and serve
// empties it before the next.
struct from_client {
    rfc2217_peer* peer;
    std::string data;
};

void take_data(void* context, uint8_t byte) { ((from_client*)context)->data.push_back((char)byte); }
// The client's options and subnegotiations get no answer: what the peer agrees to is sent once, at
// the start of serve.
void ignore_option(void*, uint8_t, uint8_t) {}
void ignore_sub(void*, const uint8_t*, int) {}

void send_all_of(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += (size_t)n;
    }
}

// One end of the pair is both the input and the output of the program. The original descriptors
// close at its exec and only the copies on 0 and 1 stay, so closing *ours ends its input. Status
// 126 means the folder could not be entered, 127 that the program could not be run.
pid_t start_program(rfc2217_peer& peer, int* ours) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], 0);
        dup2(ends[1], 1);
        if (!peer.program_dir.empty() && chdir(peer.program_dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (std::string& a : peer.program) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Kept open here, it would hide the program's end from recv.
    close(ends[1]);
    *ours = ends[0];
    return pid;
}

void serve(rfc2217_peer& peer, int client) {
    // DO COM-PORT, DO and WILL BINARY, WILL SGA, then the carrier.
    const uint8_t agree[] = {255, 253, 44, 255, 253, 0, 255, 251, 0, 255, 251, 3};
    send_all_of(client, std::string((const char*)agree, sizeof agree));
    const uint8_t state = peer.carrier ? modemstate_carrier : 0;
    uint8_t report[telnet_sub_frame_size(2)];
    const uint8_t sub[2] = {com_server_offset + com_notify_modemstate, state};
    send_all_of(client, std::string((const char*)report, telnet_sub_frame(option_com_port, sub, 2, report)));

    telnet_parser parser;
    telnet_parser_start(parser);
    from_client got = {&peer, {}};
    const telnet_events events = {&got, take_data, ignore_option, ignore_sub, nullptr, nullptr};
    // Holds no byte 255, so it can go out without telnet coding.
    std::string stream(65536, 'x');
    int program = -1;
    pid_t pid = -1;
    while (!peer.stop) {
        pollfd fds[2] = {{client, POLLIN, 0}, {program, POLLIN, 0}};
        // Asked for only when streaming: a socket is writable most of the time, and poll would
        // return at once in the other modes.
        if (peer.mode == peer_stream) fds[0].events |= POLLOUT;
        // The 20 ms bound how long a quiet line leaves peer.stop unnoticed.
        if (poll(fds, program >= 0 ? 2 : 1, 20) < 0) break;
        if (fds[0].revents & POLLIN) {
            uint8_t bytes[65536];
            ssize_t n = recv(client, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n <= 0) break;
            telnet_feed(parser, events, bytes, (size_t)n);
        }
        if (!got.data.empty()) {
            if (peer.first_data_us == 0) peer.first_data_us = rfc2217_peer_now_us();
            peer.from_client += (long long)got.data.size();
            // pid keeps its value after the program has ended, so later data does not start it
            // again; that data is counted and dropped.
            if (peer.mode == peer_program && pid < 0) pid = start_program(peer, &program);
            if (program >= 0) send_all_of(program, got.data);
            got.data.clear();
        }
        // POLLHUP may come without POLLIN once the program is gone. A program started in this same
        // round still has revents 0 and is looked at in the next.
        if (program >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            uint8_t bytes[32768];
            ssize_t n = recv(program, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n > 0) {
                // Telnet sends a data byte 255 twice, so 32768 bytes may take up to 65536.
                std::string coded(2 * (size_t)n, '\0');
                coded.resize(telnet_encode(bytes, (size_t)n, 0, (uint8_t*)coded.data()));
                send_all_of(client, coded);
            } else if (n == 0) {
                close(program);
                program = -1;
                int status = 0;
                waitpid(pid, &status, 0);
                peer.program_end_us = rfc2217_peer_now_us();
                // A program ended by signal 15 gives 143.
                peer.program_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        if (peer.mode == peer_stream && (fds[0].revents & POLLOUT)) {
            // A partial send needs no bookkeeping, as all bytes of the stream are alike and the
            // next send can begin at the front again.
            ssize_t n = send(client, stream.data(), stream.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) peer.streamed += n;
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    if (program >= 0) close(program);
    // The client may leave as soon as the program has said its last: the
    // program is given a few seconds to end by itself (its input is closed),
    // so its status is its own.
    for (int look = 0; pid > 0 && peer.program_status < 0 && look < 500; look++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            peer.program_end_us = rfc2217_peer_now_us();
            peer.program_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid = -1;
            break;
        }
        poll(nullptr, 0, 10);
    }
    // The status check also keeps the signal from a pid that has been reaped. A program ended here
    // leaves program_status at -1.
    if (pid > 0 && peer.program_status < 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace

long long rfc2217_peer_now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int rfc2217_peer_start(rfc2217_peer& peer) {
    peer.listener = listen_on_loopback(&peer.port);
    if (peer.listener < 0) return 0;
    // The thread holds a reference, so the peer must stay in place until rfc2217_peer_stop has
    // joined it; destroying it with the thread still joinable would end the process.
    peer.thread = std::thread([&peer] {
        pollfd wait = {peer.listener, POLLIN, 0};
        while (!peer.stop && poll(&wait, 1, 20) == 0) {
        }
        if (peer.stop) return;
        int client = accept(peer.listener, nullptr, nullptr);
        if (client < 0) return;
        serve(peer, client);
        close(client);
    });
    return 1;
}

// The listener is closed after the join because the thread polls and accepts on it. A second call
// finds nothing left to do.
void rfc2217_peer_stop(rfc2217_peer& peer) {
    peer.stop = 1;
    if (peer.thread.joinable()) peer.thread.join();
    if (peer.listener >= 0) close(peer.listener);
    peer.listener = -1;
}
