// Dialing the access number, hanging up and the modem reset, on the test
// line: the modem commands with their times, DTR, the purges.
#include "call/dial.h"

#include <gtest/gtest.h>

#include <string>

#include "line/port.h"
#include "platform/clock.h"
#include "sim/world/sim.h"
#include "support/settings.h"
#include "tests/line_log.h"
#include "tests/sim_line/sim_line.h"

namespace {

struct dial : testing::Test {
    int opened_at = 0;  // the first event after the port's opening
    void SetUp() override {
        sim_line_reset();
        set_up_call();
        sim_line_open(0);
        opened_at = sim_line_event_count();
    }
    std::string unread() {
        std::string out;
        while (sim_dte_readable() > 0) out += (char)sim_dte_read();
        return out;
    }
    std::string line() { return trace({line_write, line_dtr, line_speed}, opened_at); }
};

// One attempt that gets no carrier, beginning at base.
std::string failed_attempt(int32_t base) {
    std::string out;
    const char dialled[] = "ATDT5551234\r";
    for (int i = 0; i < 12; i++) out += " " + std::to_string(base + 50 * (i + 1)) + ":" + describe_byte(dialled[i]);
    int32_t given_up = base + 600 + 60000;
    out += " " + std::to_string(given_up) + ":\\r " + std::to_string(given_up) + ":dtr0";
    out += " " + std::to_string(given_up + 2000) + ":dtr1 " + std::to_string(given_up + 2000) + ":\\r";
    return out;
}

TEST_F(dial, TenFullAttemptsWithoutCarrier) {
    sim_world_setup.never_carrier = 1;
    sim_line_idle_step(10);  // the waits look at the clock as often as on a real line
    EXPECT_EQ(dial_access(sim_line_port(), settings.access_number), 0);
    std::string expected = "0:dtr1 0:speed2";
    for (int attempt = 0; attempt < 10; attempt++) expected += failed_attempt(attempt * 62600);
    EXPECT_EQ(line(), expected);
    EXPECT_EQ(platform_clock_ms(), 10 * 62600);
    EXPECT_EQ(sim_line_count(line_read), 0);  // the modem's answers are never read
}

TEST_F(dial, ProgressLineForEveryAttempt) {
    for (int verbosity : {0, 1, -56}) {
        SetUp();
        sim_world_setup.never_carrier = 1;
        run_options.verbosity = (int8_t)verbosity;
        testing::internal::CaptureStdout();
        dial_access(sim_line_port(), settings.access_number);
        std::string expected;
        if (verbosity != 0)
            for (int attempt = 0; attempt < 10; attempt++)
                expected += "calling 5551234 (" + std::to_string(attempt) + ")\n";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << verbosity;
    }
}

// A carrier up before this run's dial could have been answered is a call
// that someone else left standing (a terminal program that kept DTR up):
// it is hung up first, as the hang-up does, and the dial goes out only once
// the carrier has gone. One that stays ends the dialing with DTR raised
// again and nothing more sent. The carrier can be there from the start, or
// be reported only while the dial is sent (here from the D of ATDT on).
TEST_F(dial, ACallAlreadyStandingIsHungUpBeforeTheDial) {
    struct standing_case {
        const char* name;
        int reported_late;
        int stays;
        int result;
        int attempts;
        const char* written;
        const char* line;  // the start of the line's trace
    } cases[] = {
        {"up from the start, hangs up", 0, 0, 1, 1, "ATDT5551234\r", "0:dtr0 50:dtr1 50:speed2 100:A 150:T"},
        {"up from the start, stays", 0, 1, 0, 0, "", "0:dtr0 30000:dtr1"},
        {"reported during the dial, hangs up", 1, 0, 1, 2, "ATDT5551234\rATDT5551234\r",
         "0:dtr1 0:speed2 50:A 100:T 150:D 200:T 250:5 300:5 350:5 400:1 450:2 500:3 550:4 600:\\r 600:dtr0 650:dtr1 "
         "700:A"},
        {"reported during the dial, stays", 1, 1, 0, 1, "ATDT5551234\r",
         "0:dtr1 0:speed2 50:A 100:T 150:D 200:T 250:5 300:5 350:5 400:1 450:2 500:3 550:4 600:\\r 600:dtr0 "
         "30600:dtr1"},
    };
    for (const standing_case& c : cases) {
        SetUp();
        sim_world_setup.carrier_stays_on_hangup = c.stays;
        sim_line_idle_step(10);
        sim_start_online(0);
        if (c.reported_late) sim_line_hide_carrier_until(sim_line_ops() + 6);
        EXPECT_EQ(dial_access(sim_line_port(), settings.access_number), c.result) << c.name;
        EXPECT_EQ(last_dial.attempts, c.attempts) << c.name;
        EXPECT_EQ(last_dial.ending, c.stays ? dial_call_stays : dial_carrier) << c.name;
        EXPECT_EQ(written(), c.written) << c.name;
        EXPECT_EQ(line().substr(0, std::string(c.line).size()), c.line) << c.name;
        if (c.stays) {
            EXPECT_EQ(line(), c.line) << c.name << ": nothing after DTR is raised again";
            EXPECT_EQ(sim_dtr(), 1) << c.name;
        } else {
            EXPECT_EQ(sim_stage(), sim_network_attention) << c.name << ": the network's own carrier";
        }
    }
}

TEST_F(dial, BytesThatCameWithTheCarrierAreKept) {
    sim_world_setup.byte_pacing = 0;
    EXPECT_EQ(dial_access(sim_line_port(), settings.access_number), 1);
    EXPECT_EQ(platform_clock_ms(), 600 + 2000);
    // The echo was purged at the first test; CONNECT came with the carrier.
    EXPECT_EQ(times_of(line_purge), std::vector<int32_t>({600}));
    EXPECT_EQ(unread(), "\r\nCONNECT 2400\r\n");
}

TEST_F(dial, EveryPassWithoutCarrierPurges) {
    // At 2400 bps the echoed CR comes at 605, and CONNECT's 16 bytes one by
    // one from 2533 on, so that the last of them comes with the carrier at
    // 2600: a pass at 2533 as the message starts, and one for every byte.
    EXPECT_EQ(dial_access(sim_line_port(), settings.access_number), 1);
    EXPECT_EQ(platform_clock_ms(), 2600);
    std::vector<int32_t> purges = times_of(line_purge);
    ASSERT_EQ(purges.size(), 3u + 15u);
    EXPECT_EQ(purges[0], 600);
    EXPECT_EQ(purges[1], 605);
    EXPECT_EQ(purges[2], 2533);
    EXPECT_EQ(purges[3], 2538);
    for (size_t i = 3; i < purges.size(); i++) EXPECT_LE(purges[i] - purges[i - 1], 5) << i;
    EXPECT_LT(purges.back(), 2600);
    EXPECT_EQ(unread(), "\n");
}

TEST_F(dial, HangUpWithCarrierHoldsDtrDownUntilTheCarrierDrops) {
    sim_start_online(0);
    hang_up(sim_line_port());
    EXPECT_EQ(line(), "0:dtr0 50:dtr1 50:speed2 100:A 150:T 200:Z 250:\\r");
    EXPECT_EQ(sim_carrier(), 0);
}

TEST_F(dial, HangUpGivesUpOnACarrierThatNeverDrops) {
    sim_world_setup.carrier_stays_on_hangup = 1;
    sim_start_online(0);
    sim_line_idle_step(10);  // the wait looks at the clock as often as a real line's
    hang_up(sim_line_port());
    EXPECT_EQ(line(), "0:dtr0 30000:dtr1 30000:speed2 30050:A 30100:T 30150:Z 30200:\\r");
    EXPECT_EQ(sim_carrier(), 1);
}

TEST_F(dial, HangUpWithoutCarrier) {
    run_options.verbosity = 9;
    run_options.command_echo = 1;
    testing::internal::CaptureStdout();
    hang_up(sim_line_port());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ".[5]ATZ.");
    EXPECT_EQ(line(), "50:\\r 550:dtr1 550:speed2 600:A 650:T 700:Z 750:\\r");
}

