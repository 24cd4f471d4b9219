// A whole call in this process over a network serial port whose server never
// reports carrier: ten dialing attempts of a minute each, on the virtual
// clock, and the status for an access number that never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "call/entry.h"
#include "call/run.h"
#include "line/modem.h"
#include "platform/clock.h"
#include "support/settings.h"
#include "support/signals.h"
#include "tests/count_of.h"
#include "tests/net/loopback.h"
#include "tests/run_program.h"
#include "tests/virtual/virtual_clock.h"
#include "tests/virtual/virtual_peer.h"

namespace {

TEST(NetworkPortCall, AServerThatNeverRaisesCarrierEndsInStatusSixAfterTenMinutes) {
    reset_process_blocks();
    reset_signals();
    reset_modem_layer();
    virtual_clock_reset();

    int port = 0;
    int listener = listen_on_loopback(&port);
    ASSERT_GE(listener, 0);

    // The server agrees to COM-PORT-OPTION and then only listens.
    std::string heard;
    virtual_peer_busy();
    std::thread server([&] {
        int peer = accept(listener, nullptr, nullptr);
        const uint8_t agree[] = {255, 253, 44, 255, 253, 0, 255, 251, 0};
        send(peer, agree, sizeof agree, 0);
        wait_delivered(peer);
        virtual_peer_idle();
        char chunk[1024];
        ssize_t n;
        while ((n = recv(peer, chunk, sizeof chunk, 0)) > 0) heard.append(chunk, (size_t)n);
        close(peer);
    });

    std::string dir = make_temp_dir();
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    write_file(dir + "/hopline.ini",
               "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\ndevice rfc2217://127.0.0.1:" +
                   std::to_string(port) + "\n");
    std::vector<std::string> words = {"hopline", "-f", "-x1", "-b2400", "GAATL", "5550123"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    testing::internal::CaptureStdout();
    int status = hopline_entry((int)words.size(), argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    server.join();
    close(listener);
    EXPECT_EQ(chdir(previous), 0);
    remove_tree(dir);

    EXPECT_EQ(status, status_no_carrier);
    for (int attempt = 0; attempt < 10; attempt++)
        EXPECT_NE(out.find("calling 5551234 (" + std::to_string(attempt) + ")\n"), std::string::npos) << out;
    EXPECT_EQ(count_of(heard, "ATDT5551234\r"), 10);
    const std::string speed_2400 = {'\xff', '\xfa', 44, 1, 0, 0, 0x09, 0x60, '\xff', '\xf0'};
    const std::string dtr_off = {'\xff', '\xfa', 44, 5, 9, '\xff', '\xf0'};
    EXPECT_EQ(count_of(heard, speed_2400), 1);
    EXPECT_EQ(count_of(heard, dtr_off), 10) << "DTR dropped after each attempt, none at the end";
    // Each attempt: 0.65 s of dial text, 60 s of waiting, 2 s with DTR down.
    EXPECT_GE(platform_clock_ms(), 10 * 62000);
    EXPECT_LT(platform_clock_ms(), 10 * 64000);
}

}  // namespace
