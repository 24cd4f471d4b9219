// Fault sweeps over a whole successful call on the test line and the virtual
// clock: the carrier lost after every byte the network sends, the device
// failing at every port operation, a signal at sampled points, and the far
// end answering garbage, noise and split text, or babbling without end. Each case is one call from
// the start; what is expected of it comes from an undisturbed call, the
// reference, which the faulted call follows exactly up to the fault.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "call/run.h"
#include "sim/world/sim.h"
#include "support/settings.h"
#include "tests/line_log.h"
#include "tests/sim_line/sim_line.h"

namespace {

const char dialled[] = "ATDT5551234\r";
const char init[] = "ATZ\r";
const char* const expected_texts[6] = {"", "@", "CONN", "OK", "*", "WER TO"};
const int step_tries[6] = {0, 10, 5, 5, 5, 5};
const int32_t step_timeout_ms[6] = {0, 5000, 8000, 5000, 5000, 20000};

enum { most_ops = 1 << 20 };

// The step under way at every port operation of the reference call, taken
// by a signal the test line raises at each operation in turn.
int* stages_noted = nullptr;

void note_stage(int) {
    long op = sim_line_ops();
    if (op < most_ops) stages_noted[op] = run_options.stage;
    sim_line_signal_at_op(op + 1, SIGUSR1);
}

struct reference_call {
    int32_t idle_step = 0;  // the test line's longest wait: 0 none, 10 as a real line
    call_plan plan;
    std::vector<int> stage_at_op = std::vector<int>(most_ops);
    std::vector<line_event> log;
    long ops = 0;
    int32_t end_ms = 0;
    int32_t step_begins_ms[6] = {};
    // The step that read the network's k-th byte (k from 1), 0 when no
    // step read it.
    std::vector<int> reader_of_network_byte;
};

// Port operations 1 to the last (the closing), every stride-th one and the
// last.
std::vector<long> operations(const reference_call& ref, long stride) {
    std::vector<long> out;
    for (long n = 1; n <= ref.ops; n += stride) out.push_back(n);
    if (out.back() != ref.ops) out.push_back(ref.ops);
    return out;
}

std::string steps_text(const call_plan& plan) {
    return std::string("@\r\r") + plan.connect_text + "\r" + "ATZ I\r" + "\x05\r" + plan.dial_text + "\r";
}

reference_call take_reference(int32_t idle_step) {
    reference_call ref;
    ref.idle_step = idle_step;
    sim_line_reset();
    sim_line_idle_step(idle_step);
    set_up_call(&ref.plan);
    stages_noted = ref.stage_at_op.data();
    struct sigaction sampling = {}, previous = {};
    sampling.sa_handler = note_stage;
    sigemptyset(&sampling.sa_mask);
    sigaction(SIGUSR1, &sampling, &previous);
    sim_line_signal_at_op(1, SIGUSR1);
    int status = run_call(&ref.plan);
    sim_line_signal_at_op(0, 0);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(sim_line_log_overflowed());
    ref.ops = sim_line_ops();
    ref.end_ms = sim_line_events()[sim_line_event_count() - 1].ms;
    ref.log.assign(sim_line_events(), sim_line_events() + sim_line_event_count());

    // Where each step's text begins among the bytes written, and so in the log.
    const std::string texts[6] = {dialled,   "@\r\r",  std::string(ref.plan.connect_text) + "\r",
                                  "ATZ I\r", "\x05\r", std::string(ref.plan.dial_text) + "\r"};
    size_t step_offset[6];
    size_t offset = 0;
    for (int s = 0; s <= 5; s++) {
        step_offset[s] = offset;
        offset += texts[s].size();
    }
    EXPECT_EQ(written(), dialled + steps_text(ref.plan));
    size_t step_begin_event[6];
    for (size_t& at : step_begin_event) at = ref.log.size();
    size_t writes = 0;
    std::string reads;
    std::vector<size_t> read_events;
    for (size_t i = 0; i < ref.log.size(); i++) {
        if (ref.log[i].kind == line_write) {
            for (int s = 1; s <= 5; s++) {
                if (writes == step_offset[s]) {
                    step_begin_event[s] = i;
                    ref.step_begins_ms[s] = ref.log[i].ms;
                }
            }
            writes++;
        } else if (ref.log[i].kind == line_read && i > step_begin_event[1]) {
            reads += (char)ref.log[i].value;
            read_events.push_back(i);
        }
    }
    // Before the network's first answer there can be the end of the local
    // modem's CONNECT line.
    size_t first = reads.find("\r\nHOPNET");
    EXPECT_NE(first, std::string::npos) << reads;
    for (size_t r = first; r < read_events.size(); r++) {
        int reader = 0;
        for (int s = 1; s <= 5; s++)
            if (step_begin_event[s] < read_events[r]) reader = s;
        ref.reader_of_network_byte.push_back(reader);
    }
    return ref;
}

const reference_call& reference(int32_t idle_step = 0) {
    static reference_call plain = take_reference(0);
    static reference_call polling = take_reference(10);
    return idle_step == 0 ? plain : polling;
}

struct fault_sweep : testing::Test {
    call_plan plan;
    int cases = 0;

