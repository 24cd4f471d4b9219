// The whole call run against the simulated world: exit statuses, the line
// left up or hung up, the port opened and closed once.
#include "call/run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "call/plan.h"
#include "call/step.h"
#include "line/port.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "sim/world/sim.h"
#include "support/settings.h"
#include "tests/line_log.h"
#include "tests/sim_line/sim_line.h"

namespace {

const char dialled[] = "ATDT5551234\r";
const char init[] = "ATZ\r";

struct call_run : testing::Test {
    call_plan plan;
    void SetUp() override {
        sim_line_reset();
        set_up_call(&plan);
    }

    void expect_opened_and_closed_once() {
        EXPECT_EQ(sim_line_count(line_open), 1);
        EXPECT_EQ(sim_line_count(line_close), 1);
        ASSERT_GT(sim_line_event_count(), 0);
        EXPECT_EQ(sim_line_events()[sim_line_event_count() - 1].kind, line_close);
    }

    // The hang-up with carrier: DTR falls, and once the carrier is gone the
    // reset raises it again and sends the init string, all before the close.
    void expect_hang_up_with_carrier() {
        std::string tail = trace({line_dtr, line_speed, line_write});
        std::vector<int32_t> lowered = times_of(line_dtr, 0);
        ASSERT_EQ(lowered.size(), 1u);
        std::string expected = std::to_string(lowered[0]) + ":dtr0 ";
        size_t at = tail.rfind(expected);
        ASSERT_NE(at, std::string::npos) << tail;
        std::string after = tail.substr(at + expected.size());
        EXPECT_NE(after.find(":dtr1 "), std::string::npos) << after;
        EXPECT_EQ(written().substr(written().size() - 4), init);
        EXPECT_EQ(sim_carrier(), 0);
    }

