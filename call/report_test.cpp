// What the user sees around the call on the test line: the closing line of
// a failed run, the progress line on a terminal, and the echo ending on a
// new line.
#include "support/report.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>

#include "call/run.h"
#include "call/step.h"
#include "line/port.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "sim/world/sim.h"
#include "support/settings.h"
#include "tests/line_log.h"
#include "tests/shown.h"
#include "tests/sim_line/sim_line.h"
#include "tests/virtual/virtual_clock.h"

namespace {

struct seen_run {
    int status;
    std::string out;
    std::string err;
};

struct report : testing::Test {
    call_plan plan;
    void SetUp() override {
        sim_line_reset();
        set_up_call(&plan);
    }
    void TearDown() override {
        for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
    }
    seen_run call() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        seen_run r;
        r.status = run_call(&plan);
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        return r;
    }
};

struct outcome_case {
    const char* name;
    void (*set_up)(call_plan* plan);
    int status;
    const char* err;  // at -x1, after the banner
};

const outcome_case outcomes[] = {
    {"success", [](call_plan*) {}, 0, ""},
    {"silent step 1", [](call_plan*) { sim_world_setup.silent_step = 1; }, 1,
     "hopline: hanging up...\nhopline: step 1: no @ from the network after 10 tries.\n"},
    {"silent step 2", [](call_plan*) { sim_world_setup.silent_step = 2; }, 2,
     "hopline: hanging up...\nhopline: step 2: no CONN from the network after 5 tries.\n"},
    {"refused connect, -r1",
     [](call_plan*) {
         sim_world_setup.wrong_city_answer = 1;
         run_options.connect_tries = 1;
     },
     2, "hopline: hanging up...\nhopline: step 2: the network said REFUSED BY HOST (1 try).\n"},
    {"-r0", [](call_plan*) { run_options.connect_tries = 0; }, 2,
     "hopline: hanging up...\nhopline: step 2: not tried (-r0).\n"},
    {"silent step 3", [](call_plan*) { sim_world_setup.silent_step = 3; }, 3,
     "hopline: hanging up...\nhopline: step 3: no OK from the outdial modem after 5 tries.\n"},
    {"silent step 4", [](call_plan*) { sim_world_setup.silent_step = 4; }, 4,
     "hopline: hanging up...\nhopline: step 4: no * from the outdial modem after 5 tries.\n"},
    {"silent step 5, -l2",
     [](call_plan*) {
         sim_world_setup.silent_step = 5;
         run_options.dial_tries = 2;
     },
     5, "hopline: hanging up...\nhopline: step 5: no WER TO from the remote system after 2 tries.\n"},
    {"-l0", [](call_plan*) { run_options.dial_tries = 0; }, 5,
     "hopline: hanging up...\nhopline: step 5: not tried (-l0).\n"},
    // 33 bytes answer step 1; the carrier falls five bytes into CONNECTED's line.
    {"carrier lost in step 2", [](call_plan*) { sim_world_setup.carrier_lost_at_byte = 33 + 5; }, 2,
     "hopline: hanging up...\nhopline: step 2: carrier lost while waiting for CONN from the network.\n"},
    {"access number never answers", [](call_plan*) { sim_world_setup.never_carrier = 1; }, 6,
     "hopline: no carrier from the access number after 10 attempts.\n"},
    // Open, the carrier test, DTR, speed, the twelve characters of the dial,
    // then the carrier wait's tests: the device goes during the first of them.
    {"device gone while dialing", [](call_plan*) { sim_line_fail_device(18); }, 6,
     "hopline: line lost while dialing the access number (attempt 1 of 10).\n"},
    {"SIGTERM in step 3",
     [](call_plan*) {
         sim_world_setup.silent_step = 3;
         sim_line_signal_at_ms(20000, SIGTERM);
     },
     128 + SIGTERM, "hopline: hanging up...\nhopline: ended by SIGTERM; call hung up.\n"},
    {"SIGHUP while dialing", [](call_plan*) { sim_line_signal_at_ms(1000, SIGHUP); }, 128 + SIGHUP,
     "hopline: hanging up...\nhopline: ended by SIGHUP; call hung up.\n"},
    {"second signal in the hang-up",
     [](call_plan*) {
         sim_world_setup.carrier_stays_on_hangup = 1;
         sim_world_setup.silent_step = 3;
         sim_line_signal_at_ms(20000, SIGINT);
         sim_line_signal_at_ms(21000, SIGINT);
     },
     128 + SIGINT, "hopline: hanging up...\nhopline: ended by SIGINT; hang-up cut short by a second signal.\n"},
    // A call left standing on the line: hung up before the dial, or not.
    {"a standing call hung up first", [](call_plan*) { sim_start_online(0); }, 0,
     "hopline: carrier already up before dialing: hanging up first...\n"},
    {"a standing call that stays",
     [](call_plan*) {
         sim_world_setup.carrier_stays_on_hangup = 1;
         sim_start_online(0);
     },
     6,
     "hopline: carrier already up before dialing: hanging up first...\n"
     "hopline: carrier already up before dialing and still up 30 s after dropping DTR; nothing sent.\n"},
    {"a standing call reported during the dial that stays",
     [](call_plan*) {
         sim_world_setup.carrier_stays_on_hangup = 1;
         sim_start_online(0);
         sim_line_hide_carrier_until(8);
     },
     6,
     "hopline: carrier up before the dial could be answered: hanging up first...\n"
     "hopline: carrier up before the dial could be answered and still up 30 s after dropping DTR; "
     "nothing more sent.\n"},
    {"SIGINT while opening", [](call_plan*) { sim_line_signal_at_op(1, SIGINT); }, 128 + SIGINT,
     "hopline: ended by SIGINT before dialing.\n"},
};

