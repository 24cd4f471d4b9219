#include "support/clock.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/signals.h"
#include "support/signals.h"
#include "tests/virtual/virtual_clock.h"

namespace {

struct clock_fixture : testing::Test {
    void SetUp() override {
        virtual_clock_reset();
        reset_signals();
    }
    void TearDown() override { reset_signals(); }
};

TEST_F(clock_fixture, delay_waits_ten_milliseconds_per_count) {
    const struct {
        int16_t count;
        int32_t ends_at;
    } cases[] = {{0, 0}, {-1, 0}, {-32768, 0}, {1, 10}, {5, 50}, {50, 500}, {100, 1000}, {32767, 327670}};
    for (auto c : cases) {
        virtual_clock_reset();
        delay_cs(c.count);
        EXPECT_EQ(clock_ms(), c.ends_at) << c.count;
    }
}

TEST_F(clock_fixture, elapsed_seconds_truncate) {
    virtual_clock_advance_to(1000);
    int32_t start = clock_ms();
    const struct {
        int32_t at;
        int32_t seconds;
    } cases[] = {{1000, 0}, {1999, 0}, {2000, 1}, {2999, 1}, {3000, 2}, {61000, 60}};
    for (auto c : cases) {
        virtual_clock_advance_to(c.at);
        EXPECT_EQ(elapsed_s(start), c.seconds) << c.at;
        EXPECT_EQ(elapsed_ms(start), c.at - 1000);
    }
}

TEST_F(clock_fixture, the_mark_counts_whole_seconds) {
    virtual_clock_advance_to(500);
    mark_time();
    virtual_clock_advance_to(30499);
    EXPECT_EQ(seconds_since_mark(), 29);
    virtual_clock_advance_to(30500);
    EXPECT_EQ(seconds_since_mark(), 30);
}

TEST_F(clock_fixture, elapsed_time_wraps_in_32_bits) {
    virtual_clock_advance_to(INT32_MAX - 5);
    int32_t start = clock_ms();
    delay_cs(1);  // ends past the wrap of the signed count
    EXPECT_EQ(elapsed_ms(start), 10);
}

TEST_F(clock_fixture, a_signal_cuts_a_delay_short) {
    catch_run_signals();
    raise(SIGINT);
    delay_cs(100);
    EXPECT_EQ(clock_ms(), 0);
    EXPECT_EQ(first_signal(), SIGINT);
    tolerate_signals(1);
    delay_cs(100);  // the first signal is tolerated while hanging up
    EXPECT_EQ(clock_ms(), 1000);
    signal(SIGINT, SIG_DFL);
}

}  // namespace
