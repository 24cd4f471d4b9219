// The RFC 2217 client against a scripted server in the same test, on the
// virtual clock: the bytes each operation puts on the wire, what the client
// makes of what the server sends, and how it fails. Every byte either side
// sends is waited for until the other side's socket holds it, so nothing
// here hangs on how soon a thread or the kernel gets to run.
#include "line/port_net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/net/loopback.h"
#include "tests/virtual/virtual_clock.h"
#include "tests/virtual/virtual_peer.h"

namespace {

// The network port under test, and why its last open failed.
port* net_line = nullptr;
char net_reason[256];

int open_net(const char* where) {
    net_line = net_open(where, net_reason, sizeof net_reason);
    return net_line != nullptr;
}

using bytes = std::vector<uint8_t>;

const uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;

// Built byte by byte: GCC 12 warns wrongly about vector inserts at -O2.
bytes sb(std::initializer_list<uint8_t> body) {
    bytes b;
    for (uint8_t x : {IAC, SB, (uint8_t)44}) b.push_back(x);
    for (uint8_t x : body) b.push_back(x);
    b.push_back(IAC);
    b.push_back(SE);
    return b;
}

bytes operator+(bytes a, const bytes& b) {
    for (uint8_t x : b) a.push_back(x);
    return a;
}

std::string hex(const bytes& b) {
    std::string s;
    char piece[4];
    for (uint8_t x : b) {
        std::snprintf(piece, sizeof piece, "%02x ", x);
        s += piece;
    }
    return s;
}

// What every open sends before the server has said anything.
const bytes opening = {IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 44};
// And once the server has agreed to COM-PORT-OPTION: 8N1, carrier reports.
const bytes line_setup = sb({2, 8}) + sb({3, 1}) + sb({4, 1}) + sb({11, 0x88});
// A server that agrees to everything we ask.
const bytes agreeing = {IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3, IAC, DO, 44};

struct scripted_server : testing::Test {
    int listener = -1;
    int peer = -1;
    int client = -1;  // the client's end of the connection
    int port = 0;
    std::string where;
    std::thread acceptor;

    void SetUp() override {
        virtual_clock_reset();
        listener = listen_on_loopback(&port, 4);
        ASSERT_GE(listener, 0);
        where = "127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override {
        if (acceptor.joinable()) acceptor.join();
        if (net_line != nullptr) port_close(net_line);
        if (peer >= 0) close(peer);
        if (listener >= 0) close(listener);
    }

    // Accepts the client and sends it the greeting, while the client opens;
    // the client's waits hold on until this is done.
    void serve_open(const bytes& greeting, int hang_up_after) {
        virtual_peer_busy();
        acceptor = std::thread([this, greeting, hang_up_after] {
            peer = accept(listener, nullptr, nullptr);
            if (peer >= 0 && !greeting.empty()) {
                send(peer, greeting.data(), greeting.size(), 0);
                wait_delivered(peer);
            }
            if (peer >= 0 && hang_up_after) {
                hang_up(peer);
                peer = -1;
            }
            virtual_peer_idle();
        });
    }

    int open_with(const bytes& greeting) {
        serve_open(greeting, 0);
        int result = open_net(where.c_str());
        acceptor.join();
        client = peer >= 0 ? other_end(peer) : -1;
        return result;
    }

    // Returns once the bytes lie in the client's socket.
    void server_send(const bytes& b) {
        ASSERT_EQ(send(peer, b.data(), b.size(), 0), (ssize_t)b.size());
        ASSERT_TRUE(wait_delivered(peer));
    }

    // Everything the client has sent so far and not yet taken.
    bytes client_sent() {
        bytes got;
        EXPECT_GE(client, 0) << "the client's end of the connection";
        if (client >= 0) {
            EXPECT_TRUE(wait_delivered(client));
        }
        for (;;) {
            uint8_t chunk[1024];
            ssize_t n = recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) return got;
            got.insert(got.end(), chunk, chunk + n);
        }
    }

    int open_agreeing() {
        int result = open_with(agreeing);
        client_sent();
        return result;
    }

    bytes read_all() {
        bytes got;
        while (port_rx_ready(net_line)) got.push_back((uint8_t)port_read(net_line));
        return got;
    }
};

TEST_F(scripted_server, OpeningNegotiatesThenSetsTheLineAndAsksForCarrierReports) {
    ASSERT_EQ(open_with(agreeing), 1);
    EXPECT_EQ(hex(client_sent()), hex(opening + line_setup));
    EXPECT_EQ(port_carrier(net_line), 0) << "no carrier until the server reports one";
}

