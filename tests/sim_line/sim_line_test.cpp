// The test line itself: its clock, its log, and its faults.
#include "tests/sim_line/sim_line.h"

#include <gtest/gtest.h>

#include <csignal>

#include "line/modem.h"
#include "line/port.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "sim/world/sim.h"
#include "sim/world/world.h"
#include "support/settings.h"
#include "support/signals.h"
#include "tests/line_log.h"
#include "tests/virtual/virtual_clock.h"

namespace {

struct test_line : testing::Test {
    void SetUp() override { sim_line_reset(); }
};

TEST_F(test_line, LogsEveryOperationWithItsTime) {
    sim_line_open(1);
    port_set_speed(sim_line_port(), 2);
    virtual_clock_advance_to(10);
    port_write(sim_line_port(), 'A');
    port_break(sim_line_port(), 1);
    virtual_clock_advance_to(510);
    port_break(sim_line_port(), 0);
    port_purge(sim_line_port());
    port_dtr(sim_line_port(), 0);
    port_close(sim_line_port());
    EXPECT_EQ(trace({line_open, line_close, line_write, line_read, line_dtr, line_break, line_speed, line_purge}),
              "0:open1 0:speed2 10:A 10:break1 510:break0 510:purge 510:dtr0 510:close");
    EXPECT_EQ(sim_line_count(line_break), 2);
    EXPECT_EQ(sim_line_ops(), 8);
    EXPECT_EQ(sim_world.breaks, 1);
}

TEST_F(test_line, OpeningRaisesDtrAndWritesTakeNoTime) {
    sim_line_open(0);
    EXPECT_EQ(sim_dtr(), 1);
    for (char c : std::string("AT\r")) port_write(sim_line_port(), (uint8_t)c);
    EXPECT_EQ(platform_clock_ms(), 0);
    EXPECT_EQ(sim_stage(), sim_idle);
}

TEST_F(test_line, IdleGoesToTheDeadlineOrTheWorldsNextEvent) {
    sim_world_setup.byte_pacing = 0;
    sim_start_online(0);
    sim_far_end_send("x", 1, 300);
    port_idle(sim_line_port(), 1000);
    EXPECT_EQ(platform_clock_ms(), 300);
    EXPECT_EQ(port_rx_ready(sim_line_port()), 1);
    EXPECT_EQ(port_read(sim_line_port()), 'x');
    port_idle(sim_line_port(), 1000);
    EXPECT_EQ(platform_clock_ms(), 1000);
    port_idle(sim_line_port(), 500);  // a deadline passed already: no time passes
    EXPECT_EQ(platform_clock_ms(), 1000);
    EXPECT_EQ(trace({line_read}), "300:rx");
}

TEST_F(test_line, IdleStepLimitsEachWait) {
    sim_line_idle_step(10);
    port_idle(sim_line_port(), 1000);
    EXPECT_EQ(platform_clock_ms(), 10);
    port_idle(sim_line_port(), 15);
    EXPECT_EQ(platform_clock_ms(), 15);
}

// A read takes what has come and never waits; the idle waits for the next
// byte.
TEST_F(test_line, ReadTakesWhatHasComeAndTheIdleWaitsForTheNextByte) {
    sim_world_setup.byte_pacing = 0;
    sim_start_online(0);
    sim_far_end_send("y", 1, 700);
    sim_far_end_send("zw", 2, 900);
    EXPECT_EQ(port_read(sim_line_port()), -1);
    EXPECT_EQ(platform_clock_ms(), 0);
    port_idle(sim_line_port(), 5000);
    EXPECT_EQ(platform_clock_ms(), 700);
    EXPECT_EQ(port_read(sim_line_port()), 'y');
    port_idle(sim_line_port(), 5000);
    uint8_t block[8];
    EXPECT_EQ(port_take(sim_line_port(), block, sizeof block), 2);
    EXPECT_EQ(std::string((const char*)block, 2), "zw");
    EXPECT_EQ(trace({line_read}), "700:ry 900:rz 900:rw");
}

TEST_F(test_line, IdleReturnsAtOnceOnceWaitsAreCutShort) {
    note_signal(SIGINT);
    port_idle(sim_line_port(), 1000);
    EXPECT_EQ(platform_clock_ms(), 0);
}

TEST_F(test_line, ResetStartsAFreshProgram) {
    sim_line_open(0);
    settings.line_speed = 2;
    run_options.stage = 4;
    note_signal(SIGTERM);
    modem_out(sim_line_port(), '~');
    sim_line_fail_open("x");
    virtual_clock_advance_to(5000);
    sim_line_reset();
    EXPECT_EQ(sim_line_event_count(), 0);
    EXPECT_EQ(sim_line_ops(), 0);
    EXPECT_EQ(platform_clock_ms(), 0);
    EXPECT_EQ(settings.line_speed, 0);
    EXPECT_EQ(run_options.stage, 0);
    EXPECT_EQ(first_signal(), 0);
    EXPECT_EQ(sim_dtr(), 0);
    EXPECT_EQ(sim_line_open(0), sim_line_port());
    modem_out(sim_line_port(), 'a');  // no colour escape left over
    EXPECT_EQ(written(), "a");
}

TEST_F(test_line, OpenCanBeMadeToFail) {
    sim_line_fail_open(" (simulated line: busy)");
    char reason[64] = "x";
    EXPECT_EQ(port_open(port_options{nullptr, 0, -1, 0, 1}, reason, sizeof reason), nullptr);
    EXPECT_STREQ(reason, " (simulated line: busy)");
    EXPECT_EQ(sim_dtr(), 0);
    sim_line_fail_open(nullptr);
    EXPECT_EQ(port_open(port_options{nullptr, 0, -1, 0, 1}, reason, sizeof reason), sim_line_port());
    EXPECT_STREQ(reason, "");
}

TEST_F(test_line, CarrierCanBeForcedFromAnOperationOn) {
    sim_start_online(0);
    sim_line_force_carrier(3, 0);
    EXPECT_EQ(port_carrier(sim_line_port()), 1);  // operation 1
    EXPECT_EQ(port_carrier(sim_line_port()), 1);  // operation 2
    EXPECT_EQ(port_carrier(sim_line_port()), 0);
    EXPECT_EQ(sim_carrier(), 1);  // the world still has its call
    sim_line_force_carrier(0, 0);
    EXPECT_EQ(port_carrier(sim_line_port()), 1);
}

TEST_F(test_line, SignalsAtAnOperationOrATime) {
    catch_run_signals();
    sim_line_signal_at_op(2, SIGHUP);
    port_carrier(sim_line_port());
    EXPECT_EQ(first_signal(), 0);
    port_carrier(sim_line_port());
    EXPECT_EQ(first_signal(), SIGHUP);

    sim_line_reset();
    sim_line_signal_at_ms(2500, SIGTERM);
    port_idle(sim_line_port(), 10000);  // the wait stops when the signal comes
    EXPECT_EQ(platform_clock_ms(), 2500);
    EXPECT_EQ(first_signal(), SIGTERM);
}

TEST_F(test_line, AWaitLoopThatLetsNoTimePassIsReported) {
    EXPECT_DEATH(
        {
            for (;;) port_idle(sim_line_port(), 0);
        },
        "a wait loop lets no time pass at 0 ms");
}

}  // namespace