    std::string steps_text() {
        return std::string("@\r\r") + plan.connect_text + "\r" + "ATZ I\r" + "\x05\r" + plan.dial_text + "\r";
    }
};

TEST_F(call_run, SuccessLeavesTheCallStanding) {
    EXPECT_EQ(run_call(&plan), 0);
    EXPECT_EQ(run_options.stage, 0);
    EXPECT_EQ(written(), dialled + steps_text());
    // Nothing is purged once the network steps have begun.
    int32_t first_step = times_of(line_write, '@')[0];
    EXPECT_GT(sim_line_count(line_purge), 0);
    for (int32_t purged : times_of(line_purge)) EXPECT_LT(purged, first_step);
    EXPECT_EQ(sim_call_stands(), 1);
    EXPECT_EQ(sim_dtr(), 1);
    EXPECT_EQ(times_of(line_dtr, 0).size(), 0u);  // never lowered: no hang-up
    for (int step = 1; step <= 5; step++) EXPECT_EQ(sim_step_tries(step), 1);
    expect_opened_and_closed_once();
    // The terminal program that comes next finds the BBS.
    sim_run_until(platform_clock_ms() + 5000);
    std::string waiting;
    while (sim_dte_readable() > 0) waiting += (char)sim_dte_read();
    EXPECT_NE(waiting.find("Welcome to the Simulated BBS"), std::string::npos) << waiting;
}

// The next program after a call that stands (the terminal program after
// hopline left without dropping DTR): the BBS answers there, and echoes
// what it gets, "@" among it. Nothing goes out until that call is hung up;
// the connect command only after this run's own dial, once the network has
// prompted. Also when the port reports the standing carrier only while the
// dial is sent.
TEST_F(call_run, ACallLeftStandingIsHungUpBeforeAnythingIsSent) {
    for (int reported_late : {0, 1}) {
        SetUp();
        ASSERT_EQ(run_call(&plan), 0) << "the first program's call";
        ASSERT_EQ(sim_call_stands(), 1);
        sim_run_until(platform_clock_ms() + 5000);
        sim_dte_purge();  // what the BBS said went to the terminal program

        sim_line_next_program();
        set_up_call(&plan);
        int from = sim_line_event_count();
        if (reported_late) sim_line_hide_carrier_until(sim_line_ops() + 8);
        EXPECT_EQ(run_call(&plan), 0) << reported_late;
        std::string again = written(from);
        std::string expected = (reported_late ? std::string(dialled) : std::string()) + dialled + steps_text();
        EXPECT_EQ(again, expected) << reported_late;
        // DTR fell first, before anything went out with the BBS on the line.
        std::vector<line_event> events(sim_line_events() + from, sim_line_events() + sim_line_event_count());
        size_t first_write = 0, first_drop = 0;
        while (first_write < events.size() && events[first_write].kind != line_write) first_write++;
        while (first_drop < events.size() && !(events[first_drop].kind == line_dtr && events[first_drop].value == 0))
            first_drop++;
        ASSERT_LT(first_drop, events.size()) << reported_late << ": never hung up";
        if (!reported_late) {
            EXPECT_LT(first_drop, first_write);
        }
        // Nothing of the network steps went out before the drop.
        size_t first_step = 0;
        while (first_step < events.size() &&
               !(events[first_step].kind == line_write && events[first_step].value == '@'))
            first_step++;
        EXPECT_LT(first_drop, first_step) << reported_late;
        EXPECT_EQ(sim_call_stands(), 1) << reported_late << ": this run's own call";
        int opened = 0;
        for (const line_event& e : events) opened += e.kind == line_open;
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(events.back().kind, line_close);
    }
}

TEST_F(call_run, EachSilentStepGivesItsStatusAndAHangUp) {
    const int tries[6] = {0, 10, 5, 5, 5, 5};
    for (int step = 1; step <= 5; step++) {
        SetUp();
        sim_world_setup.silent_step = step;
        EXPECT_EQ(run_call(&plan), step) << "step " << step;
        EXPECT_EQ(sim_step_tries(step), tries[step]) << "step " << step;
        for (int later = step + 1; later <= 5; later++) EXPECT_EQ(sim_step_tries(later), 0) << "step " << step;
        expect_hang_up_with_carrier();
        expect_opened_and_closed_once();
    }
}

TEST_F(call_run, RefusedConnectIsStatusTwo) {
    struct refusal {
        const char* name;
        const char* city;
        const char* password;
        int refused_by_host;
    } cases[] = {
        {"refused by the host", "GAATL", "secret", 1},
        {"unknown city", "XXXXX", "secret", 0},
        {"wrong password", "GAATL", "wrong", 0},
    };
    for (const refusal& c : cases) {
        SetUp();
        sim_world_setup.wrong_city_answer = c.refused_by_host;
        run_options.city = c.city;
        std::strcpy(settings.password, c.password);
        compose_call_plan(&plan);
        EXPECT_EQ(run_call(&plan), 2) << c.name;
        EXPECT_EQ(sim_step_tries(2), 5) << c.name;
        expect_hang_up_with_carrier();
        expect_opened_and_closed_once();
    }
}

TEST_F(call_run, NoConnectTriesFailsStepTwoAtOnce) {
    run_options.connect_tries = 0;
    EXPECT_EQ(run_call(&plan), 2);
    EXPECT_EQ(written(), std::string(dialled) + "@\r\r" + init);
    EXPECT_EQ(sim_step_tries(2), 0);
    expect_hang_up_with_carrier();
    expect_opened_and_closed_once();
}

TEST_F(call_run, AccessNumberThatNeverAnswers) {
    sim_world_setup.never_carrier = 1;
    EXPECT_EQ(run_call(&plan), status_no_carrier);
    EXPECT_EQ(status_no_carrier, 6);
    EXPECT_EQ(platform_clock_ms(), 10 * 62600);
    // Ten dials and their carriage returns; no hang-up, no init string.
    std::string expected;
    for (int attempt = 0; attempt < 10; attempt++) expected += std::string(dialled) + "\r\r";
    EXPECT_EQ(written(), expected);
    EXPECT_EQ(sim_line_count(line_dtr), 1 + 2 * 10);
    EXPECT_EQ(sim_dtr(), 1);
    expect_opened_and_closed_once();
}

TEST_F(call_run, PromptThatAnswersOnlyAfterTheThirdTry) {
    sim_world_setup.answer_after_tries[1] = 3;
    EXPECT_EQ(run_call(&plan), 0);
    EXPECT_EQ(sim_step_tries(1), 3);
    EXPECT_EQ(sim_call_stands(), 1);
    EXPECT_EQ(times_of(line_dtr, 0).size(), 0u);
}

TEST_F(call_run, SilentRemoteDialGetsFiveDialTextsTwentySecondsApart) {
    sim_world_setup.silent_step = 5;
    EXPECT_EQ(run_call(&plan), 5);
    // The D of ATDT, of the connect text, then of the five dial texts.
    std::vector<int32_t> d = times_of(line_write, 'D');
    ASSERT_EQ(d.size(), 7u);
    // Eight characters with 50 ms after each, the carriage return, 20 s.
    for (int i = 3; i < 7; i++) EXPECT_EQ(d[i] - d[i - 1], 8 * 50 + 20000) << i;
    EXPECT_EQ(times_of(line_dtr, 0)[0], d[6] + 8 * 50 + 20000);
    expect_hang_up_with_carrier();
}

TEST_F(call_run, CarrierLostInTheMiddleOfAStep) {
    // 33 bytes answer step 1; the carrier falls five bytes into CONNECTED's line.
    sim_world_setup.carrier_lost_at_byte = 33 + 5;
    EXPECT_EQ(run_call(&plan), 2);
    EXPECT_EQ(sim_step_tries(2), 1);
    EXPECT_EQ(sim_step_tries(3), 0);
    // No carrier at the hang-up: a carriage return, half a second, the reset.
    EXPECT_EQ(times_of(line_dtr, 0).size(), 0u);
    std::string tail = written().substr(written().size() - 5);
    EXPECT_EQ(tail, std::string("\r") + init);
    std::vector<int32_t> raised = times_of(line_dtr, 1);
    std::vector<int32_t> returns = times_of(line_write, '\r');
    EXPECT_EQ(raised.back() - returns[returns.size() - 2], 500);
    expect_opened_and_closed_once();
}

TEST_F(call_run, SignalHangsUpAndEndsWithItsNumber) {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        SetUp();
        sim_world_setup.silent_step = 3;  // step 3 runs from about 4 s to 30 s
        sim_line_signal_at_ms(20000, number);
        EXPECT_EQ(run_call(&plan), 128 + number) << number;
        EXPECT_EQ(times_of(line_dtr, 0), std::vector<int32_t>({20000})) << number;
        expect_hang_up_with_carrier();
        expect_opened_and_closed_once();
    }
}