// Servers negotiate in their own order and ask for options of their own.
TEST_F(scripted_server, ServerRequestsAreAnsweredOnceAndUnsupportedOnesRefused) {
    const bytes greeting = {IAC, WILL, 1,    IAC, WILL, 3,  IAC, DO,  0,    IAC, DO,
                            24,  IAC,  WILL, 44,  IAC,  DO, 44,  IAC, WILL, 0};
    ASSERT_EQ(open_with(greeting), 1);
    // WILL ECHO refused, WILL SGA and DO BINARY answer our own requests,
    // DO TERMINAL-TYPE refused, WILL COM-PORT accepted, DO COM-PORT answers ours.
    const bytes replies = {IAC, DONT, 1, IAC, WONT, 24, IAC, DO, 44};
    EXPECT_EQ(hex(client_sent()), hex(opening + replies + line_setup));
}

TEST_F(scripted_server, AnOptionTurnedOffIsAcknowledgedAndNotReopened) {
    ASSERT_EQ(open_agreeing(), 1);
    server_send({IAC, DONT, 3, IAC, WONT, 3, IAC, DONT, 3});
    port_carrier(net_line);
    EXPECT_EQ(hex(client_sent()), hex({IAC, WONT, 3, IAC, DONT, 3}));
}

bytes text_bytes(const char* text) { return bytes(text, text + std::strlen(text)); }

struct failing_open {
    const char* name;
    bytes greeting;
    int close_after_greeting;
    const char* reason;
};

// A server that asks again after every refusal would be refused for ever.
TEST_F(scripted_server, AServerThatAsksAgainAndAgainIsAnsweredAFewTimesOnly) {
    ASSERT_EQ(open_agreeing(), 1);
    bytes asks, refusals;
    for (int i = 0; i < 20; i++) asks = asks + bytes{IAC, WILL, 1};
    for (int i = 0; i < 8; i++) refusals = refusals + bytes{IAC, DONT, 1};
    server_send(asks);
    port_carrier(net_line);
    EXPECT_EQ(hex(client_sent()), hex(refusals));
}

TEST_F(scripted_server, ServersThatWillNotServeAPortFailTheOpenWithTheReason) {
    const failing_open cases[] = {
        {"refuses", {IAC, DONT, 44}, 0, "COM-PORT-OPTION refused"},
        {"never answers", {IAC, DO, 0, IAC, WILL, 0}, 0, "no answer to COM-PORT-OPTION"},
        {"hangs up", {}, 1, "connection closed by the server"},
        {"hangs up after other words", text_bytes("Goodbye.\r\n"), 1, "connection closed by the server"},
        // ser2net's words, and hopline-sim's.
        {"says the port is in use", text_bytes("Port already in use\r\n"), 1, "the line is in use by another client"},
        {"says the line is in use", bytes{IAC, WILL, 0} + text_bytes("hopline-sim: the line is IN USE by another\r\n"),
         1, "the line is in use by another client"},
    };
    for (const failing_open& c : cases) {
        SCOPED_TRACE(c.name);
        virtual_clock_reset();
        serve_open(c.greeting, c.close_after_greeting);
        EXPECT_EQ(open_net(where.c_str()), 0);
        acceptor.join();
        EXPECT_EQ(std::string(net_reason), " (rfc2217://" + where + ": " + c.reason + ")");
        EXPECT_LE(platform_clock_ms(), 5000) << "the answer is waited for five seconds at most";
        if (peer >= 0) close(peer);
        peer = -1;
    }
}

TEST_F(scripted_server, TheWaitForAnAnswerIsFiveSeconds) {
    ASSERT_EQ(open_with({}), 0);
    EXPECT_EQ(platform_clock_ms(), 5000);
}

TEST_F(scripted_server, NoServerAtTheAddressIsAConnectError) {
    // Held but not listened on: nothing answers there, and nothing can start to.
    int nowhere_port = 0;
    int held = hold_loopback_port(&nowhere_port);
    ASSERT_GE(held, 0);
    std::string nowhere = "127.0.0.1:" + std::to_string(nowhere_port);
    EXPECT_EQ(open_net(nowhere.c_str()), 0);
    close(held);
    EXPECT_EQ(std::string(net_reason), " (rfc2217://" + nowhere + ": connect: Connection refused)");
}

