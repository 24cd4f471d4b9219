// hopline-sim's clock past the point where a 32-bit count of milliseconds
// ends (24.8 days): a line started two seconds short of it keeps its
// timing, its hang-up and its log's times going on the far side.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "line/port_host.h"
#include "line/port_net.h"
#include "platform/clock.h"
#include "tests/net/child_process.h"
#include "tests/net/terminal_on_the_port.h"
#include "tests/run_program.h"
#include "tests/shown.h"

namespace {

const long long old_end_ms = 2147483647LL;  // INT32_MAX

// Every stamped time in the log, in milliseconds.
std::vector<long long> log_times(const std::string& log) {
    std::vector<long long> times;
    std::regex stamp("(^|\n) *(-?[0-9]+)\\.([0-9]{3}) ");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), stamp); it != std::sregex_iterator(); ++it)
        times.push_back(std::atoll((*it)[2].str().c_str()) * 1000 + std::atoll((*it)[3].str().c_str()));
    return times;
}

TEST(SimClock, RunsOnPastTheEndOfAThirtyTwoBitMillisecondCount) {
    std::string dir = make_temp_dir();
    std::string log_path = dir + "/sim.log";
    child_process sim;
    std::vector<int> ports;
    setenv("HOPLINE_SIM_CLOCK_START_MS", std::to_string(old_end_ms - 2000).c_str(), 1);
    int started = start_simulator(sim, {"--carrier-delay-ms", "300", "--answer-delay-ms", "50"}, log_path, &ports);
    unsetenv("HOPLINE_SIM_CLOCK_START_MS");
    ASSERT_NE(started, 0) << sim.seen;
    ASSERT_EQ(open_net(("127.0.0.1:" + std::to_string(ports[0])).c_str()), 1) << net_reason;
    ASSERT_NO_FATAL_FAILURE(call_by_hand());
    // Past the old end for certain, the BBS still answers at its pace.
    int32_t until = platform_clock_ms() + 2100;
    while (platform_clock_ms() - until < 0) port_idle(net_line, until);
    type_on_the_port("ada\r");
    std::string got = read_as_a_terminal("Command? ");
    EXPECT_EQ(got, "ada\r\nHello, ada.\r\nCommand? ") << shown(got);
    // DTR down still hangs up.
    port_dtr(net_line, 0);
    EXPECT_EQ(wait_for_carrier(0), 0);
    if (net_line != nullptr) port_close(net_line);
    stop_child(sim);

    std::string log = read_file(log_path);
    std::vector<long long> times = log_times(log);
    ASSERT_GT(times.size(), 5u) << log;
    EXPECT_GE(times.front(), old_end_ms - 2000) << log;
    EXPECT_GT(times.back(), old_end_ms) << log;
    for (size_t i = 1; i < times.size(); i++) EXPECT_GE(times[i], times[i - 1]) << i << "\n" << log;
    EXPECT_NE(log.find("carrier down"), std::string::npos) << log;
    remove_tree(dir);
}

}  // namespace
