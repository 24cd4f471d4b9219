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
    port_open(1);
    port_set_speed(2);
    virtual_clock_advance_to(10);
    port_write('A');
    port_break(1);
    virtual_clock_advance_to(510);
    port_break(0);
    port_purge();
    port_dtr(0);
    port_close();
    EXPECT_EQ(trace({line_open, line_close, line_write, line_read, line_dtr, line_break, line_speed, line_purge}),
              "0:open1 0:speed2 10:A 10:break1 510:break0 510:purge 510:dtr0 510:close");
    EXPECT_EQ(sim_line_count(line_break), 2);
    EXPECT_EQ(sim_line_ops(), 8);
    EXPECT_EQ(sim_world.breaks, 1);
}

TEST_F(test_line, OpeningRaisesDtrAndWritesTakeNoTime) {
    port_open(0);
    EXPECT_EQ(sim_dtr(), 1);
    for (char c : std::string("AT\r")) port_write((uint8_t)c);
    EXPECT_EQ(platform_clock_ms(), 0);
    EXPECT_EQ(sim_stage(), sim_idle);
}

TEST_F(test_line, IdleGoesToTheDeadlineOrTheWorldsNextEvent) {
    sim_world_setup.byte_pacing = 0;
    sim_start_online(0);
    sim_far_end_send("x", 1, 300);
    port_idle(1000);
    EXPECT_EQ(platform_clock_ms(), 300);
    EXPECT_EQ(port_rx_ready(), 1);
    EXPECT_EQ(port_read(), 'x');
    port_idle(1000);
    EXPECT_EQ(platform_clock_ms(), 1000);
    port_idle(500);  // a deadline passed already: no time passes
    EXPECT_EQ(platform_clock_ms(), 1000);
    EXPECT_EQ(trace({line_read}), "300:rx");
}

TEST_F(test_line, IdleStepLimitsEachWait) {
    sim_line_idle_step(10);
    port_idle(1000);
    EXPECT_EQ(platform_clock_ms(), 10);
    port_idle(15);
    EXPECT_EQ(platform_clock_ms(), 15);
}

TEST_F(test_line, ReadWaitsForTheNextByte) {
    sim_world_setup.byte_pacing = 0;
    sim_start_online(0);
    sim_far_end_send("y", 1, 700);
    EXPECT_EQ(port_read(), 'y');
    EXPECT_EQ(platform_clock_ms(), 700);
}

TEST_F(test_line, IdleReturnsAtOnceOnceWaitsAreCutShort) {
    note_signal(SIGINT);
    port_idle(1000);
    EXPECT_EQ(platform_clock_ms(), 0);
}

TEST_F(test_line, ResetStartsAFreshProgram) {
    port_open(0);
    settings.line_speed = 2;
    run_options.stage = 4;
    note_signal(SIGTERM);
    modem_out('~');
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
    EXPECT_EQ(port_open(0), 1);
    modem_out('a');  // no colour escape left over
    EXPECT_EQ(written(), "a");
}

TEST_F(test_line, OpenCanBeMadeToFail) {
    sim_line_fail_open(" (simulated line: busy)");
    EXPECT_EQ(port_open(0), 0);
    EXPECT_STREQ(port_failure(), " (simulated line: busy)");
    EXPECT_EQ(sim_dtr(), 0);
    sim_line_fail_open(nullptr);
    EXPECT_EQ(port_open(0), 1);
    EXPECT_STREQ(port_failure(), "");
}

TEST_F(test_line, CarrierCanBeForcedFromAnOperationOn) {
    sim_start_online(0);
    sim_line_force_carrier(3, 0);
    EXPECT_EQ(port_carrier(), 1);  // operation 1
    EXPECT_EQ(port_carrier(), 1);  // operation 2
    EXPECT_EQ(port_carrier(), 0);
    EXPECT_EQ(sim_carrier(), 1);  // the world still has its call
    sim_line_force_carrier(0, 0);
    EXPECT_EQ(port_carrier(), 1);
}

TEST_F(test_line, SignalsAtAnOperationOrATime) {
    catch_run_signals();
    sim_line_signal_at_op(2, SIGHUP);
    port_carrier();
    EXPECT_EQ(first_signal(), 0);
    port_carrier();
    EXPECT_EQ(first_signal(), SIGHUP);

    sim_line_reset();
    sim_line_signal_at_ms(2500, SIGTERM);
    port_idle(10000);  // the wait stops when the signal comes
    EXPECT_EQ(platform_clock_ms(), 2500);
    EXPECT_EQ(first_signal(), SIGTERM);
}

TEST_F(test_line, AWaitLoopThatLetsNoTimePassIsReported) {
    EXPECT_DEATH(
        {
            for (;;) port_idle(0);
        },
        "a wait loop lets no time pass at 0 ms");
}

}  // namespace