TEST_F(scripted_server, AddressesWithoutAPortAreRefusedBeforeConnecting) {
    for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:7x", ":7000",
                            "[::1:7000", "::1:7000", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(open_net(bad), 0);
        EXPECT_EQ(std::string(net_reason), std::string(" (rfc2217://") + bad + ": not HOST:PORT)");
    }
}

TEST_F(scripted_server, SpeedsGoOutAsBigEndianBitsPerSecond) {
    ASSERT_EQ(open_agreeing(), 1);
    const bytes expected[6] = {
        sb({1, 0, 0, 0x01, 0x2C}), sb({1, 0, 0, 0x04, 0xB0}), sb({1, 0, 0, 0x09, 0x60}),
        sb({1, 0, 0, 0x25, 0x80}), sb({1, 0, 0, 0x4B, 0x00}), sb({1, 0, 0, 0x96, 0x00}),
    };
    for (int index = 0; index < 6; index++) {
        SCOPED_TRACE(index);
        port_set_speed(net_line, index);
        EXPECT_EQ(hex(client_sent()), hex(expected[index]));
    }
}

TEST_F(scripted_server, DtrBreakAndPurgeHaveTheirControlCodes) {
    ASSERT_EQ(open_agreeing(), 1);
    struct {
        void (*act)();
        bytes wire;
    } cases[] = {
        {[] { port_dtr(net_line, 1); }, sb({5, 8})},   {[] { port_dtr(net_line, 0); }, sb({5, 9})},
        {[] { port_break(net_line, 1); }, sb({5, 5})}, {[] { port_break(net_line, 0); }, sb({5, 6})},
        {[] { port_purge(net_line); }, sb({12, 1})},
    };
    for (auto& c : cases) {
        c.act();
        EXPECT_EQ(hex(client_sent()), hex(c.wire));
    }
}

TEST_F(scripted_server, IacIsDoubledBothWays) {
    ASSERT_EQ(open_agreeing(), 1);
    for (uint8_t b : {(uint8_t)'A', (uint8_t)0xFF, (uint8_t)0x00, (uint8_t)0xFE}) port_write(net_line, b);
    EXPECT_EQ(hex(client_sent()), hex({'A', 0xFF, 0xFF, 0x00, 0xFE}));

    server_send({'a', IAC, IAC, 'b', IAC});  // the doubled IAC split across two sends
    server_send({IAC, 'c', '\r', 0});
    EXPECT_EQ(hex(read_all()), hex({'a', 0xFF, 'b', 0xFF, 'c', '\r', 0}));
}

TEST_F(scripted_server, CarrierFollowsNotifyModemstate) {
    ASSERT_EQ(open_agreeing(), 1);
    struct {
        uint8_t state;
        int carrier;
    } cases[] = {{0xB0, 1}, {0x38, 0}, {0x88, 1}, {0x08, 0}, {0x80, 1}, {0x7F, 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.state);
        server_send(sb({107, c.state}));
        EXPECT_EQ(port_carrier(net_line), c.carrier);
    }
    // A state of 0xFF comes doubled inside the subnegotiation.
    server_send({IAC, SB, 44, 107, IAC, IAC, IAC, SE});
    EXPECT_EQ(port_carrier(net_line), 1);
    EXPECT_EQ(port_rx_ready(net_line), 0) << "reports are not data";
}

TEST_F(scripted_server, AByteBeforeTheCarrierFallsIsStillReadable) {
    ASSERT_EQ(open_agreeing(), 1);
    server_send(sb({107, 0x80}) + bytes{'x'} + sb({107, 0x08}));
    EXPECT_EQ(port_carrier(net_line), 0);
    ASSERT_EQ(port_rx_ready(net_line), 1);
    EXPECT_EQ(port_read(net_line), 'x');
}

TEST_F(scripted_server, PurgeDropsWhatHasComeInButNotWhatComesAfter) {
    ASSERT_EQ(open_agreeing(), 1);
    server_send({'a', 'b', 'c'});
    port_purge(net_line);
    EXPECT_EQ(port_rx_ready(net_line), 0);
    server_send({'d'});
    EXPECT_EQ(hex(read_all()), hex({'d'}));
}

