// The character layer on the test line: what goes on the line and when, and
// what the echo shows.
#include "line/modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/port.h"
#include "platform/clock.h"
#include "sim/world/sim.h"
#include "support/settings.h"
#include "tests/line_log.h"
#include "tests/sim_line/sim_line.h"
#include "tests/virtual/virtual_clock.h"

namespace {

struct modem_layer : testing::Test {
    void SetUp() override {
        sim_line_reset();
        set_up_call();
    }
    std::string sent() { return written(); }
};

struct tilde_case {
    const char* name;
    std::vector<std::vector<uint16_t>> texts;  // handed to modem_out one text after the other
    std::string line;
};

TEST_F(modem_layer, TildeBeginsAColourEscapeThatOutlivesItsText) {
    const tilde_case cases[] = {
        {"a~b sends only a", {{'a', '~', 'b'}}, "a"},
        {"a~~b sends a tilde", {{'a', '~', '~', 'b'}}, "a~b"},
        {"382 outside an escape is a plain tilde", {{382, 'x'}}, "~x"},
        {"126 begins an escape", {{126, 'x', 'y'}}, "y"},
        {"382 while pending selects a colour", {{'~', 382, 'x'}}, "x"},
        {"the escape goes on into the next text", {{'a', '~'}, {'x', 'y'}}, "ay"},
        {"a text ending in a tilde loses its carriage return", {{'a', 'b', '~', 13}, {'c'}}, "abc"},
    };
    for (const tilde_case& c : cases) {
        SetUp();
        for (const std::vector<uint16_t>& text : c.texts)
            for (uint16_t value : text) modem_out(sim_line_port(), value);
        EXPECT_EQ(sent(), c.line) << c.name;
    }
}

TEST_F(modem_layer, SelectorPicksTheColourEntry) {
    struct selector_case {
        uint16_t selector;
        int entry;
    } cases[] = {
        {'p', 0}, {'P', 8},  {'b', 1}, {'B', 9},  {'g', 2}, {'G', 10}, {'c', 3}, {'C', 11},
        {'r', 4}, {'R', 12}, {'v', 5}, {'V', 13}, {'y', 6}, {'Y', 14}, {'x', 7}, {'X', 15},
        {'a', 7}, {'Z', 15}, {'1', 7}, {' ', 7},  {13, 7},  {0xC1, 7}, {382, 7}, {'P' + 256, 7},
    };
    for (const selector_case& c : cases) {
        SetUp();
        for (int i = 0; i < colour_entries; i++) std::snprintf(settings.colour_strings[i], colour_capacity, "<%d>", i);
        modem_out(sim_line_port(), '~');
        modem_out(sim_line_port(), c.selector);
        EXPECT_EQ(sent(), "<" + std::to_string(c.entry) + ">") << "selector " << c.selector;
    }
}

TEST_F(modem_layer, ColourStringsGoOutWithoutTildeHandling) {
    std::strcpy(settings.colour_strings[7], "~z");
    modem_out(sim_line_port(), '~');
    modem_out(sim_line_port(), 'x');
    modem_out(sim_line_port(), 'q');
    EXPECT_EQ(sent(), "~zq");
}

struct command_case {
    const char* text;
    const char* line;  // the bytes written with their times
    const char* echo;  // standard output with the echo on
    int32_t ends;      // when modem_command returns
};

TEST_F(modem_layer, ModemCommandPausesEchoesAndPacesEveryCharacter) {
    const command_case cases[] = {
        {"ATDT%10%", "50:A 100:T 150:D 200:T", "ATDT[10]", 1200},
        {"%5X", "550:X", "[5]X", 550},
        {"%05%", "", "[5]", 500},
        {"%5", "", "[5]", 500},
        {"%0%x", "50:x", "[0]x", 50},
        {"50%", "50:5 100:0 150:%", "50%", 150},
        {"%%", "50:%", "%", 50},
        {"a%b", "50:a 100:b", "ab", 100},
        {"\r%5%", "50:\\r", ".[5]", 550},
        {"%\xB5", "50:\\xB5", ".", 50},
        {"a~b", "50:a", "a~b", 150},
        {"a~~b", "50:a 150:~ 200:b", "a~~b", 200},
        {"%12345%", "", "[12345]", 1234500},
        {"", "", "", 0},
    };
    for (const command_case& c : cases) {
        SetUp();
        run_options.command_echo = 1;
        testing::internal::CaptureStdout();
        modem_command(sim_line_port(), c.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.echo) << c.text;
        EXPECT_EQ(trace({line_write}), c.line) << c.text;
        EXPECT_EQ(platform_clock_ms(), c.ends) << c.text;
    }
}

TEST_F(modem_layer, NoEchoWithoutTheEchoFlag) {
    run_options.verbosity = 5;  // the flag goes with a verbosity above 5 only
    testing::internal::CaptureStdout();
    modem_command(sim_line_port(), "ATDT%10%5551234\r");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sent(), "ATDT5551234\r");
    EXPECT_EQ(platform_clock_ms(), 1000 + 12 * 50);
}

