// Fault sweeps over whole calls on the RFC 2217 port, against the simulated
// world served in this process on the virtual clock: the connection lost
// after every byte the server sends, the server stalling its reads at every
// moment the client sends (for good, and for a while), every Telnet command
// arriving split at every position, servers that keep a negotiation going
// for ever, and a carrier report behind more chatter than the client's ring
// holds. Each faulted call follows the undisturbed one, the reference,
// exactly up to its fault; each case checks the exit status the fault's
// moment implies, that the hang-up and the modem reset went out (or that the
// connection was gone), that no descriptor was left open, and the time the
// call took.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "call/run.h"
#include "fuzz/served_world.h"
#include "line/modem.h"
#include "line/port.h"
#include "platform/clock.h"
#include "sim/world/sim.h"
#include "support/settings.h"
#include "support/signals.h"
#include "tests/count_of.h"
#include "tests/line_log.h"

namespace {

std::string device;
std::string where;

std::vector<int> open_descriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// The data the world heard from the client, from the log's dte lines.
std::string world_heard(const std::string& log) {
    std::string heard;
    for (size_t at = log.find("dte \""); at != std::string::npos; at = log.find("dte \"", at + 1)) {
        size_t end = log.find("\"\n", at + 5);
        if (end == std::string::npos) break;
        heard += log.substr(at + 5, end - at - 5);
    }
    return heard;
}

struct call_outcome {
    int status = 0;
    int opened = 1;
    std::string failure;
    int32_t end_ms = 0;
    served_record record;
    int call_stands = 0;
    int later_steps_tried = 0;  // steps after the failed one that the world was asked
    std::vector<int> fds_before, fds_after;
};

// One call from the start; with open_only just the port's opening, which
// the program would end with its fatal message when it fails.
call_outcome call_with(const served_faults& faults, int silent_step = 0, int open_only = 0) {
    call_outcome out;
    reset_process_blocks();
    reset_modem_layer();
    reset_signals();
    call_plan plan;
    set_up_call(&plan);
    std::snprintf(settings.device, sizeof settings.device, "%s", device.c_str());
    served_world_reset(faults);
    sim_world_setup.silent_step = silent_step;
    out.fds_before = open_descriptors();
    if (open_only) {
        char reason[256];
        port* line = port_open(port_options{settings.device, settings.port_index, -1, 0, 1}, reason, sizeof reason);
        out.opened = line != nullptr;
        out.failure = reason;
        if (line != nullptr) port_close(line);
        out.status = out.opened ? 0 : 2;
    } else {
        out.status = run_call(&plan);
    }
    out.end_ms = platform_clock_ms();
    out.record = served_world_finish();
    out.call_stands = sim_call_stands();
    int failed = out.status >= 1 && out.status <= 5 ? out.status : 5;
    for (int later = failed + 1; later <= 5; later++) out.later_steps_tried += sim_step_tries(later);
    out.fds_after = open_descriptors();
    return out;
}

const call_outcome& reference() {
    static call_outcome ref = call_with({});
    return ref;
}

int status_of_phase(int phase) {
    return phase == phase_dialing ? status_no_carrier : phase == phase_closing ? 0 : phase;
}

std::string phase_name(int phase) {
    if (phase == phase_opening) return "opening";
    if (phase == phase_dialing) return "dialing";
    if (phase == phase_closing) return "closing";
    return "step " + std::to_string(phase);
}

struct net_fault_sweep : testing::Test {
    int cases = 0;

    static void SetUpTestSuite() {
        int port = served_world_listen();
        ASSERT_NE(port, 0);
        where = "127.0.0.1:" + std::to_string(port);
        device = "rfc2217://" + where;
    }

    void report(const char* sweep) {
        std::printf("%s: %d cases%s\n", sweep, cases, HasFailure() ? "" : ", all held");
        RecordProperty("cases", cases);
    }

    void expect_nothing_left_open(const call_outcome& c, const std::string& what) {
        EXPECT_EQ(c.fds_after, c.fds_before) << what << ": descriptors left open";
    }

    // The hang-up with the carrier up, in the world's log: DTR dropped, the
    // carrier gone, then the reset: DTR raised, the speed set, ATZ sent.
    void expect_hung_up_and_reset(const call_outcome& c, const std::string& what) {
        const std::string& log = c.record.log;
        size_t off = log.rfind(" dtr off\n");
        ASSERT_NE(off, std::string::npos) << what << "\n" << log;
        size_t down = log.find(" carrier down\n", off);
        ASSERT_NE(down, std::string::npos) << what << "\n" << log.substr(off);
        size_t on = log.find(" dtr on\n", down);
        ASSERT_NE(on, std::string::npos) << what << "\n" << log.substr(off);
        size_t speed = log.find(" speed 2400\n", on);
        ASSERT_NE(speed, std::string::npos) << what << "\n" << log.substr(off);
        EXPECT_NE(log.find("dte \"ATZ\\r\"", speed), std::string::npos) << what << "\n" << log.substr(off);
        EXPECT_EQ(c.call_stands, 0) << what;
    }