// Far more than the ring holds, waiting in the socket of a call that
// stands: one purge takes it all, and a carrier report among it still
// counts.
TEST_F(scripted_server, APurgeEmptiesAllThatHadComeBeyondTheRing) {
    ASSERT_EQ(open_agreeing(), 1);
    server_send(sb({107, 0x80}) + bytes(50000, 'x') + sb({107, 0x88}) + bytes(50000, 'y') + sb({107, 0x08}));
    ASSERT_EQ(port_carrier(net_line), 1);
    port_purge(net_line);
    EXPECT_EQ(port_rx_ready(net_line), 0);
    EXPECT_EQ(port_carrier(net_line), 0);
    server_send({'d'});
    EXPECT_EQ(hex(read_all()), hex({'d'}));
}

TEST_F(scripted_server, ManyBytesUnreadAreKeptInOrder) {
    ASSERT_EQ(open_agreeing(), 1);
    server_send(sb({107, 0x80}));
    bytes sent;
    for (int i = 0; i < 20000; i++) sent.push_back((uint8_t)(i % 251));
    server_send(sent);
    bytes got;
    for (int spins = 0; got.size() < sent.size() && spins < 100000; spins++)
        if (port_rx_ready(net_line)) got.push_back((uint8_t)port_read(net_line));
    EXPECT_EQ(got, sent);
}

TEST_F(scripted_server, IdleReturnsForDataAndCarrierButNotForReplies) {
    ASSERT_EQ(open_agreeing(), 1);
    // The server's answers to our commands are no reason to wake the caller.
    server_send(sb({105, 8}) + sb({112, 1}));
    port_idle(net_line, 1000);
    EXPECT_EQ(platform_clock_ms(), 1000);

    server_send({'z'});
    port_idle(net_line, 5000);
    EXPECT_EQ(platform_clock_ms(), 1000) << "woken by the byte, before the deadline";
    EXPECT_EQ(port_read(net_line), 'z');

    server_send(sb({107, 0x88}));
    port_idle(net_line, 5000);
    EXPECT_EQ(platform_clock_ms(), 1000);
    EXPECT_EQ(port_carrier(net_line), 1);

    port_idle(net_line, 3000);
    EXPECT_EQ(platform_clock_ms(), 3000) << "nothing came: back at the deadline";
}

// The dialing tests the carrier, finds none, purges and waits. A report that
// lies in the socket behind more chatter than the ring holds is reached as
// the line could carry the chatter, and the wait after the purge that took
// it in ends at once, for the next test to see the carrier.
TEST_F(scripted_server, ACarrierReportTakenInByAPurgeEndsTheWaitAfterIt) {
    ASSERT_EQ(open_agreeing(), 1);
    port_set_speed(net_line, 5);  // 38400 bps: 3840 bytes a second
    server_send(bytes(6000, 'x') + sb({107, 0x80}));
    ASSERT_EQ(port_carrier(net_line), 0) << "the report is still behind the chatter";
    int32_t seen = -1;
    while (seen < 0 && platform_clock_ms() < 60000) {
        port_purge(net_line);
        port_idle(net_line, 60000);
        if (port_carrier(net_line)) seen = platform_clock_ms();
    }
    // 512 bytes at once, the rest (and the report) at the line's speed; the
    // last wait ends within a nap of the time the line needed.
    int32_t line_ms = (6000 + 6 - 512) * 10000 / 38400;
    EXPECT_GE(seen, line_ms);
    EXPECT_LE(seen, line_ms + 50);
    // Told once: with the chatter dropped, the next wait sleeps.
    port_purge(net_line);
    int32_t now = platform_clock_ms();
    port_idle(net_line, now + 2000);
    EXPECT_EQ(platform_clock_ms(), now + 2000);
}

// While no carrier stands, the line is read no faster than it could carry
// at its speed, however fast the server sends: what has been taken by each
// moment of the virtual clock stays within the line's time (and the
// allowance of one chunk it starts with), and keeps up with it. Once the
// carrier is up, the rest comes at once.
TEST_F(scripted_server, WithoutCarrierTheLineIsReadAtItsSpeed) {
    ASSERT_EQ(open_agreeing(), 1);
    port_set_speed(net_line, 2);  // 2400 bps: 240 bytes a second
    server_send(bytes(3000, 'x') + sb({107, 0x80}) + bytes(1000, 'y'));
    long taken = 0;
    while (platform_clock_ms() < 5000) {
        uint8_t block[4096];
        int n = port_take(net_line, block, (int)sizeof block);
        taken += n;
        if (n == 0) port_idle(net_line, 5000);
        ASSERT_LE(taken, 512 + platform_clock_ms() * 240 / 1000 + 1) << "at " << platform_clock_ms() << " ms";
        if (port_carrier(net_line)) break;
    }
    EXPECT_EQ(port_carrier(net_line), 0) << "the report lies behind 3000 bytes: 10 s of the line";
    EXPECT_GE(taken, 512 + (5000 - 200) * 240 / 1000) << "kept up with the line, within a few naps";
    // What a report behind the chatter frees is read at the socket's pace.
    while (port_carrier(net_line) == 0 && platform_clock_ms() < 20000) {
        uint8_t block[4096];
        taken += port_take(net_line, block, (int)sizeof block);
        port_idle(net_line, 20000);
    }
    // The report is taken in as soon as the data before it is: what the
    // ring still holds and what follows in the socket come at that moment.
    int32_t up_at = platform_clock_ms();
    for (int n = 1; n > 0;) {
        uint8_t block[4096];
        n = port_take(net_line, block, (int)sizeof block);
        taken += n;
    }
    EXPECT_EQ(taken, 4000);
    EXPECT_EQ(platform_clock_ms(), up_at);
}