TEST_F(call_run, SignalWhileDialingHangsUpWithoutCarrier) {
    sim_line_signal_at_ms(1000, SIGINT);
    EXPECT_EQ(run_call(&plan), 130);
    EXPECT_EQ(written(), std::string(dialled) + "\r" + init);
    EXPECT_EQ(times_of(line_dtr, 0).size(), 0u);
    expect_opened_and_closed_once();
}

TEST_F(call_run, SecondSignalCutsTheHangUpShort) {
    sim_world_setup.carrier_stays_on_hangup = 1;
    sim_world_setup.silent_step = 3;
    sim_line_signal_at_ms(20000, SIGINT);
    sim_line_signal_at_ms(21000, SIGINT);
    EXPECT_EQ(run_call(&plan), 130);
    EXPECT_EQ(times_of(line_dtr, 0), std::vector<int32_t>({20000}));
    // Without the second signal DTR would stay down for 30 s.
    EXPECT_EQ(times_of(line_dtr, 1).back(), 21000);
    // The init string still goes out, without its pauses.
    EXPECT_EQ(written().substr(written().size() - 4), init);
    EXPECT_EQ(platform_clock_ms(), 21000);
    expect_opened_and_closed_once();
}

TEST_F(call_run, PortThatCannotBeOpenedIsFatal) {
    struct open_case {
        int16_t port_index;
        const char* reason;
        const char* message;
    } cases[] = {
        {0, "", "^hopline: Cannot init COM1\\.\n$"},
        {1, "", "^hopline: Cannot init COM2\\.\n$"},
        {0, " (simulated line: no modem)", "^hopline: Cannot init COM1 \\(simulated line: no modem\\)\\.\n$"},
    };
    for (const open_case& c : cases) {
        SetUp();
        settings.port_index = c.port_index;
        sim_line_fail_open(c.reason);
        EXPECT_EXIT(run_call(&plan), testing::ExitedWithCode(2), c.message);
    }
}

}  // namespace

namespace {

TEST_F(call_run, SignalWhileOpeningEndsBeforeTheLineIsTouched) {
    sim_line_signal_at_op(1, SIGTERM);
    EXPECT_EQ(run_call(&plan), 128 + SIGTERM);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(sim_line_count(line_dtr), 0);
    expect_opened_and_closed_once();
}

TEST_F(call_run, SignalInTheMiddleOfADialTextStopsIt) {
    // The test line raises a timed signal in the first port operation at or
    // after its time: here the D of ATDT at 150 ms. Nothing more of the dial
    // goes out; the hang-up's carriage return and the init string follow.
    sim_line_signal_at_ms(120, SIGINT);
    EXPECT_EQ(run_call(&plan), 130);
    EXPECT_EQ(trace({line_write}), "50:A 100:T 150:D 200:\\r 750:A 800:T 850:Z 900:\\r");
    expect_opened_and_closed_once();
}

TEST_F(call_run, SignalInTheMiddleOfANetworkTextSendsNoClosingReturn) {
    catch_run_signals();
    ASSERT_NE(sim_line_open(0), nullptr);
    sim_line_signal_at_ms(120, SIGINT);
    int from = sim_line_event_count();
    send_text(sim_line_port(), "abcdef");
    EXPECT_EQ(trace({line_write}, from), "0:a 50:b 100:c 150:d");  // and no carriage return
    port_close(sim_line_port());
    signal(SIGINT, SIG_DFL);
}

}  // namespace
