#include "tests/net/terminal_on_the_port.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "line/port_net.h"
#include "platform/clock.h"
#include "tests/shown.h"

std::string read_as_a_terminal(const std::string& until, int ms) {
    std::string text;
    int32_t deadline = platform_clock_ms() + ms;
    while (text.find(until) == std::string::npos && platform_clock_ms() - deadline < 0) {
        if (net_rx_ready()) {
            text.push_back((char)net_read());
        } else {
            net_idle(deadline);
        }
    }
    return text;
}

void type_on_the_port(const std::string& text) {
    for (char c : text) net_write((uint8_t)c);
}

int wait_for_carrier(int up, int ms) {
    int32_t deadline = platform_clock_ms() + ms;
    while ((net_carrier() != 0) != (up != 0) && platform_clock_ms() - deadline < 0) net_idle(deadline);
    return net_carrier();
}

void call_by_hand(const char* last) {
    net_dtr(1);
    const char* const exchange[][2] = {
        {"ATDT5551234\r", "CONNECT 2400\r\n"},
        {"@\r", "TERMINAL="},
        {"\r", "@"},
        {"C D/GAATL/24,guest,secret\r", "CONNECTED\r\n"},
        {"ATZ I\r", "OK\r\n"},
        {"\x05\r", "READY\r\n*"},
        {"D5550123\r", last},
    };
    for (const auto& step : exchange) {
        type_on_the_port(step[0]);
        std::string got = read_as_a_terminal(step[1]);
        ASSERT_NE(got.find(step[1]), std::string::npos) << "after " << shown(step[0]) << ": " << shown(got);
    }
}