TEST_F(dial, EmptyInitStringSendsNothing) {
    settings.code_pool[settings.modem_init_at] = 0;
    settings.line_speed = 0;
    reset_modem(sim_line_port());
    EXPECT_EQ(line(), "0:dtr1 0:speed0");
    SetUp();
    settings.code_pool[settings.modem_init_at] = 0;
    hang_up(sim_line_port());
    EXPECT_EQ(line(), "50:\\r 550:dtr1 550:speed2");
}

}  // namespace

namespace {

// A device that goes away (an adapter pulled out, the network port's
// connection lost) can never give carrier: the dialing ends there.
TEST_F(dial, LostDeviceEndsTheDialingAtOnce) {
    sim_world_setup.never_carrier = 1;
    sim_line_idle_step(10);
    sim_line_fail_device(sim_line_ops() + 40);  // in the first carrier wait
    EXPECT_EQ(dial_access(sim_line_port(), settings.access_number), 0);
    std::string expected = "0:dtr1 0:speed2";
    const char dialled[] = "ATDT5551234\r";
    for (int i = 0; i < 12; i++) expected += " " + std::to_string(50 * (i + 1)) + ":" + describe_byte(dialled[i]);
    EXPECT_EQ(line(), expected);
    EXPECT_LT(platform_clock_ms(), 1000);
}

}  // namespace
