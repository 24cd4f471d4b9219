// The RFC 2217 client against servers written by others: python3-serial's
// PortManager over a port whose carrier follows DTR, and ser2net serving a
// pty. Each skips when its server is not installed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "line/port_net.h"
#include "platform/clock.h"
#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/run_program.h"

namespace {

// The network port under test, and why its last open failed.
port* net_line = nullptr;
char net_reason[256];

int open_net(const char* where) {
    net_line = net_open(where, net_reason, sizeof net_reason);
    return net_line != nullptr;
}

const char python[] = "/usr/bin/python3";

bool python_serial_installed() {
    std::string dir = make_temp_dir();
    program_result r = run_program({python, "-c", "import serial.rfc2217"}, dir);
    remove_tree(dir);
    return r.status == 0;
}

// These servers run in real time beside a busy machine: each wait below ends
// as soon as what it waits for has come, and gives up only after a time no
// working server takes.
const int32_t patience_ms = 10000;

// Waits on the client until the carrier is as asked.
int carrier_becomes(int wanted) {
    int32_t deadline = platform_clock_ms() + patience_ms;
    while (port_carrier(net_line) != wanted && platform_clock_ms() - deadline < 0) port_idle(net_line, deadline);
    return port_carrier(net_line) == wanted;
}

// Reads what the port receives until count bytes have come.
std::string receive(size_t count) {
    std::string got;
    int32_t deadline = platform_clock_ms() + patience_ms;
    while (got.size() < count && platform_clock_ms() - deadline < 0) {
        if (port_rx_ready(net_line)) {
            got.push_back((char)port_read(net_line));
        } else {
            port_idle(net_line, deadline);
        }
    }
    return got;
}

// The server's log with the data of consecutive reads on one line: how the
// client's bytes were cut into segments on the way is not the client's doing.
std::string data_joined(const std::string& log) {
    std::string joined;
    bool after_data = false;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 1;
        bool data = line.rfind("data ", 0) == 0;
        if (data && after_data) {
            joined.pop_back();
            joined += line.substr(4);  // " 54 ff 0d"
        } else {
            joined += line;
        }
        joined += '\n';
        after_data = data;
    }
    return joined;
}

TEST(Interoperation, PythonSerialPortManager) {
    if (!python_serial_installed()) GTEST_SKIP() << "python3-serial is not installed";
    child_process server;
    start_child(server, {python, HOPLINE_SOURCE_DIR "/tests/net/pyserial_peer.py"});
    ASSERT_TRUE(wait_for_output(server, "\n")) << server.seen;
    int port = std::atoi(server.seen.c_str() + std::string("listening ").size());
    std::string where = "127.0.0.1:" + std::to_string(port);

    ASSERT_EQ(open_net(where.c_str()), 1) << net_reason;
    port_set_speed(net_line, 2);
    // The server reports the lines as soon as the client takes up
    // COM-PORT-OPTION, ahead of any data: once a byte's echo is back, that
    // report has been read.
    port_write(net_line, '~');
    EXPECT_EQ(receive(1), "~");
    EXPECT_EQ(port_carrier(net_line), 0) << "the first report: no carrier while DTR is down";
    port_dtr(net_line, 1);
    EXPECT_TRUE(carrier_becomes(1)) << "carrier follows DTR on this port";
    for (char c : std::string("AT\xff\r")) port_write(net_line, (uint8_t)c);
    EXPECT_EQ(receive(4), std::string("AT\xff\r")) << "the port echoes, IAC and all";
    port_break(net_line, 1);
    port_break(net_line, 0);
    port_purge(net_line);
    port_dtr(net_line, 0);
    EXPECT_TRUE(carrier_becomes(0)) << "the fall is reported too";
    if (net_line != nullptr) port_close(net_line);

    ASSERT_TRUE(wait_for_output(server, "closed\n")) << server.seen;
    const char* expected[] = {"modemstate 00\n", "baud 2400\n", "data 7e\n",     "dtr 1\n", "data 41 54 ff 0d\n",
                              "break 1\n",       "break 0\n",   "purge input\n", "dtr 0\n", "closed\n"};
    std::string log = data_joined(server.seen);
    size_t at = 0;
    for (const char* line : expected) {
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in order, in:\n" << log;
        if (found != std::string::npos) at = found;
    }
}

// What the pty's other end reads, until count bytes have come.
std::string pty_reads(int master, size_t count) {
    std::string got;
    int32_t deadline = platform_clock_ms() + patience_ms;
    while (got.size() < count) {
        int32_t left = deadline - platform_clock_ms();
        if (left <= 0) break;
        pollfd entry = {master, POLLIN, 0};
        if (poll(&entry, 1, left) <= 0) continue;
        char chunk[256];
        ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, (size_t)n);
    }
    return got;
}

TEST(Interoperation, Ser2netServingAPty) {
    if (access("/usr/sbin/ser2net", X_OK) != 0) GTEST_SKIP() << "ser2net is not installed";
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string device = ptsname(master);
    int slave = open(device.c_str(), O_RDWR | O_NOCTTY);  // keeps the pty up between ser2net's opens
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    // Port 0: ser2net binds a free port itself, found from its sockets.
    std::string dir = make_temp_dir();
    write_file(dir + "/ser2net.yaml",
               "connection: &line\n  accepter: telnet(rfc2217),tcp,127.0.0.1,0\n"
               "  connector: serialdev," +
                   device + ",9600n81,local\n");
    child_process server;
    start_child(server, {"/usr/sbin/ser2net", "-n", "-u", "-c", dir + "/ser2net.yaml", "-P", dir + "/ser2net.pid"});
    int port = child_listening_port(server);
    ASSERT_NE(port, 0) << "ser2net listens";
    std::string where = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(open_net(where.c_str()), 1) << net_reason;

    port_dtr(net_line, 1);  // no modem lines on a pty: ser2net never answers this
    port_set_speed(net_line, 2);
    int32_t deadline = platform_clock_ms() + patience_ms;
    termios seen;
    do {
        port_idle(net_line, platform_clock_ms() + 20);
        tcgetattr(master, &seen);
    } while (cfgetospeed(&seen) != B2400 && platform_clock_ms() - deadline < 0);
    EXPECT_EQ(cfgetospeed(&seen), (speed_t)B2400) << "the pty runs at the speed asked for";
    EXPECT_EQ(seen.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(seen.c_cflag & (PARENB | CSTOPB), (tcflag_t)0);

    for (char c : std::string("ATZ\xff\r")) port_write(net_line, (uint8_t)c);
    EXPECT_EQ(pty_reads(master, 5), std::string("ATZ\xff\r"));
    port_break(net_line, 1);  // answered with the wrong code by this server; nothing waits on it
    port_break(net_line, 0);
    const std::string answer = "\r\nOK\xff\r\n";
    ASSERT_EQ(write(master, answer.data(), answer.size()), (ssize_t)answer.size());
    EXPECT_EQ(receive(answer.size()), answer);
    if (net_line != nullptr) port_close(net_line);

    stop_child(server);
    close(slave);
    close(master);
    remove_tree(dir);
}

}  // namespace
