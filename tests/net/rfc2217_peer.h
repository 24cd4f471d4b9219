// A serial port served by RFC 2217 on loopback, for one client, with a
// modem at the far end that is as quick as the socket: it agrees to
// COM-PORT-OPTION and BINARY, reports the carrier as told, and then either
// stays quiet, streams without end, or hands the line to a program (rz)
// whose output goes back. For the tests and benchmarks of a terminal or a
// dialer on a line that paces nothing.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

enum rfc2217_peer_mode { peer_quiet, peer_stream, peer_program };

struct rfc2217_peer {
    rfc2217_peer_mode mode = peer_quiet;
    int carrier = 1;
    std::vector<std::string> program;  // peer_program: run at the first data byte
    std::string program_dir;           // ... in this folder

    int listener = -1;
    int port = 0;
    std::thread thread;
    std::atomic<int> stop{0};
    std::atomic<long long> streamed{0};                          // peer_stream: bytes sent
    std::atomic<long long> from_client{0};                       // data bytes the client sent
    std::atomic<int> program_status{-1};                         // its exit status once it ended
    std::atomic<long long> first_data_us{0}, program_end_us{0};  // CLOCK_MONOTONIC
};

// Listens and serves in a thread of its own; 0 when it cannot listen.
int rfc2217_peer_start(rfc2217_peer& peer);
// Ends the service (the client's connection is closed) and waits for it.
void rfc2217_peer_stop(rfc2217_peer& peer);
// CLOCK_MONOTONIC in microseconds.
long long rfc2217_peer_now_us();