    void expect_like_the_reference(const call_outcome& c, int32_t slack_ms, const std::string& what) {
        const call_outcome& ref = reference();
        EXPECT_EQ(c.status, 0) << what;
        EXPECT_EQ(c.call_stands, 1) << what;
        EXPECT_EQ(world_heard(c.record.log), world_heard(ref.record.log)) << what;
        EXPECT_LE(c.end_ms, ref.end_ms + slack_ms) << what;
        expect_nothing_left_open(c, what);
    }
};

TEST_F(net_fault_sweep, TheReferenceCallIsMade) {
    const call_outcome& ref = reference();
    ASSERT_EQ(ref.status, 0);
    EXPECT_EQ(ref.call_stands, 1);
    EXPECT_EQ(world_heard(ref.record.log), "ATDT5551234\\r@\\r\\rC ***\\rATZ I\\r\\x05\\rD5550123\\r");
    EXPECT_GT(ref.record.sent, 200);
    expect_nothing_left_open(ref, "reference");
}

// The server's end goes after every byte it sends: a lost connection is a
// carrier lost for good. The open fails, the dialing ends with status 6, a
// step fails with its number; once the call is made it stands.
TEST_F(net_fault_sweep, ConnectionLostAfterEveryByteTheServerSends) {
    const call_outcome& ref = reference();
    ASSERT_EQ(ref.status, 0);
    for (long k = 1; k <= ref.record.sent; k++) {
        served_faults faults;
        faults.lost_after_byte = k;
        faults.lost_with_reset = (int)(k % 2);
        int phase = ref.record.phase_of_byte[(size_t)k - 1];
        std::string what = "connection lost after server byte " + std::to_string(k) + " of " +
                           std::to_string(ref.record.sent) + (faults.lost_with_reset ? " (reset)" : " (closed)") +
                           ", " + phase_name(phase);
        call_outcome c = call_with(faults, 0, phase == phase_opening);
        ASSERT_GE(c.record.lost_ms, 0) << what;
        if (phase == phase_opening) {
            // Reset while the client still waits for its connect to complete,
            // the connect fails; after that the server has closed.
            int in_connect = faults.lost_with_reset && ref.record.turn_of_byte[(size_t)k - 1] == 1;
            EXPECT_EQ(c.opened, 0) << what;
            EXPECT_EQ(c.failure,
                      " (rfc2217://" + where +
                          (in_connect ? ": connect: Connection reset by peer)" : ": connection closed by the server)"))
                << what;
            EXPECT_LE(c.end_ms, 5000) << what;
        } else {
            ASSERT_EQ(c.status, status_of_phase(phase)) << what;
            if (phase != phase_closing) {
                // Noticed at the next look: the rest of a text, the hang-up's
                // pauses and the reset's pacing, never a timeout.
                EXPECT_LE(c.end_ms, c.record.lost_ms + 2500) << what;
                EXPECT_EQ(c.later_steps_tried, 0) << what;
            }
        }
        expect_nothing_left_open(c, what);
        cases++;
        if (HasFailure()) break;
    }
    report("connection lost after every server byte");
}

// The server stops reading at each moment the client is about to send; the
// client's socket is full, so that send waits, and after five seconds the
// connection counts as lost.
TEST_F(net_fault_sweep, ServerStallingItsReadsForGood) {
    const call_outcome& ref = reference();
    ASSERT_EQ(ref.status, 0);
    const served_record& r = ref.record;
    for (size_t turn = 1; turn < r.turn_phase.size(); turn++) {
        // Turns after which the client sends before the server's next turn.
        if (r.turn_client_bytes[turn] == r.turn_client_bytes[turn - 1]) continue;
        // From the dialing on: the opening's failures are the port's own tests.
        int phase = r.turn_phase[turn];
        if (r.turn_phase[turn - 1] == phase_opening || phase == phase_closing) continue;
        served_faults faults;
        faults.stall_at_turn = (long)turn;
        std::string what = "server stalls for good after turn " + std::to_string(turn) + " at " +
                           std::to_string(r.turn_ms[turn - 1]) + " ms, " + phase_name(phase);
        call_outcome c = call_with(faults);
        ASSERT_EQ(c.status, status_of_phase(phase)) << what;
        EXPECT_GE(c.end_ms, r.turn_ms[turn - 1] + 5000) << what << ": the send waited its five seconds";
        EXPECT_LE(c.end_ms, r.turn_ms[turn - 1] + 5000 + 2500) << what;
        EXPECT_EQ(c.later_steps_tried, 0) << what;
        expect_nothing_left_open(c, what);
        cases++;
        if (HasFailure()) break;
    }
    report("server stalling its reads for good");
}

// A stall shorter than the client's patience only holds the client's send up.
TEST_F(net_fault_sweep, ServerStallingItsReadsForTwoSeconds) {
    const call_outcome& ref = reference();
    ASSERT_EQ(ref.status, 0);
    const served_record& r = ref.record;
    for (size_t turn = 1; turn < r.turn_phase.size(); turn++) {
        if (r.turn_client_bytes[turn] == r.turn_client_bytes[turn - 1]) continue;
        served_faults faults;
        faults.stall_at_turn = (long)turn;
        faults.stall_ms = 2000;
        std::string what = "server stalls for 2 s after turn " + std::to_string(turn) + " at " +
                           std::to_string(r.turn_ms[turn - 1]) + " ms, " + phase_name(r.turn_phase[turn]);
        call_outcome c = call_with(faults);
        expect_like_the_reference(c, 2000 + 500, what);
        cases++;
        if (HasFailure()) break;
    }
    report("server stalling its reads for two seconds");
}

// Every negotiation, subnegotiation and notification comes in two pieces,
// cut at each position in turn, the client reading the first before the
// second goes; with a silent step, the hang-up and reset go out through it.
TEST_F(net_fault_sweep, CommandsSplitAtEveryPosition) {
    for (int cut = 1; cut <= 10; cut++) {
        served_faults faults;
        faults.split_at = cut;
        std::string what = "every command cut " + std::to_string(cut) + " bytes in";
        call_outcome c = call_with(faults);
        expect_like_the_reference(c, 1000, what);
        cases++;

        int step = 1 + cut % 5;
        what += ", step " + std::to_string(step) + " silent";
        call_outcome failing = call_with(faults, step);
        EXPECT_EQ(failing.status, step) << what;
        expect_hung_up_and_reset(failing, what);
        expect_nothing_left_open(failing, what);
        cases++;
        if (HasFailure()) break;
    }
    report("commands split at every position");
}

TEST_F(net_fault_sweep, ServersThatKeepNegotiating) {
    struct loop_case {
        const char* name;
        served_loop loop;
    } rows[] = {
        {"acknowledges every answer", loop_acknowledges_all},
        {"asks again after every refusal", loop_asks_after_refusal},
        {"contradicts every answer about SGA", loop_contradicts_sga},
    };
    const call_outcome& ref = reference();
    for (const loop_case& row : rows) {
        served_faults faults;
        faults.loop = row.loop;
        std::string what = std::string("a server that ") + row.name;
        call_outcome c = call_with(faults);
        expect_like_the_reference(c, 0, what);
        // The opening's five, and a few answers about each option the
        // server brings up (BINARY, SGA, COM-PORT-OPTION, ECHO, TERMINAL-TYPE).
        EXPECT_LE(c.record.client_negotiations, 5 + 8 * 5) << what;
        EXPECT_LT(c.record.sent, 4 * ref.record.sent) << what;
        cases++;

        call_outcome failing = call_with(faults, 4);
        what += ", step 4 silent";
        EXPECT_EQ(failing.status, 4) << what;
        expect_hung_up_and_reset(failing, what);
        expect_nothing_left_open(failing, what);
        cases++;
    }
    report("servers that keep negotiating");
}

// The first carrier report comes behind more of the modem's chatter than the
// client's ring holds. Without a carrier the line is read at its speed
// (2400 bps here), so the report is reached once the line could have
// carried the chatter; the call must go on then, within a wait's nap.
TEST_F(net_fault_sweep, CarrierReportBehindChatterLetsTheCallGoOnAtOnce) {
    for (int chatter : {5000, 9000}) {
        served_faults faults;
        faults.chatter_before_carrier = chatter;
        std::string what = std::to_string(chatter) + " bytes of chatter before the carrier report";
        call_outcome c = call_with(faults);
        ASSERT_EQ(c.status, 0) << what;
        EXPECT_EQ(c.call_stands, 1) << what;
        EXPECT_EQ(count_of(world_heard(c.record.log), "ATDT5551234\\r"), 1) << what << ": dialled once";
        EXPECT_GE(c.record.carrier_reported_ms, 0) << what;
        int32_t line_ms = chatter * 10 * 1000 / 2400;
        EXPECT_GE(c.record.first_data_after_carrier_ms, c.record.carrier_reported_ms) << what;
        EXPECT_LE(c.record.first_data_after_carrier_ms, c.record.carrier_reported_ms + line_ms + 100) << what;
        expect_nothing_left_open(c, what);
        cases++;
    }
    report("carrier report behind chatter");
}

}  // namespace
