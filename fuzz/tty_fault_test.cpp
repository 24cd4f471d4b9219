// The host serial device going away (the pty hung up, EIO on every call) at
// sampled moments of a real call through modemline: the program ends soon
// with the status of the step under way, says nothing fatal, and leaves no
// lock file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/modemline/line_run.h"
#include "tests/run_program.h"

namespace {

const char settings_text[] = "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\n";
const std::vector<std::string> quick_world = {"--set", "carrier_delay_ms=300", "--set", "answer_delay_ms=20"};
const char* const step_texts[] = {"@\r\r", "C D/GAATL/24,guest,secret\r", "ATZ I\r", "\x05\r", "D5550123\r"};
const char dialled[] = "ATDT5551234\r";

// How many step texts the program had begun to send, by what went out.
int steps_begun(const std::string& sent) {
    if (sent.compare(0, sizeof dialled - 1, dialled) != 0) return 0;
    size_t at = sizeof dialled - 1;
    int begun = 0;
    for (const char* text : step_texts) {
        if (at >= sent.size()) break;
        begun++;
        at += std::string(text).size();
    }
    return begun;
}

TEST(tty_fault_sweep, DeviceGoneAtSampledMoments) {
    int cases = 0;
    for (int32_t after_ms : {0, 10, 40, 150, 400, 800, 1300, 1800, 2000, 2150, 2300, 2400, 3000, 5000}) {
        std::string dir = make_temp_dir();
        write_file(dir + "/hopline.ini", settings_text);
        std::vector<std::string> options = quick_world;
        options.push_back("--vanish");
        options.push_back(std::to_string(after_ms));
        auto started = std::chrono::steady_clock::now();
        program_result r = finish_line(start_line(dir, options, {"-f", "-b2400", "GAATL", "5550123"}));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::vector<line_event> e = read_line_log(dir + "/line.log");
        std::string what = "device gone " + std::to_string(after_ms) + " ms into the network steps";

        const line_event* gone = find_event(e, "vanish");
        std::printf("  %s: status %d after %.1f s\n", what.c_str(), r.status, seconds);
        if (gone == nullptr) {
            // The call was made before the device went.
            EXPECT_EQ(r.status, 0) << what;
        } else {
            std::vector<line_event> before(e.begin(), e.begin() + (long)index_of(e, gone));
            int begun = steps_begun(line_bytes(before, "tx"));
            if (begun == 5 && line_bytes(before, "rx").find("WER TO") != std::string::npos) {
                // The last answer had come: the program may have ended with
                // the call made just before the device went.
                EXPECT_TRUE(r.status == 0 || r.status == 5) << what << ": status " << r.status << "\n" << r.err;
            } else {
                // The step under way fails; or, when it had just been answered,
                // the next one fails at its carrier test without sending.
                EXPECT_GE(r.status, begun < 1 ? 1 : begun) << what << "\n" << r.err;
                EXPECT_LE(r.status, begun + 1 > 5 ? 5 : begun + 1) << what << "\n" << r.err;
            }
        }
        EXPECT_EQ(r.err.find("hopline: "), std::string::npos) << what << "\n" << r.err;
        EXPECT_LT(seconds, 20.0) << what;
        std::string device = slave_path(e);
        ASSERT_FALSE(device.empty()) << what;
        EXPECT_FALSE(lock_left_behind(e)) << what << ": lock left behind";
        remove_tree(dir);
        cases++;
    }
    std::printf("device gone on the host tty: %d cases\n", cases);
    RecordProperty("cases", cases);
}

}  // namespace