    int32_t idle_step = 0;

    void SetUp() override { fresh(); }
    void fresh() {
        sim_line_reset();
        sim_line_idle_step(idle_step);
        set_up_call(&plan);
    }
    void report(const char* sweep) {
        std::printf("%s: %d cases%s\n", sweep, cases, HasFailure() ? "" : ", all held");
        RecordProperty("cases", cases);
    }

    void device_fails(const reference_call& ref, long stride);
    void signal_at_operations(const reference_call& ref, long stride);

    // The port opened once and closed once, the close the last thing done.
    void expect_closed_once(const std::string& what) {
        EXPECT_EQ(sim_line_count(line_open), 1) << what;
        EXPECT_EQ(sim_line_count(line_close), 1) << what;
        EXPECT_EQ(sim_line_events()[sim_line_event_count() - 1].kind, line_close) << what;
    }

    // A run that ended while the port was opening: no byte, no DTR change.
    void expect_line_untouched(const std::string& what) {
        EXPECT_EQ(sim_line_count(line_write), 0) << what;
        EXPECT_EQ(sim_line_count(line_dtr), 0) << what;
        EXPECT_EQ(sim_line_count(line_speed), 0) << what;
    }

    // The line after the hang-up's reset: DTR raised, the speed set and the
    // init string with 50 ms before each character, then the close. Returns
    // the time DTR was raised.
    int32_t expect_reset_at_end(const std::string& what) {
        std::string tail = trace({line_write, line_dtr, line_speed, line_close});
        std::vector<int32_t> raised = times_of(line_dtr, 1);
        if (raised.empty()) {
            ADD_FAILURE() << what << ": DTR never raised";
            return 0;
        }
        int32_t d = raised.back();
        std::string t = std::to_string(d);
        std::string expected = t + ":dtr1 " + t + ":speed2 " + std::to_string(d + 50) + ":A " +
                               std::to_string(d + 100) + ":T " + std::to_string(d + 150) + ":Z " +
                               std::to_string(d + 200) + ":\\r " + std::to_string(d + 200) + ":close";
        EXPECT_TRUE(tail.size() >= expected.size() && tail.substr(tail.size() - expected.size()) == expected)
            << what << "\n  line: ..." << tail.substr(tail.size() > 300 ? tail.size() - 300 : 0);
        return d;
    }