TEST_F(report, EveryFailureEndsWithOneLineFromX1OnAndNoneAtX0) {
    for (const outcome_case& c : outcomes) {
        for (int verbosity : {0, 1, 5}) {
            SetUp();
            run_options.verbosity = (int8_t)verbosity;
            c.set_up(&plan);
            seen_run r = call();
            EXPECT_EQ(r.status, c.status) << c.name << " -x" << verbosity;
            EXPECT_EQ(r.err, verbosity == 0 ? "" : c.err) << c.name << " -x" << verbosity;
        }
    }
}

// The carrier falling at every moment of a call that would succeed: the
// last line names the step that lost it and whether it fell during a wait
// or was found gone before a try; before the carrier first came, the
// dialing never saw it.
TEST_F(report, CarrierLostAtAnyMomentIsReported) {
    run_options.verbosity = 1;
    call();
    long operations = sim_line_ops();
    const std::regex lost(
        "(hopline: hanging up\\.\\.\\.\n)?hopline: step ([1-5]): carrier lost "
        "(while waiting for (@|CONN|OK|\\*|WER TO) from [a-z ]+|before try [0-9]+ of [0-9]+)\\.\n");
    int during_a_wait = 0, before_a_try = 0, while_dialing = 0;
    for (long op = 1; op <= operations; op++) {
        SetUp();
        run_options.verbosity = 1;
        sim_line_force_carrier(op, 0);
        seen_run r = call();
        std::smatch m;
        if (r.status == 0) {
            EXPECT_EQ(r.err, "") << op << ": after the last carrier test";
        } else if (r.status == 6) {
            EXPECT_EQ(r.err, "hopline: no carrier from the access number after 10 attempts.\n") << op;
            while_dialing++;
        } else if (std::regex_match(r.err, m, lost)) {
            EXPECT_EQ(std::to_string(r.status), m[2].str()) << op << ": " << r.err;
            (m[3].str()[0] == 'w' ? during_a_wait : before_a_try)++;
        } else {
            ADD_FAILURE() << op << ": status " << r.status << ": " << r.err;
        }
    }
    EXPECT_GT(while_dialing, 0);
    EXPECT_GT(during_a_wait, 0);
    EXPECT_GT(before_a_try, 0);
}

