// The host's wait on a descriptor against the millisecond clock: what ends
// it and that a timed-out wait never ends before its deadline. How late it
// ends is a figure of the benchmark, not a test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "platform/clock.h"
#include "platform/host/clock_host.h"
#include "platform/socket_wait.h"

namespace {

struct socket_pair : testing::Test {
    int ends[2] = {-1, -1};
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    void TearDown() override {
        close(ends[0]);
        close(ends[1]);
    }
};

void on_alarm(int) {}

TEST_F(socket_pair, a_quiet_wait_ends_no_sooner_than_its_deadline) {
    // Short waits in one piece, and waits long enough to be split in two.
    for (int32_t length : {0, 1, 5, 15, 60, 250}) {
        int32_t deadline = platform_clock_ms() + length;
        EXPECT_EQ(platform_wait_socket(ends[0], 0, deadline), 0) << length;
        EXPECT_GE(platform_clock_ms() - deadline, 0) << length;
    }
}

TEST_F(socket_pair, a_deadline_already_past_only_looks) {
    int32_t deadline = platform_clock_ms() - 5;
    EXPECT_EQ(platform_wait_socket(ends[0], 0, deadline), 0);
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    EXPECT_EQ(platform_wait_socket(ends[0], 0, deadline), 1);
}

TEST_F(socket_pair, bytes_end_the_wait_whenever_they_come) {
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    EXPECT_EQ(platform_wait_socket(ends[0], 0, platform_clock_ms() + 60000), 1);
    char byte;
    ASSERT_EQ(read(ends[0], &byte, 1), 1);

    // Into the long first piece of a long wait.
    std::thread writer([this] {
        usleep(50 * 1000);
        EXPECT_EQ(write(ends[1], "y", 1), 1);
    });
    EXPECT_EQ(platform_wait_socket(ends[0], 0, platform_clock_ms() + 60000), 1);
    writer.join();
}

TEST_F(socket_pair, room_to_write_ends_a_wait_for_writing) {
    EXPECT_EQ(platform_wait_socket(ends[0], 1, platform_clock_ms() + 60000), 1);
}

TEST_F(socket_pair, a_signal_ends_the_wait) {
    struct sigaction action = {}, saved;
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &saved);
    itimerval in_a_while = {{0, 0}, {0, 30 * 1000}};
    setitimer(ITIMER_REAL, &in_a_while, nullptr);
    EXPECT_EQ(platform_wait_socket(ends[0], 0, platform_clock_ms() + 60000), -1);
    sigaction(SIGALRM, &saved, nullptr);
}

TEST(host_clock, time_until_a_moment_counts_down_to_zero) {
    timespec past = host_time_until(platform_clock_ms() - 1);
    EXPECT_EQ(past.tv_sec, 0);
    EXPECT_EQ(past.tv_nsec, 0);
    // At most 100 ms: the clock may be part-way into its millisecond.
    int32_t now = platform_clock_ms();
    timespec left = host_time_until(now + 100);
    int64_t ns = (int64_t)left.tv_sec * 1000000000 + left.tv_nsec;
    EXPECT_LE(ns, 100 * 1000000);
    EXPECT_GT(ns, 0);
}

}  // namespace