TEST_F(modem_layer, ReceiveWithATimeLimit) {
    struct receive_case {
        const char* name;
        int online;           // carrier up
        const char* far_end;  // sent by the far end at far_end_ms
        int32_t far_end_ms;
        int32_t carrier_lost_at;  // network byte after which the carrier falls
        int32_t call_at;          // recv_timed begins
        int16_t seconds;
        int result;
        int32_t returns_at;
    } cases[] = {
        {"silence with carrier: -1 when the time is up", 1, "", 0, 0, 0, 5, -1, 5000},
        {"a byte in time", 1, "x", 3000, 0, 0, 5, 'x', 3000},
        {"a byte in the last millisecond", 1, "x", 4999, 0, 0, 5, 'x', 4999},
        {"a byte at the limit itself", 1, "x", 5000, 0, 0, 5, 'x', 5000},
        {"a byte one millisecond late", 1, "x", 5001, 0, 0, 5, -1, 5000},
        {"no carrier and nothing waiting: at once", 0, "", 0, 0, 100, 5, -1, 100},
        {"a waiting byte although the carrier has dropped", 1, "x", 50, 1, 100, 5, 'x', 100},
        {"a waiting byte although no time is given", 1, "x", 50, 0, 100, 0, 'x', 100},
        {"no time and nothing waiting: at once", 1, "", 0, 0, 100, 0, -1, 100},
        {"a negative time: at once", 1, "", 0, 0, 100, -3, -1, 100},
        {"the byte, not the time, when 0xFF arrives", 1, "\xFF", 10, 0, 0, 5, 0xFF, 10},
    };
    for (const receive_case& c : cases) {
        SetUp();
        sim_world_setup.byte_pacing = 0;
        sim_world_setup.carrier_lost_at_byte = c.carrier_lost_at;
        sim_line_idle_step(1);  // every millisecond looked at
        if (c.online) sim_start_online(0);
        if (c.far_end[0] != 0) sim_far_end_send(c.far_end, 1, c.far_end_ms);
        virtual_clock_advance_to(c.call_at);
        EXPECT_EQ(recv_timed(sim_line_port(), c.seconds), c.result) << c.name;
        EXPECT_EQ(platform_clock_ms(), c.returns_at) << c.name;
    }
}

TEST_F(modem_layer, ReceiveEndsWhenTheCarrierFalls) {
    sim_start_online(0);
    port_dtr(sim_line_port(), 0);  // the modem drops the call 50 ms later, then says NO CARRIER
    EXPECT_EQ(recv_timed(sim_line_port(), 5), -1);
    EXPECT_EQ(platform_clock_ms(), 50);
    EXPECT_EQ(sim_carrier(), 0);
    virtual_clock_advance_to(200);
    EXPECT_EQ(recv_timed(sim_line_port(), 5), '\r');
}

}  // namespace
