// Faults at sampled moments of real calls on the host tty, through modemline:
// the device going away (the pty hung up, EIO on every call), a run signal,
// and the carrier falling after the network's n-th byte. Per moment the log
// says where the call stood, and so the exit status the moment implies;
// where the line was still there, the hang-up must be on it (DTR dropped
// with the carrier up, only a carriage return without it) and the reset's
// ATZ after it. Every run leaves no lock behind, says nothing fatal, leaves
// the tty as the port set it (HUPCL off, so the last close drops no DTR;
// nothing is restored that would hang up a call), and ends within its bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/modemline/line_run.h"
#include "tests/run_program.h"

namespace {

// The reset sends the modem init string, so the sweep gives it one.
const char settings_text[] = "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\nmodeminit ATZ\n";
const std::vector<std::string> quick_world = {"--set", "carrier_delay_ms=300", "--set", "answer_delay_ms=20"};
const char* const step_texts[6] = {"", "@\r\r", "C D/GAATL/24,guest,secret\r", "ATZ I\r", "\x05\r", "D5550123\r"};
const char* const expected_texts[6] = {"", "@", "CONN", "OK", "*", "WER TO"};
const char dialled[] = "ATDT5551234\r";
const char connect_line[] = "\r\nCONNECT 2400\r\n";

// From the moment a fault strikes to the program's exit: the rest of the
// longest text at 50 ms a character (1.35 s), the hang-up (a carriage
// return and half a second, or DTR down until the carrier goes) and the
// reset's ATZ (0.2 s), 2.1 s in all by the design, with two seconds more
// for a busy machine. A program that missed the fault would wait out a
// timeout of 5 s or more.
const int32_t bound_ms = 4100;

int hex_byte(const std::string& value) { return (int)std::strtol(value.c_str(), nullptr, 16); }

// Where the call stood, event by event: at which event each step's text
// began, and at which received byte each step's answer was complete. A
// step's wait reads on from where the last one stopped (the first from the
// carrier on: the dialing purged what came before).
struct timeline {
    size_t step_begins[6];
    size_t answered[6];
    std::vector<size_t> network_byte;  // the event of the network's n-th byte (from 1)
};

timeline read_timeline(const std::vector<line_event>& e) {
    timeline t;
    for (size_t& at : t.step_begins) at = SIZE_MAX;
    for (size_t& at : t.answered) at = SIZE_MAX;
    size_t step_offset[6] = {};
    size_t offset = std::string(dialled).size();
    for (int s = 1; s <= 5; s++) {
        step_offset[s] = offset;
        offset += std::string(step_texts[s]).size();
    }
    std::string sent, received;
    size_t reads_from[6] = {};
    size_t connect_end = std::string::npos;
    for (size_t i = 0; i < e.size(); i++) {
        if (e[i].kind == "tx") {
            for (int s = 1; s <= 5; s++) {
                if (sent.size() != step_offset[s] || t.step_begins[s] != SIZE_MAX) continue;
                t.step_begins[s] = i;
                if (s == 1) reads_from[1] = received.size();
            }
            sent.push_back((char)hex_byte(e[i].value));
        } else if (e[i].kind == "rx") {
            received.push_back((char)(hex_byte(e[i].value) & 0x7F));
            if (connect_end != std::string::npos) {
                t.network_byte.push_back(i);
            } else if (received.find(connect_line) != std::string::npos) {
                connect_end = received.size();
            }
            for (int s = 1; s <= 5; s++) {
                if (t.step_begins[s] == SIZE_MAX || t.answered[s] != SIZE_MAX) continue;
                if (received.find(expected_texts[s], reads_from[s]) == std::string::npos) break;
                t.answered[s] = i;
                if (s < 5) reads_from[s + 1] = received.size();
            }
        }
    }
    return t;
}

// What the moment implies: the step under way, and whether its answer had
// come whole already (then the program may have taken it and gone on to
// the next step before the fault struck, or not yet).
struct standing {
    int step;       // 0: still dialing
    int may_go_on;  // the answer was complete, the next text not begun
};

standing where_it_stood(const timeline& t, size_t moment) {
    standing s = {0, 0};
    for (int step = 1; step <= 5; step++)
        if (t.step_begins[step] < moment) s.step = step;
    if (s.step > 0) s.may_go_on = t.answered[s.step] < moment;
    return s;
}

std::string statuses(const std::vector<int>& allowed) {
    std::string out;
    for (int status : allowed) out += (out.empty() ? "" : " or ") + std::to_string(status);
    return out;
}

bool allowed_status(const std::vector<int>& allowed, int status) {
    for (int a : allowed)
        if (a == status) return true;
    return false;
}

struct tty_fault_sweep : testing::Test {
    int cases = 0;
    int races = 0;  // moments between an answer and the next text