// The whole stderr of a call whose step 3 never answers, on a terminal:
// the carrier wait and every try of step 3 draw their line once a second
// from the first whole second on, and each wait erases its line when it
// ends; the closing lines come after the last erase.
TEST_F(report, ProgressLineOnATerminal) {
    run_options.verbosity = 1;
    sim_world_setup.silent_step = 3;
    virtual_terminal_set(terminal_stderr);
    seen_run r = call();
    EXPECT_EQ(r.status, 3);
    auto erase = [](size_t length) { return "\r" + std::string(length, ' ') + "\r"; };
    std::string carrier_wait = "attempt 1 of 10, carrier wait 1 s";
    std::string expected = "\r" + carrier_wait + erase(carrier_wait.size());
    for (int k = 1; k <= 5; k++) {
        std::string line;
        for (int s = 1; s <= 4; s++) {
            line = "step 3, try " + std::to_string(k) + " of 5, " + std::to_string(s) + " s since the last character";
            expected += "\r" + line;
        }
        expected += erase(line.size());
    }
    expected += "hopline: hanging up...\nhopline: step 3: no OK from the outdial modem after 5 tries.\n";
    EXPECT_EQ(shown(r.err), shown(expected));
    EXPECT_EQ(r.out, "calling 5551234 (0)\n");
}

TEST_F(report, NoProgressLineAtX0OrOffATerminal) {
    for (int terminal : {terminal_none, terminal_stderr, terminal_shared}) {
        for (int verbosity : {0, 1}) {
            SetUp();
            sim_world_setup.silent_step = 3;
            run_options.verbosity = (int8_t)verbosity;
            virtual_terminal_set(terminal);
            seen_run r = call();
            bool shown_line = terminal != terminal_none && verbosity > 0;
            EXPECT_EQ(r.err.find('\r') != std::string::npos, shown_line) << terminal << " -x" << verbosity;
        }
    }
}

// A line of seconds that grow, over a wait that says the same.
TEST_F(report, LongerLinesAreBlankedWhereAShorterOneIsDrawn) {
    virtual_terminal_set(terminal_stderr);
    run_options.verbosity = 1;
    progress_start();
    testing::internal::CaptureStderr();
    progress_wait(0, " s", "a wait of many words, ");
    progress_deadline(60000);
    virtual_clock_advance_to(1000);
    progress_deadline(60000);
    progress_wait(1000, " s", "short, ");  // drawn at once over the longer line
    progress_end();
    EXPECT_EQ(shown(testing::internal::GetCapturedStderr()),
              shown("\ra wait of many words, 1 s\rshort, 0 s" + std::string(15, ' ') + std::string(15, '\b') + "\r" +
                    std::string(10, ' ') + "\r"));
}

// Everything on the line, with its time, stays as it is when the progress
// line is shown: only the carrier wait purges more often, on the extra
// passes of its loop, and a purge throws away only what no one reads.
TEST_F(report, LineTrafficIsTheSameWithTheProgressLineShown) {
    struct scenario {
        const char* name;
        void (*set_up)();
    } scenarios[] = {
        {"silent step 3", [] { sim_world_setup.silent_step = 3; }},
        {"success with split answers", [] { sim_world_setup.split_reads = 3; }},
        {"access number never answers", [] { sim_world_setup.never_carrier = 1; }},
        {"signal, slow hang-up",
         [] {
             sim_world_setup.carrier_stays_on_hangup = 1;
             sim_world_setup.silent_step = 5;
             sim_line_signal_at_ms(40000, SIGTERM);
         }},
    };
    for (const scenario& s : scenarios) {
        std::string traces[2];
        int32_t ended[2];
        for (int on = 0; on < 2; on++) {
            SetUp();
            run_options.verbosity = 2;
            s.set_up();
            virtual_terminal_set(on ? terminal_shared : terminal_none);
            seen_run r = call();
            EXPECT_EQ(r.err.find('\r') != std::string::npos, on == 1) << s.name << ": the progress line drawn";
            traces[on] = trace({line_open, line_close, line_write, line_read, line_dtr, line_break, line_speed});
            ended[on] = platform_clock_ms();
        }
        EXPECT_EQ(traces[1], traces[0]) << s.name;
        EXPECT_EQ(ended[1], ended[0]) << s.name;
    }
}

