/*
 * Drives one network port, kept in net_line, the way a person at a terminal would: type, then read
 * until an expected text shows. open_net must have succeeded before the other functions are used,
 * since they pass net_line on unchecked.
 */
#include "tests/net/terminal_on_the_port.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "line/port_net.h"
#include "platform/clock.h"
#include "tests/net/call_by_hand.h"
#include "tests/shown.h"

port* net_line = nullptr;
char net_reason[256];

int open_net(const char* where) {
    net_line = net_open(where, net_reason, sizeof net_reason);
    return net_line != nullptr;
}

std::string read_as_a_terminal(const std::string& until, int ms) {
    std::string text;
    int32_t deadline = platform_clock_ms() + ms;
    while (text.find(until) == std::string::npos && platform_clock_ms() - deadline < 0) {
        if (port_rx_ready(net_line)) {
            // Takes one byte at a time, so whatever follows the awaited text stays in the port for
            // the next read.
            text.push_back((char)port_read(net_line));
        } else {
            port_idle(net_line, deadline);
        }
    }
    return text;
}

void type_on_the_port(const std::string& text) {
    for (char c : text) port_write(net_line, (uint8_t)c);
}

int wait_for_carrier(int up, int ms) {
    int32_t deadline = platform_clock_ms() + ms;
    while ((port_carrier(net_line) != 0) != (up != 0) && platform_clock_ms() - deadline < 0)
        port_idle(net_line, deadline);
    return port_carrier(net_line);
}

void call_by_hand(const char* last) {
    port_dtr(net_line, 1);
    for (size_t i = 0; i < call_by_hand_step_count; i++) {
        const char* typed = call_by_hand_steps[i][0];
        // The last step waits for the caller's text in place of its own.
        const char* awaited = i + 1 < call_by_hand_step_count ? call_by_hand_steps[i][1] : last;
        type_on_the_port(typed);
        std::string got = read_as_a_terminal(awaited);
        // A failed assertion leaves only this function; the calling test goes on unless it checks
        // for the failure.
        ASSERT_NE(got.find(awaited), std::string::npos) << "after " << shown(typed) << ": " << shown(got);
    }
}