    struct run_result {
        program_result r;
        std::vector<line_event> e;
        timeline t;
    };

    run_result run(const std::vector<std::string>& faults) {
        std::string dir = make_temp_dir();
        write_file(dir + "/hopline.ini", settings_text);
        std::vector<std::string> options = quick_world;
        options.insert(options.end(), faults.begin(), faults.end());
        run_result out;
        out.r = finish_line(start_line(dir, options, {"-f", "-b2400", "GAATL", "5550123"}));
        out.e = read_line_log(dir + "/line.log");
        out.t = read_timeline(out.e);
        remove_tree(dir);
        return out;
    }

    void report(const char* sweep) {
        std::printf("%s: %d cases (%d between an answer and the next text)%s\n", sweep, cases, races,
                    HasFailure() ? "" : ", all held");
        RecordProperty("cases", cases);
    }

    // What every run must show, whatever its fault.
    void expect_left_as_the_port_set_it(const run_result& x, size_t moment, const std::string& what) {
        const std::vector<line_event>& e = x.e;
        EXPECT_EQ(x.r.err.find("hopline: "), std::string::npos) << what << "\n" << x.r.err;
        ASSERT_FALSE(slave_path(e).empty()) << what;
        EXPECT_FALSE(lock_left_behind(e)) << what << ": lock left behind";
        EXPECT_NE(find_event(e, "hupcl", "0"), nullptr) << what << ": HUPCL cleared at the opening";
        EXPECT_EQ(last_value(e, "hupcl"), "0") << what << ": HUPCL left off";
        const line_event* exit = find_event(e, "exit");
        ASSERT_NE(exit, nullptr) << what;
        ASSERT_LT(moment, e.size()) << what;
        EXPECT_LE(exit->ms - e[moment].ms, bound_ms) << what << ": ended " << exit->ms - e[moment].ms << " ms after";
    }