// Port operations in one silent wait for a character: without the line
// they do not grow with the wait's length; with it, once a second.
TEST_F(report, WaitsWakeOnlyWhileTheLineIsShown) {
    long operations[2][2];
    for (int on = 0; on < 2; on++) {
        for (int longer = 0; longer < 2; longer++) {
            SetUp();
            run_options.verbosity = 1;
            virtual_terminal_set(on ? terminal_stderr : terminal_none);
            progress_start();
            ASSERT_NE(sim_line_open(0), nullptr);
            sim_start_online(0);
            testing::internal::CaptureStderr();
            progress_wait(0, " s", "waiting, ");
            long before = sim_line_ops();
            EXPECT_EQ(wait_for_text(sim_line_port(), "never", longer ? 20 : 5), 0);
            operations[on][longer] = sim_line_ops() - before;
            progress_end();
            testing::internal::GetCapturedStderr();
            port_close(sim_line_port());
        }
    }
    EXPECT_EQ(operations[0][1], operations[0][0]);
    // Each extra second is one more pass of the loop: rx_ready, carrier, idle.
    EXPECT_EQ(operations[1][1] - operations[1][0], 15 * 3);
}

TEST_F(report, EchoEndsOnANewLine) {
    struct echo_case {
        const char* name;
        int verbosity;
        int silent_step;
        const char* ends;  // the end of standard output
    } cases[] = {
        {"-x0", 0, 0, ""},
        {"-x1: the calling line ends itself", 1, 0, "calling 5551234 (0)\n"},
        {"-x2: the echo ends on the match", 2, 0, "ANSWER TO\n"},
        {"-x9 failing: the reset's echo", 9, 1, "ATZ.\n"},
    };
    for (const echo_case& c : cases) {
        SetUp();
        run_options.verbosity = (int8_t)c.verbosity;
        run_options.command_echo = c.verbosity > 5;
        sim_world_setup.silent_step = c.silent_step;
        seen_run r = call();
        std::string ends = c.ends;
        if (ends.empty()) {
            EXPECT_EQ(r.out, "") << c.name;
            continue;
        }
        ASSERT_GE(r.out.size(), ends.size()) << c.name;
        EXPECT_EQ(shown(r.out.substr(r.out.size() - ends.size())), shown(ends)) << c.name;
        EXPECT_NE(r.out.substr(r.out.size() - 2), "\n\n") << c.name;
        // Nothing of it reaches the line.
        EXPECT_EQ(written().find('\n'), std::string::npos) << c.name;
    }
}

// Standard output on the progress line's terminal: an echo left mid-line
// is ended before the line is drawn over it. Elsewhere it goes on as is.
TEST_F(report, EchoOnTheSameTerminalIsNotDrawnOver) {
    for (int terminal : {terminal_stderr, terminal_shared}) {
        SetUp();
        run_options.verbosity = 9;
        run_options.command_echo = 1;
        sim_world_setup.never_carrier = 1;
        virtual_terminal_set(terminal);
        seen_run r = call();
        EXPECT_EQ(r.status, 6);
        std::string between = terminal == terminal_shared ? "\n" : "";
        EXPECT_NE(r.out.find("ATDT5551234." + between + "calling 5551234 (1)\n"), std::string::npos)
            << terminal << ": " << shown(r.out);
        EXPECT_EQ(r.out.substr(r.out.size() - 13), "ATDT5551234.\n") << terminal;
    }
}

}  // namespace