// Data taken in by a carrier test after the caller last looked for data.
TEST_F(scripted_server, DataTakenInByACarrierTestEndsTheWaitAfterIt) {
    ASSERT_EQ(open_agreeing(), 1);
    ASSERT_EQ(port_rx_ready(net_line), 0);
    server_send({'k'});
    port_carrier(net_line);
    port_idle(net_line, 5000);
    EXPECT_EQ(platform_clock_ms(), 0);
    EXPECT_EQ(hex(read_all()), hex({'k'}));
}

// Nobody reads a full ring while the hang-up waits for the carrier to go:
// the wait neither turns round at once nor sleeps to its deadline.
TEST_F(scripted_server, AFullRingIsWaitedOnInShortNaps) {
    ASSERT_EQ(open_agreeing(), 1);
    server_send(sb({107, 0x80}) + bytes(6000, 'x'));
    port_carrier(net_line);
    port_idle(net_line, 30000);
    EXPECT_EQ(platform_clock_ms(), 0) << "the data is news";
    port_idle(net_line, 30000);
    EXPECT_EQ(platform_clock_ms(), 10);
}

TEST_F(scripted_server, ALostConnectionIsCarrierLostForGood) {
    ASSERT_EQ(open_agreeing(), 1);
    server_send(sb({107, 0x80}) + bytes{'o', 'k'});
    ASSERT_EQ(port_carrier(net_line), 1);
    ASSERT_TRUE(hang_up(peer));
    peer = -1;
    EXPECT_EQ(port_carrier(net_line), 0);
    EXPECT_EQ(hex(read_all()), hex({'o', 'k'})) << "what came before stays readable";
    // Nothing to wait on any more: the wait sleeps to its deadline.
    port_idle(net_line, 4000);
    EXPECT_EQ(platform_clock_ms(), 4000);
    port_write(net_line, 'x');
    port_dtr(net_line, 0);
    EXPECT_EQ(port_carrier(net_line), 0);
    EXPECT_EQ(port_rx_ready(net_line), 0);
}

TEST_F(scripted_server, CloseLeavesDtrAsItIsAndLetsTheServerReadEverything) {
    ASSERT_EQ(open_agreeing(), 1);
    port_dtr(net_line, 1);
    server_send({'u', 'n', 'r', 'e', 'a', 'd'});  // unread input must not reset the connection
    port_write(net_line, '!');
    virtual_peer_busy();  // the client waits for the server to end in its turn
    std::thread closer([] { port_close(net_line); });
    bytes got;
    uint8_t chunk[64];
    ssize_t n;
    while ((n = recv(peer, chunk, sizeof chunk, 0)) > 0) got.insert(got.end(), chunk, chunk + n);
    EXPECT_EQ(n, 0) << "an orderly end, not a reset";
    hang_up(peer);
    peer = -1;
    virtual_peer_idle();
    closer.join();
    EXPECT_EQ(hex(got), hex(sb({5, 8}) + bytes{'!'}));
}

TEST_F(scripted_server, WithoutBinaryCarriageReturnsFollowTheNvtRule) {
    ASSERT_EQ(open_with({IAC, DONT, 0, IAC, WONT, 0, IAC, DO, 44}), 1);
    client_sent();
    port_write(net_line, '\r');
    port_write(net_line, 'A');
    EXPECT_EQ(hex(client_sent()), hex({'\r', 0, 'A'}));
    server_send({'\r', 0, 'x', '\r', '\n'});
    EXPECT_EQ(hex(read_all()), hex({'\r', 'x', '\r', '\n'}));
}

}  // namespace