    // The hang-up and the reset on the line after the moment: DTR dropped
    // (with the carrier up) or a lone carriage return (without), then ATZ
    // as the last thing sent, DTR up at the end and no call standing.
    void expect_hung_up_and_reset(const run_result& x, size_t moment, int carrier_up, const std::string& what) {
        const std::vector<line_event>& e = x.e;
        const line_event* dropped = find_event(e, "dtr", "0", moment);
        if (carrier_up) {
            ASSERT_NE(dropped, nullptr) << what << ": DTR never dropped";
            const line_event* gone = find_event(e, "carrier", "0", index_of(e, dropped));
            ASSERT_NE(gone, nullptr) << what << ": the carrier never went";
            EXPECT_NE(find_event(e, "dtr", "1", index_of(e, gone)), nullptr) << what << ": DTR not raised again";
        } else {
            EXPECT_EQ(dropped, nullptr) << what << ": DTR dropped with no carrier";
        }
        std::string after;
        for (size_t i = moment; i < e.size(); i++)
            if (e[i].kind == "tx") after.push_back((char)hex_byte(e[i].value));
        std::string tail = carrier_up ? "ATZ\r" : "\rATZ\r";
        EXPECT_TRUE(after.size() >= tail.size() && after.compare(after.size() - tail.size(), tail.size(), tail) == 0)
            << what << ": sent after the fault: " << after;
        EXPECT_EQ(last_value(e, "end"), "dtr 1 carrier 0 stands 0") << what;
    }
};

TEST_F(tty_fault_sweep, DeviceGoneAtSampledMoments) {
    for (int32_t after_ms : {0, 10, 40, 150, 400, 800, 1300, 1800, 2000, 2150, 2300, 2400, 3000, 5000}) {
        run_result x = run({"--vanish", std::to_string(after_ms)});
        std::string what = "device gone " + std::to_string(after_ms) + " ms into the network steps";
        const line_event* gone = find_event(x.e, "vanish");
        std::printf("  %s: status %d\n", what.c_str(), x.r.status);
        if (gone == nullptr) {
            // The call was made and the program had ended before the device
            // went: the line is left up.
            EXPECT_EQ(x.r.status, 0) << what;
            EXPECT_NE(x.t.answered[5], SIZE_MAX) << what;
            EXPECT_EQ(last_value(x.e, "end"), "dtr 1 carrier 1 stands 1") << what;
            expect_left_as_the_port_set_it(x, index_of(x.e, find_event(x.e, "exit")), what);
            cases++;
            continue;
        }
        size_t moment = index_of(x.e, gone);
        standing s = where_it_stood(x.t, moment);
        // The step under way fails; one answered just before may have been
        // taken, and the next one then fails at its carrier test unsent.
        std::vector<int> allowed = {s.step};
        if (s.may_go_on) {
            allowed.push_back(s.step == 5 ? 0 : s.step + 1);
            races++;
            std::printf("    (step %d's answer was complete, the next text not begun)\n", s.step);
        }
        EXPECT_TRUE(allowed_status(allowed, x.r.status))
            << what << ": status " << x.r.status << ", the moment implies " << statuses(allowed) << "\n"
            << x.r.err;
        expect_left_as_the_port_set_it(x, moment, what);
        cases++;
    }
    report("device gone on the host tty");
}

// A signal with the call under way: the hang-up with the carrier up and the
// reset, whatever the step.
TEST_F(tty_fault_sweep, SignalAtSampledMoments) {
    const int numbers[] = {2, 15, 1};
    int n = 0;
    for (int32_t after_carrier_ms : {0, 20, 150, 400, 900, 1400, 1900, 2200, 2400}) {
        int number = numbers[n++ % 3];
        run_result x = run({"--signal", std::to_string(number) + "@c" + std::to_string(after_carrier_ms)});
        std::string what =
            "signal " + std::to_string(number) + " " + std::to_string(after_carrier_ms) + " ms after the carrier rose";
        const line_event* signalled = find_event(x.e, "signal");
        std::printf("  %s: status %d\n", what.c_str(), x.r.status);
        // The moments lie inside the shortest call the program can make.
        ASSERT_NE(signalled, nullptr) << what << ": the call was over before the signal";
        size_t moment = index_of(x.e, signalled);
        standing s = where_it_stood(x.t, moment);
        std::vector<int> allowed = {128 + number};
        if (s.step == 5 && s.may_go_on) {
            allowed.push_back(0);
            races++;
            std::printf("    (step 5's answer was complete)\n");
        }
        EXPECT_TRUE(allowed_status(allowed, x.r.status))
            << what << ": status " << x.r.status << ", the moment implies " << statuses(allowed);
        if (x.r.status != 0) expect_hung_up_and_reset(x, moment, 1, what);
        expect_left_as_the_port_set_it(x, moment, what);
        cases++;
    }
    report("signal on the host tty");
}

// The carrier falls as the network's n-th byte arrives: the program never
// sees that byte with the carrier up, so the step it arrived in fails, and
// the hang-up finds no carrier.
TEST_F(tty_fault_sweep, CarrierLostAtSampledNetworkBytes) {
    for (int byte : {1, 20, 36, 37, 40, 55, 59, 62, 70, 85, 86, 100, 120}) {
        run_result x = run({"--set", "carrier_lost_at_byte=" + std::to_string(byte)});
        std::string what = "carrier lost at network byte " + std::to_string(byte);
        std::printf("  %s: status %d\n", what.c_str(), x.r.status);
        const line_event* fell = find_event(x.e, "carrier", "0");
        if ((size_t)byte > x.t.network_byte.size() || fell == nullptr) {
            // The call was made before the network sent that many bytes.
            EXPECT_EQ(x.r.status, 0) << what;
            EXPECT_EQ(last_value(x.e, "end"), "dtr 1 carrier 1 stands 1") << what;
            expect_left_as_the_port_set_it(x, index_of(x.e, find_event(x.e, "exit")), what);
            cases++;
            continue;
        }
        size_t moment = x.t.network_byte[(size_t)byte - 1];
        standing s = where_it_stood(x.t, moment);
        std::vector<int> allowed = {s.step};
        if (s.may_go_on) {
            allowed.push_back(s.step == 5 ? 0 : s.step + 1);
            races++;
            std::printf("    (step %d's answer was complete, the next text not begun)\n", s.step);
        }
        EXPECT_TRUE(allowed_status(allowed, x.r.status))
            << what << ": status " << x.r.status << ", the moment implies " << statuses(allowed);
        if (x.r.status != 0) expect_hung_up_and_reset(x, moment, 0, what);
        expect_left_as_the_port_set_it(x, moment, what);
        cases++;
    }
    report("carrier lost on the host tty");
}

}  // namespace