    // The hang-up when the carrier is gone: 50 ms, a carriage return, half a
    // second, the reset; DTR is never lowered.
    void expect_hang_up_without_carrier(const std::string& what) {
        int32_t d = expect_reset_at_end(what);
        int n = sim_line_event_count();
        const line_event* e = sim_line_events();
        // Before DTR rises: the carriage return 500 ms earlier, and nothing in
        // the 50 ms before it.
        int cr = -1;
        for (int i = n - 1; i >= 0; i--) {
            if (e[i].kind == line_dtr && e[i].ms == d) {
                cr = i - 1;
                break;
            }
        }
        ASSERT_GE(cr, 1) << what;
        EXPECT_TRUE(e[cr].kind == line_write && e[cr].value == '\r' && e[cr].ms == d - 500) << what;
        EXPECT_LE(e[cr - 1].ms, d - 550) << what;
        EXPECT_EQ(times_of(line_dtr, 0).size(), 0u) << what;
    }
};

TEST_F(fault_sweep, CarrierLostAfterEveryNetworkByte) {
    const reference_call& ref = reference();
    int bytes_read = (int)ref.reader_of_network_byte.size();
    ASSERT_GT(bytes_read, 100);
    // Past the last byte a step read, the carrier falls after the call is
    // made or not at all while the program runs: the call stands.
    for (int k = 1; k <= bytes_read + 8; k++) {
        fresh();
        sim_world_setup.carrier_lost_at_byte = k;
        int expected = k <= bytes_read ? ref.reader_of_network_byte[k - 1] : 0;
        std::string what = "carrier lost after network byte " + std::to_string(k);
        ASSERT_EQ(run_call(&plan), expected) << what;
        expect_closed_once(what);
        int32_t end = sim_line_events()[sim_line_event_count() - 1].ms;
        EXPECT_LE(end, ref.end_ms + 1500) << what;
        if (expected == 0) {
            EXPECT_EQ(written(), dialled + steps_text(plan)) << what;
            EXPECT_EQ(times_of(line_dtr, 0).size(), 0u) << what;
        } else {
            EXPECT_EQ(sim_carrier(), 0) << what;
            // No step after the failed one sent anything.
            for (int later = expected + 1; later <= 5; later++) EXPECT_EQ(sim_step_tries(later), 0) << what;
            expect_hang_up_without_carrier(what);
        }
        cases++;
        if (HasFailure()) break;
    }
    report("carrier lost after every network byte");
}

void fault_sweep::device_fails(const reference_call& ref, long stride) {
    ASSERT_LT(ref.ops, (long)most_ops);
    idle_step = ref.idle_step;
    // The cost of ten dials without carrier bounds the work.
    fresh();
    sim_world_setup.never_carrier = 1;
    ASSERT_EQ(run_call(&plan), status_no_carrier);
    long ops_bound = 2 * (ref.ops + sim_line_ops());

    for (long n : operations(ref, stride)) {
        fresh();
        sim_line_fail_device(n);
        int stage = ref.stage_at_op[n];
        int expected = n == ref.ops ? 0 : stage == 0 ? status_no_carrier : stage;
        std::string what = "device fails from port operation " + std::to_string(n) + " of " + std::to_string(ref.ops) +
                           " (step " + std::to_string(stage) + ")";
        ASSERT_EQ(run_call(&plan), expected) << what;
        expect_closed_once(what);
        EXPECT_LE(sim_line_ops(), ops_bound) << what;
        int32_t end = sim_line_events()[sim_line_event_count() - 1].ms;
        if (expected == status_no_carrier) {
            // A device that is gone ends the dialing at its next carrier
            // test: one attempt, no hang-up.
            EXPECT_LE(end, ref.step_begins_ms[1] + 1000) << what;
            EXPECT_EQ(written().rfind(dialled), 0u) << what;
            EXPECT_EQ(written().find(init), std::string::npos) << what;
        } else if (expected == 0) {
            EXPECT_EQ(written(), dialled + steps_text(plan)) << what;
        } else {
            EXPECT_LE(end, ref.end_ms + 2000) << what;
            expect_hang_up_without_carrier(what);
        }
        cases++;
        if (HasFailure()) break;
    }
}

TEST_F(fault_sweep, DeviceFailsAtEveryPortOperation) {
    device_fails(reference(), 1);
    report("device failing at every port operation");
}

// As on a real line, whose waits wake every 10 ms: many more operations,
// so every third one.
TEST_F(fault_sweep, DeviceFailsWhileTheWaitsPoll) {
    device_fails(reference(10), 3);
    report("device failing, waits polling every 10 ms");
}

const int run_signals[] = {SIGINT, SIGTERM, SIGHUP};

void fault_sweep::signal_at_operations(const reference_call& ref, long stride) {
    idle_step = ref.idle_step;
    for (long n : operations(ref, stride)) {
        int number = run_signals[cases % 3];
        fresh();
        sim_line_signal_at_op(n, number);
        std::string what = "signal " + std::to_string(number) + " at port operation " + std::to_string(n) + " (step " +
                           std::to_string(ref.stage_at_op[n]) + ")";
        int status = run_call(&plan);
        expect_closed_once(what);
        if (n == 1) {
            // Raised while the port was opening: nothing reaches the line.
            EXPECT_EQ(status, 128 + number) << what;
            expect_line_untouched(what);
        } else if (n == ref.ops) {
            // Raised in the closing itself: the call was made and stands.
            EXPECT_EQ(status, 0) << what;
            EXPECT_EQ(sim_call_stands(), 1) << what;
        } else {
            EXPECT_EQ(status, 128 + number) << what;
            expect_reset_at_end(what);
            EXPECT_EQ(sim_carrier(), 0) << what;  // hung up
            int32_t end = sim_line_events()[sim_line_event_count() - 1].ms;
            EXPECT_LE(end, ref.end_ms + 31000) << what;
        }
        cases++;
        if (HasFailure()) break;
    }
}

TEST_F(fault_sweep, SignalAtEveryOperationAndSampledMoments) {
    const reference_call& ref = reference();
    // At every port operation.
    signal_at_operations(ref, 1);
    // At sampled moments too, which can fall inside any wait.
    for (int32_t ms = 0; ms < ref.end_ms; ms += 97) {
        int number = run_signals[cases % 3];
        fresh();
        sim_line_signal_at_ms(ms, number);
        std::string what = "signal " + std::to_string(number) + " at " + std::to_string(ms) + " ms";
        EXPECT_EQ(run_call(&plan), 128 + number) << what;
        expect_closed_once(what);
        if (ms == 0) {
            expect_line_untouched(what);  // the first operation is the opening
        } else {
            expect_reset_at_end(what);
        }
        EXPECT_EQ(sim_carrier(), 0) << what;
        cases++;
        if (HasFailure()) break;
    }
    report("signal at every port operation and at sampled moments");
}

TEST_F(fault_sweep, SignalWhileTheWaitsPoll) {
    signal_at_operations(reference(10), 5);
    report("signal at sampled points, waits polling every 10 ms");
}

// Found by the sweep: a signal as the CONNECT line comes in sent the
// hang-up's carriage return just after the carrier rose; the call to the
// network stayed up while the program reported it hung up.
TEST_F(fault_sweep, SignalAsTheModemConnectsDropsTheNewCall) {
    const reference_call& ref = reference();
    for (int32_t before : {1, 10, 30, 49}) {
        fresh();
        sim_line_signal_at_ms(ref.step_begins_ms[1] - before, SIGINT);
        std::string what = "signal " + std::to_string(before) + " ms before the carrier";
        EXPECT_EQ(run_call(&plan), 128 + SIGINT) << what;
        EXPECT_EQ(times_of(line_dtr, 0).size(), 1u) << what;
        EXPECT_EQ(sim_carrier(), 0) << what;
        EXPECT_EQ(sim_stage(), sim_idle) << what;
        expect_reset_at_end(what);
        expect_closed_once(what);
    }
}

// The far end starts babbling when the step begins: raised by the test line
// as its clock reaches that moment.
std::string babble;
void start_babble(int) { sim_far_end_send(babble.data(), (int)babble.size(), 0); }

TEST_F(fault_sweep, GarbageInsteadOfTheAnswer) {
    const reference_call& ref = reference();
    struct sigaction babbling = {}, previous = {};
    babbling.sa_handler = start_babble;
    sigemptyset(&babbling.sa_mask);
    sigaction(SIGUSR2, &babbling, &previous);
    std::mt19937 random(2217);
    for (int step = 1; step <= 5; step++) {
        for (int round = 0; round < 10; round++) {
            fresh();
            sim_world_setup.silent_step = step;
            // Any 8-bit bytes, long enough to outlast the timeout, but never
            // the first letter of the expected text, bit 7 or not.
            babble.clear();
            int length = 200 + (int)(random() % 2000);
            while ((int)babble.size() < length) {
                char c = (char)(random() & 0xFF);
                if ((c & 0x7F) != expected_texts[step][0]) babble += c;
            }
            sim_line_signal_at_ms(ref.step_begins_ms[step], SIGUSR2);
            std::string what = "garbage of " + std::to_string(length) + " bytes in step " + std::to_string(step);
            EXPECT_EQ(run_call(&plan), step) << what;
            EXPECT_EQ(sim_step_tries(step), step_tries[step]) << what;
            expect_closed_once(what);
            expect_reset_at_end(what);
            EXPECT_EQ(times_of(line_dtr, 0).size(), 1u) << what;  // hung up with carrier
            EXPECT_EQ(sim_carrier(), 0) << what;
            cases++;
        }
    }
    sigaction(SIGUSR2, &previous, nullptr);
    report("garbage instead of the answer");
}

// The far end never stops talking once the step's text has come: every
// byte restarts the per-character timeout, so only the try's own limit of
// ten timeouts ends each try, to the millisecond.
TEST_F(fault_sweep, EndlessBabbleEndsEveryTryAfterTenTimeouts) {
    for (int step = 1; step <= 5; step++) {
        fresh();
        sim_world_setup.babble_step = step;
        std::string what = "endless babble from step " + std::to_string(step);
        ASSERT_EQ(run_call(&plan), step) << what;
        EXPECT_FALSE(sim_line_log_overflowed()) << what;
        EXPECT_EQ(sim_step_tries(step), step_tries[step]) << what;
        for (int later = step + 1; later <= 5; later++) EXPECT_EQ(sim_step_tries(later), 0) << what;

        const std::string texts[6] = {dialled,   "@\r\r",  std::string(plan.connect_text) + "\r",
                                      "ATZ I\r", "\x05\r", std::string(plan.dial_text) + "\r"};
        std::string before = texts[0];
        for (int s = 1; s < step; s++) before += texts[s];
        std::string tries;
        for (int t = 0; t < step_tries[step]; t++) tries += texts[step];
        EXPECT_EQ(written(), before + tries + init) << what;

        // Each try's wait begins with the text's last byte and lasts exactly
        // ten timeouts: then the next try's text, or after the last one the
        // hang-up's DTR drop.
        std::vector<int32_t> writes;
        int32_t babble_read = 0;
        for (int i = 0; i < sim_line_event_count(); i++) {
            const line_event& e = sim_line_events()[i];
            if (e.kind == line_write) writes.push_back(e.ms);
            if (e.kind == line_read && writes.size() > before.size()) babble_read++;
        }
        int32_t whole = 10 * step_timeout_ms[step];
        size_t length = texts[step].size();
        for (int t = 0; t < step_tries[step]; t++) {
            int32_t wait_begins = writes[before.size() + (t + 1) * length - 1];
            int32_t next =
                t + 1 < step_tries[step] ? writes[before.size() + (t + 1) * length] : times_of(line_dtr, 0)[0];
            EXPECT_EQ(next - wait_begins, whole) << what << ", try " << t + 1;
        }
        // The line talked all along: a byte every 4.2 ms at 2400 bps.
        EXPECT_GE(babble_read, step_tries[step] * (whole / 5)) << what;
        EXPECT_EQ(times_of(line_dtr, 0).size(), 1u) << what;  // hung up with the carrier up
        expect_reset_at_end(what);
        expect_closed_once(what);
        EXPECT_EQ(sim_carrier(), 0) << what;
        cases++;
    }
    report("endless babble in every step");
}

TEST_F(fault_sweep, NoiseAndSplitAnswersStillConnect) {
    struct world_case {
        const char* name;
        int noise;
        int eight_bit;
        int split;
        int wrap;
        int32_t gap_ms;
    };
    std::vector<world_case> rows;
    // Splitting every answer into pieces of p bytes puts a split at p within
    // each expected text, for every p up to the longest answer.
    for (int p = 1; p <= 64; p++) rows.push_back({"split", 0, 0, p, 0, 300});
    for (int p = 1; p <= 64; p += 3) rows.push_back({"split, 8-bit", 0, 1, p, 0, 300});
    for (int p = 1; p <= 64; p += 5) rows.push_back({"split inside longer text", 0, 0, p, 1, 300});
    for (int n = 1; n <= 64; n++) rows.push_back({"noise before every answer", n, 0, 0, 0, 300});
    for (int n = 1; n <= 64; n += 7) rows.push_back({"noise, 8-bit, inside longer text", n, 1, 0, 1, 300});
    // Pieces just inside the per-character timeout of 5 s, and each answer
    // whole within ten of them: step 4's 21 bytes come in 7 pieces of three.
    // (One byte every 4.99 s brings step 2's CONN only after 80 s, when the
    // try is over.)
    rows.push_back({"three bytes every 4.99 s", 0, 0, 3, 0, 4990});
    rows.push_back({"three bytes every 4.99 s, 8-bit", 0, 1, 3, 0, 4990});
    rows.push_back({"one byte every 2.2 s", 0, 0, 1, 0, 2200});
    for (const world_case& c : rows) {
        fresh();
        sim_world_setup.line_noise = c.noise;
        sim_world_setup.eight_bit_noise = c.eight_bit;
        sim_world_setup.split_reads = c.split;
        sim_world_setup.wrap_answers = c.wrap;
        sim_world_setup.split_gap_ms = c.gap_ms;
        std::string what =
            std::string(c.name) + " (noise " + std::to_string(c.noise) + ", pieces of " + std::to_string(c.split) + ")";
        EXPECT_EQ(run_call(&plan), 0) << what;
        EXPECT_EQ(sim_call_stands(), 1) << what;
        EXPECT_EQ(written(), dialled + steps_text(plan)) << what;
        EXPECT_EQ(times_of(line_dtr, 0).size(), 0u) << what;
        expect_closed_once(what);
        cases++;
    }
    report("noise and split answers");
}

}  // namespace
