// The host's wait on a descriptor against the millisecond clock: what ends
// it and that a timed-out wait never ends before its deadline. How late it
// ends is a figure of the benchmark, not a test.
#include "platform/host/wait_host.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/socket_wait.h"
#include "support/signals.h"

namespace {

struct socket_pair : testing::Test {
    int ends[2] = {-1, -1};
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    void TearDown() override {
        close(ends[0]);
        close(ends[1]);
    }
};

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

// The tty's wait: the line, or an event another thread signals.
TEST_F(socket_pair, an_event_from_another_thread_ends_the_wait_on_a_line) {
    int event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(event, 0);
    pollfd both[2] = {{ends[0], POLLIN, 0}, {event, POLLIN, 0}};
    int32_t deadline = platform_clock_ms() + 20;
    EXPECT_EQ(platform_wait_fds(both, 2, deadline), 0);
    EXPECT_GE(platform_clock_ms() - deadline, 0);

    std::thread signaller([event] {
        usleep(50 * 1000);
        uint64_t one = 1;
        EXPECT_EQ(write(event, &one, sizeof one), (ssize_t)sizeof one);
    });
    EXPECT_EQ(platform_wait_fds(both, 2, platform_clock_ms() + 60000), 1);
    EXPECT_EQ(both[0].revents, 0);
    EXPECT_NE(both[1].revents, 0);
    signaller.join();

    // A byte on the line is told apart from the event, even with both there.
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    EXPECT_EQ(platform_wait_fds(both, 2, platform_clock_ms() + 60000), 1);
    EXPECT_NE(both[0].revents, 0);
    EXPECT_NE(both[1].revents, 0);
    uint64_t count = 0;
    ASSERT_EQ(read(event, &count, sizeof count), (ssize_t)sizeof count);
    EXPECT_EQ(platform_wait_fds(both, 2, platform_clock_ms() + 60000), 1);
    EXPECT_NE(both[0].revents, 0);
    EXPECT_EQ(both[1].revents, 0);
    close(event);
}

// The run's signals as the program catches them: noted, and each ends one
// wait. A helper thread sends them to the waiting thread.
struct run_signal : socket_pair {
    struct sigaction saved = {};
    void SetUp() override {
        socket_pair::SetUp();
        reset_signals();
        struct sigaction action = {};
        action.sa_handler = [](int number) { note_signal(number); };
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &saved);
    }
    void TearDown() override {
        sigaction(SIGTERM, &saved, nullptr);
        reset_signals();
        socket_pair::TearDown();
    }
};

TEST_F(run_signal, one_that_comes_during_the_wait_ends_it) {
    pthread_t waiter = pthread_self();
    std::thread sender([waiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pthread_kill(waiter, SIGTERM);
    });
    EXPECT_EQ(platform_wait_socket(ends[0], 0, platform_clock_ms() + 60000), -1);
    sender.join();
    EXPECT_EQ(first_signal(), SIGTERM);
}

// Between the caller's last look and the wait, a signal must not be lost
// for the length of the wait.
TEST_F(run_signal, one_that_came_just_before_ends_the_next_wait_only) {
    raise(SIGTERM);
    EXPECT_EQ(first_signal(), SIGTERM);
    EXPECT_NE(signal_unanswered(), 0);
    EXPECT_EQ(platform_wait_socket(ends[0], 0, platform_clock_ms() + 60000), -1);
    int32_t start = platform_clock_ms();
    platform_sleep_until(start + 50);
    EXPECT_GE(platform_clock_ms() - start, 50) << "answered already: the sleep runs to its end";
}

TEST_F(run_signal, a_sleep_ends_early_too) {
    raise(SIGTERM);
    int32_t start = platform_clock_ms();
    platform_sleep_until(start + 60000);
    EXPECT_LT(platform_clock_ms() - start, 30000);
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
