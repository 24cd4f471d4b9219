// The simulated world on its own, driven by a scripted terminal side.
#include "sim/world/sim.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/world/world.h"
#include "sim/world/world_fixture.h"

namespace {

// The text before the terminal type is asked for, 30 bytes long. Both texts are arrays rather than
// pointers because later tests take their length as sizeof less the terminating zero; the
// carrier-loss test also counts on the 30.
const char banner[] = "\r\nHOPNET\r\n313 12A\r\n\r\nTERMINAL=";
const char greeting[] = "\r\nWelcome to the Simulated BBS\r\nYour name? ";

// Walks one call through every stage in order, with the default world and no faults; each step
// relies on the stage the one before it left.
TEST_F(world, WholeCallFromTheLocalModemToTheBbs) {
    type("ATZ\r");
    EXPECT_EQ(listen(500), "ATZ\r\r\nOK\r\n");
    type("ATDT5551234\r");
    EXPECT_EQ(listen(3000), "ATDT5551234\r\r\nCONNECT 2400\r\n");
    EXPECT_EQ(sim_carrier(), 1);
    EXPECT_EQ(sim_stage(), sim_network_attention);
    EXPECT_STREQ(sim_world.dialled, "5551234");

    // One ask(1) covers both halves of the first step: the banner, and the prompt that follows the
    // terminal type. It still counts as a single try below.
    EXPECT_EQ(ask(1), std::string(banner) + "\r\n@");
    EXPECT_EQ(sim_stage(), sim_network_prompt);
    EXPECT_EQ(ask(2), "\r\nD/GAATL/12 CONNECTED\r\n");
    EXPECT_EQ(sim_stage(), sim_outdial);
    EXPECT_EQ(ask(3), "\r\nOK\r\n");
    EXPECT_EQ(ask(4), "\r\nHELLO: I'M READY\r\n*");
    // Reaching the outdial modem is not yet the call: sim_call_stands turns nonzero only with the
    // remote system's answer to step 5.
    EXPECT_EQ(sim_call_stands(), 0);
    EXPECT_EQ(ask(5), std::string(dial_answer) + greeting);
    EXPECT_EQ(sim_call_stands(), 1);
    for (int step = 1; step <= 5; step++) EXPECT_EQ(sim_step_tries(step), 1) << "step " << step;

    type("bob\r");
    // The BBS leaves CR and LF out of its echo, so "bob" is followed directly by the answer's own
    // CR LF. The local modem above does echo the CR, hence its "\r\r\n".
    EXPECT_EQ(listen(1000), "bob\r\nHello, bob.\r\nCommand? ");

    // The caller hangs up without BYE, so there is no Goodbye and just one NO CARRIER, the local
    // modem's.
    sim_dte_dtr(0, t);
    EXPECT_EQ(listen(1000), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(sim_carrier(), 0);
    EXPECT_EQ(sim_call_stands(), 0);
    EXPECT_EQ(sim_stage(), sim_idle);
}

// At 300 bps a byte takes 10 / 300 s = 33.3 ms. Keys go in 50 ms apart, so the T typed at 50 is
// back at 83.3, seen at the next whole millisecond, 84. The answer has no gaps: it queues behind
// the echoed CR and runs on at 33.3 ms a byte.
TEST_F(world, BytesTakeTenBitTimesAtTheTerminalSpeed) {
    sim_dte_speed(300, 0);
    std::string got = type_listening("ATZ\r");
    got += listen(1000);
    EXPECT_EQ(got, "ATZ\r\r\nOK\r\n");
    // 33.3 ms a byte: the echo right behind each key, then the answer.
    std::vector<std::pair<int32_t, int>> expected = {{34, 'A'},   {84, 'T'},  {134, 'Z'}, {184, '\r'}, {217, '\r'},
                                                     {250, '\n'}, {284, 'O'}, {317, 'K'}, {350, '\r'}, {384, '\n'}};
    EXPECT_EQ(arrivals, expected);
}

// Checks the same moment three ways: the carrier alone without pacing, the paced message that must
// end on it, and the carrier again with pacing on. The delay counts from the carriage return, the
// twelfth key at 50 ms spacing, so 11 * 50 = 550.
TEST_F(world, CarrierRisesAfterTheDelayAsTheConnectMessageEnds) {
    sim_world_setup.byte_pacing = 0;
    type("ATDT5551234\r");  // the carriage return at 550
    EXPECT_EQ(carrier_becomes(1, 10000), 550 + 2000);
    SetUp();
    sim_dte_speed(1200, 0);
    // The world's clock starts over with SetUp, so the script's own clock has to go back with it;
    // the loops over cases below do the same.
    t = 0;
    type("ATDT5551234\r");
    // Stops at 2400, after the echoes but before the message starts at 2550 - 133.3 = 2416.7, so
    // that arrivals then holds the message alone.
    listen(2400 - t);
    arrivals.clear();
    EXPECT_EQ(listen(600), "\r\nCONNECT 1200\r\n");
    // 16 bytes of 8.33 ms, the last one there as the carrier rises.
    ASSERT_EQ(arrivals.size(), 16u);
    // The message starts at 2416.7 and its first byte needs 8.3 ms, which makes 2425.
    EXPECT_EQ(arrivals.front().first, 2550 - 133 + 8);
    EXPECT_EQ(arrivals.back().first, 2550);
    sim_reset();
    SetUp();
    sim_dte_speed(1200, 0);
    t = 0;
    type("ATDT5551234\r");
    // Asked separately because listen above runs past the rise and shows only when the text came,
    // not when the carrier changed.
    EXPECT_EQ(carrier_becomes(1, 10000), 2550);
}

// What is typed, and the exact bytes expected back, echo included.
struct command_case {
    const char* typed;
    const char* answer;
};

// The line is judged after editing and whatever its letter case or leading blanks, while the echo
// returns the bytes as typed, backspace included. A line that is not an AT command, or is empty,
// is echoed and gets no result code.
TEST_F(world, LocalModemEchoesAndAnswersAtCommands) {
    const command_case cases[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"ATZ\r", "ATZ\r\r\nOK\r\n"},
        {"at&f&c1&d2\r", "at&f&c1&d2\r\r\nOK\r\n"},
        {"ATS7=45S0?\r", "ATS7=45S0?\r\r\nOK\r\n"},
        {"  ATQ0V1\r", "  ATQ0V1\r\r\nOK\r\n"},
        {"ATX\x08Z\r", "ATX\x08Z\r\r\nOK\r\n"},
        {"hello\r", "hello\r"},
        {"\r", "\r"},
    };
    for (const command_case& c : cases) {
        SetUp();
        t = 0;
        type(c.typed);
        EXPECT_EQ(listen(1000), c.answer) << c.typed;
    }
}

// The modem's command, the network's line and the BBS's are typed alike:
// BS or DEL takes back a byte, LF is ignored, and a byte past the 199th of
// a line is lost.
TEST_F(world, EveryPartTakesBackspacesAndLineFeedsAlike) {
    type("AX\x7fT\r");
    EXPECT_EQ(listen(500), "AX\x7fT\r\r\nOK\r\n") << "the modem";
    type("A\nT\r");
    EXPECT_EQ(listen(500), "A\nT\r\r\nOK\r\n") << "the modem";

    dial_in();
    ask(1);
    // The network gives no echo. Taking back the X and skipping the LF leaves "C
    // D/GAATL/12,guest,secret".
    type("C D/GAAX\x08TL/1\n2,guest,secret\r");
    EXPECT_EQ(listen(3000), "\r\nD/GAATL/12 CONNECTED\r\n") << "the network";
    ask(3);
    ask(4);
    ask(5);

    // BS and DEL each take one x from "boxx", leaving "bo", and the b completes "bob". The echo
    // shows both erasing bytes but not the LF, which sim_remote_input keeps out of it.
    type("boxx\x08\x7f\nb\r");
    EXPECT_EQ(listen(1000),
              "boxx\x08\x7f"
              "b\r\nHello, bob.\r\nCommand? ")
        << "the BBS";
    // All 250 bytes are echoed, since the echo comes before the line editor, but the name in the
    // answer stops at the 199 the line holds. The CR still ends the overfull line.
    std::string long_name(250, 'a');
    type(long_name + "\r", 5);
    EXPECT_EQ(listen(3000), long_name + "\r\nHello, " + std::string(199, 'a') + ".\r\nCommand? ") << "the BBS";
}

// ATE0 is itself still echoed, as it takes effect only at its CR. In the same way the ATZ that
// restores the echo is typed unseen, and the AT after it is the first line to show again.
TEST_F(world, EchoOffUntilReset) {
    type("ATE0\r");
    EXPECT_EQ(listen(500), "ATE0\r\r\nOK\r\n");
    type("AT\r");
    EXPECT_EQ(listen(500), "\r\nOK\r\n");
    type("ATZ\r");
    EXPECT_EQ(listen(500), "\r\nOK\r\n");
    type("AT\r");
    EXPECT_EQ(listen(500), "AT\r\r\nOK\r\n");
}

// Quiet holds from the ATQ1 on, which gets no OK of its own, and lasts across a whole call. ATZ
// lifts it before answering, so its own OK is heard.
TEST_F(world, QuietModemChangesItsCarrierWithoutAWord) {
    type("ATQ1\r");
    EXPECT_EQ(listen(500), "ATQ1\r");
    type("ATDT5551234\r");
    EXPECT_EQ(listen(3000), "ATDT5551234\r");
    EXPECT_EQ(sim_carrier(), 1);
    sim_dte_dtr(0, t);
    EXPECT_EQ(listen(500), "");
    EXPECT_EQ(sim_carrier(), 0);
    sim_dte_dtr(1, t);
    type("ATZ\r");
    EXPECT_EQ(listen(500), "ATZ\r\r\nOK\r\n");
}

// Not even an echo comes back, and the 5 s waited are well past the 2 s after which a dial that
// had been taken would raise the carrier.
TEST_F(world, NoCommandsWhileDtrIsLow) {
    sim_dte_dtr(0, 0);
    type("ATDT5551234\r");
    EXPECT_EQ(listen(5000), "");
    EXPECT_EQ(sim_carrier(), 0);
    EXPECT_EQ(sim_dtr(), 0);
}

TEST_F(world, DialsThatDoNotConnect) {
    struct dial_case {
        const char* name;
        const char* typed;
        int never_carrier;
    } cases[] = {
        {"another number", "ATDT5550000\r", 0},
        {"no number", "ATD\r", 0},
        {"access number that never answers", "ATDT5551234\r", 1},
    };
    for (const dial_case& c : cases) {
        SetUp();
        // Unpaced, the whole message arrives at the instant it is due, so the end of the 45 s can
        // be checked to the millisecond.
        sim_world_setup.byte_pacing = 0;
        sim_world_setup.never_carrier = c.never_carrier;
        t = 0;
        type(c.typed);
        // The script's clock stands one 50 ms key gap past the last key, so this is when the CR
        // went in.
        int32_t cr = t - 50;
        // Runs to 1 ms before the end of the wait, where the modem must still be dialing; the one
        // further millisecond below must bring the message.
        EXPECT_EQ(listen(cr + 44999 - t), std::string(c.typed)) << c.name;  // the echo, then nothing
        EXPECT_EQ(sim_stage(), sim_dialing) << c.name;
        EXPECT_EQ(listen(1), "\r\nNO CARRIER\r\n") << c.name;
        EXPECT_EQ(t, cr + 45000) << c.name;
        EXPECT_EQ(sim_carrier(), 0) << c.name;
        EXPECT_EQ(sim_stage(), sim_idle) << c.name;
    }
}

// One second into the dial is short of the 2 s to carrier, and the 5 s listened afterwards go past
// it, so a dial that was not really ended would show up as a CONNECT. The key that ends the dial
// is not echoed.
TEST_F(world, DialEndsOnAKeyOrDtrFalling) {
    for (int by_dtr = 0; by_dtr <= 1; by_dtr++) {
        SetUp();
        sim_world_setup.byte_pacing = 0;
        t = 0;
        type("ATDT5551234\r");
        listen(1000);
        if (by_dtr)
            sim_dte_dtr(0, t);
        else
            type("x");
        EXPECT_EQ(listen(5000), "\r\nNO CARRIER\r\n");
        EXPECT_EQ(sim_carrier(), 0);
        EXPECT_EQ(sim_stage(), sim_idle);
    }
}

// City and speed are judged apart from the sign-on, each with its own error text. The city is
// taken in either letter case and answered in capitals; the password is compared to the byte, so a
// trailing blank spoils it. Without a second comma the command is malformed rather than denied,
// and an empty line just brings the prompt back.
TEST_F(world, ConnectCommandIsChecked) {
    struct connect_case {
        const char* command;
        const char* answer;
    } cases[] = {
        {"C D/GAATL/12,guest,secret\r", "\r\nD/GAATL/12 CONNECTED\r\n"},
        {"C D/gaatl/24,guest,secret\r", "\r\nD/GAATL/24 CONNECTED\r\n"},
        {"C D/NYNYC/3,guest,secret\r", "\r\nD/NYNYC/3 CONNECTED\r\n"},
        {"C D/XXATL/12,guest,secret\r", "\r\n? UNKNOWN ADDRESS\r\n\r\n@"},
        {"C D/GAATL/9,guest,secret\r", "\r\n? INVALID SPEED\r\n\r\n@"},
        {"C D/GAATL/12,guest,wrong\r", "\r\nACCESS DENIED\r\n\r\n@"},
        {"C D/GAATL/12,nobody,secret\r", "\r\nACCESS DENIED\r\n\r\n@"},
        {"C D/GAATL/12,guest,secret \r", "\r\nACCESS DENIED\r\n\r\n@"},
        {"C D/GAATL/12,guest\r", "\r\n? INVALID ADDRESS\r\n\r\n@"},
        {"C GAATL\r", "\r\n? INVALID ADDRESS\r\n\r\n@"},
        {"HELLO\r", "\r\n?\r\n@"},
        {"\r", "\r\n@"},
    };
    for (const connect_case& c : cases) {
        SetUp();
        t = 0;
        reach_step(2);
        type(c.command);
        std::string got = listen(3000);
        EXPECT_EQ(got, c.answer) << c.command;
        // Only the accepted answer may hold CONN, as that is what tells success from refusal; the
        // stage must agree with the text.
        bool connected = got.find("CONN") != std::string::npos;
        EXPECT_EQ(sim_stage(), connected ? sim_outdial : sim_network_prompt) << c.command;
    }
}

// The program that runs the world answers its questions through the
// hooks: here one city and one subscriber of its own, and the outdial's
// dial left waiting for it.
TEST_F(world, TheHooksAnswerForTheCitiesTheSubscribersAndTheDial) {
    struct connect_case {
        const char* command;
        const char* answer;
    } cases[] = {
        {"C D/HOME/24,ada,lovelace\r", "\r\nD/HOME/24 CONNECTED\r\n"},
        {"C D/home/12,ada,lovelace\r", "\r\nD/HOME/12 CONNECTED\r\n"},
        {"C D/GAATL/24,ada,lovelace\r", "\r\n? UNKNOWN ADDRESS\r\n\r\n@"},
        {"C D/HOME/24,guest,secret\r", "\r\nACCESS DENIED\r\n\r\n@"},
    };
    for (const connect_case& c : cases) {
        SetUp();
        t = 0;
        // The hooks are plain function pointers, so these lambdas can capture nothing. They are
        // set after SetUp, which would clear them, and anew for each case.
        sim_world_hooks.knows_city = [](const char* city) {
            return (int)(std::string(city) == "HOME" || std::string(city) == "home");
        };
        sim_world_hooks.accepts_subscriber = [](const char* user, const char* password) {
            return (int)(std::string(user) == "ada" && std::string(password) == "lovelace");
        };
        sim_world_hooks.dials_real_systems = [] { return 1; };
        reach_step(2);
        type(c.command);
        EXPECT_EQ(listen(3000), c.answer) << c.command;
    }
    // Goes on from the last case, whose refusal left the world at the prompt with the hooks still
    // set.
    type("C D/home/24,ada,lovelace\r");
    ASSERT_EQ(listen(3000), "\r\nD/HOME/24 CONNECTED\r\n");
    ask(3);
    ask(4);
    type("D5550123\r");
    // With dials_real_systems nonzero the simulated BBS stays out of it: no answer comes until
    // sim_outdial_result is called, which this test never does.
    EXPECT_EQ(listen(3000), "") << "the dial waits for the gateway";
    sim_dial dial;
    ASSERT_EQ(sim_outdial_request(&dial), 1);
    // The gateway gets the city as it was typed, though the CONNECTED text gave it in capitals.
    EXPECT_STREQ(dial.city, "home");
    EXPECT_STREQ(dial.number, "5550123");
    EXPECT_STREQ(dial.user_id, "ada");

    sim_reset();
    EXPECT_EQ(sim_world_hooks.knows_city, nullptr) << "sim_reset clears the hooks";
    EXPECT_EQ(sim_world_hooks.accepts_subscriber, nullptr);
    EXPECT_EQ(sim_world_hooks.dials_real_systems, nullptr);
}

// What the network never takes as a sign-on, whatever the subscribers
// say: an empty password, a user id or password longer than 63
// characters, a command longer than its line holds.
TEST_F(world, SomeSignOnsAreRefusedWhateverTheSubscribersSay) {
    std::string u63(63, 'u'), p63(63, 'p');
    // The long cases are measured against the 199 bytes a line holds. "C", 175 blanks and the 23
    // bytes of "D/GAATL/12,guest,secret" make exactly 199 and are accepted. With XYZ added, the
    // bytes kept would still read as that good command, so the refusal must come from the overflow
    // being remembered. 300 times u fills the line before the second comma, and that too must be
    // denied, not called a bad address.
    struct connect_case {
        const char* name;
        std::string command;
        const char* answer;
    } cases[] = {
        {"an empty password", "C D/GAATL/12,guest,\r", "\r\nACCESS DENIED\r\n\r\n@"},
        {"63 characters each", "C D/GAATL/12," + u63 + "," + p63 + "\r", "\r\nD/GAATL/12 CONNECTED\r\n"},
        {"a 64-character user id", "C D/GAATL/12," + u63 + "u,secret\r", "\r\nACCESS DENIED\r\n\r\n@"},
        {"a 64-character password", "C D/GAATL/12,guest," + p63 + "p\r", "\r\nACCESS DENIED\r\n\r\n@"},
        {"past the line, no comma seen", "C D/GAATL/12," + std::string(300, 'u') + ",secret\r",
         "\r\nACCESS DENIED\r\n\r\n@"},
        {"past the line, after the password", "C" + std::string(175, ' ') + "D/GAATL/12,guest,secretXYZ\r",
         "\r\nACCESS DENIED\r\n\r\n@"},
        {"the line full, nothing lost", "C" + std::string(175, ' ') + "D/GAATL/12,guest,secret\r",
         "\r\nD/GAATL/12 CONNECTED\r\n"},
    };
    for (const connect_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        t = 0;
        // Says yes to everybody, so each refusal below is the network's own rule and not the
        // hook's.
        sim_world_hooks.accepts_subscriber = [](const char*, const char*) { return 1; };
        sim_world_setup.password[0] = 0;
        reach_step(2);
        type(c.command, 5);
        EXPECT_EQ(listen(3000), c.answer);
    }
}

// A refused sign-on is answered as late as the program that runs the world
// says, and nothing the caller sends is taken before: the next try waits.
TEST_F(world, AFailedSignOnWaitsForTheHooksDelay) {
    // Static because the hook cannot capture a local variable; cleared because a static keeps its
    // contents if the test is repeated in one process.
    static std::vector<std::string> reported;
    reported.clear();
    sim_world_hooks.sign_on_failed = [](const char* user, int64_t) {
        reported.push_back(user);
        return (int64_t)5000000;
    };
    reach_step(2);
    type("C D/GAATL/12,guest,secret\r");
    EXPECT_EQ(listen(3000), "\r\nD/GAATL/12 CONNECTED\r\n");
    EXPECT_TRUE(reported.empty()) << "a sign-on that works is no failure";

    SetUp();
    t = 0;
    sim_world_hooks.sign_on_failed = [](const char* user, int64_t) {
        reported.push_back(user);
        return (int64_t)5000000;
    };
    reach_step(2);
    type("C D/GAATL/12,mallory,guess\r");
    int32_t typed = t;
    // The world stays at the network prompt while the answer is held, and sim_dte_room returns 0
    // until held_until_us is reached. A caller that respects it sends no second guess meanwhile.
    EXPECT_EQ(sim_dte_room(), 0) << "the caller's bytes wait";
    std::string got = listen(4900);
    EXPECT_EQ(got, "") << "nothing before the delay";
    EXPECT_EQ(sim_dte_room(), 0);
    arrivals.clear();
    EXPECT_EQ(listen(3000), "\r\nACCESS DENIED\r\n\r\n@");
    ASSERT_FALSE(arrivals.empty());
    EXPECT_GE(arrivals.front().first - typed, 5000);
    EXPECT_GT(sim_dte_room(), 0) << "taken again once the answer comes";
    // One refused command gives one report, with the user id that was typed.
    EXPECT_EQ(reported, std::vector<std::string>{"mallory"});
}

// The command sent is a good one, so the refusal comes from the fault alone. Each refusal ends in
// a new prompt, which is why step 2 can be asked again without redialing.
TEST_F(world, RefusedConnect) {
    sim_world_setup.wrong_city_answer = 1;
    reach_step(2);
    for (int i = 0; i < 3; i++) {
        std::string got = ask(2);
        EXPECT_EQ(got, "\r\nREFUSED BY HOST\r\n\r\n@");
        EXPECT_EQ(got.find("CONN"), std::string::npos);
    }
    EXPECT_EQ(sim_step_tries(2), 3);
    EXPECT_EQ(sim_stage(), sim_network_prompt);
}

// Silence must not look like a lost call: each try is still counted, while the stage and the
// carrier stay as they were.
TEST_F(world, SilentStepNeverAnswers) {
    for (int step = 1; step <= 5; step++) {
        SetUp();
        t = 0;
        sim_world_setup.silent_step = step;
        reach_step(step);
        int before = sim_stage();
        EXPECT_EQ(ask(step, 30000), "") << "step " << step;
        EXPECT_EQ(ask(step, 30000), "") << "step " << step;
        EXPECT_EQ(sim_step_tries(step), 2) << "step " << step;
        EXPECT_EQ(sim_stage(), before) << "step " << step;
        EXPECT_EQ(sim_carrier(), 1) << "step " << step;
    }
}

TEST_F(world, BabbleFromAStepOnNeverStopsUntilTheCarrierGoes) {
    for (int step = 1; step <= 5; step++) {
        SetUp();
        t = 0;
        sim_world_setup.babble_step = step;
        reach_step(step);
        arrivals.clear();
        // At 2400 bps a byte takes 4.17 ms, so 60 s less the 200 ms think time hold about 14350
        // bytes. Rounded up to whole milliseconds, neighbours lie 4 or 5 ms apart; a larger gap
        // would mean the babble had paused.
        std::string got = ask(step, 60000);
        // A byte every 4.2 ms at 2400 bps, from the think time on.
        ASSERT_GT(arrivals.size(), 14000u) << "step " << step;
        for (size_t i = 1; i < arrivals.size(); i++)
            ASSERT_LE(arrivals[i].first - arrivals[i - 1].first, 5) << "step " << step << ", byte " << i;
        // The text again is no answer either; and no byte could begin an
        // expected text.
        got += ask(step, 10000);
        EXPECT_EQ(sim_step_tries(step), 2) << "step " << step;
        for (char c : got) {
            // Bit 7 is dropped first, as a terminal reading seven bits would do, so that a byte
            // cannot pass as harmless only because its top bit is set.
            char clear = (char)(c & 0x7F);
            ASSERT_FALSE((clear >= 'A' && clear <= 'Z') || clear == '@' || clear == '*') << "step " << step;
        }
        sim_dte_dtr(0, t);
        std::string after = listen(5000);
        // Babble already under way may come before the message, so only the last 14 bytes are
        // compared, the length of "\r\nNO CARRIER\r\n". The size is asserted first because the
        // subtraction below would wrap around on a shorter text.
        ASSERT_GE(after.size(), 14u) << "step " << step;
        EXPECT_EQ(after.substr(after.size() - 14), "\r\nNO CARRIER\r\n") << "step " << step;
        EXPECT_EQ(sim_carrier(), 0) << "step " << step;
        EXPECT_EQ(listen(5000), "") << "step " << step;
    }
}

TEST_F(world, StepAnswersOnlyFromTheNthTry) {
    // Indexed by step number, with entry 0 unused. Each entry is only a part to look for, since
    // some answers carry more, such as the banner before the first prompt.
    const char* answer[6] = {"", "\r\n@", "CONNECTED", "OK", "*", "WER TO"};
    for (int step = 1; step <= 5; step++) {
        SetUp();
        t = 0;
        sim_world_setup.answer_after_tries[step] = 3;
        reach_step(step);
        EXPECT_EQ(ask(step), "") << "step " << step;
        EXPECT_EQ(ask(step), "") << "step " << step;
        EXPECT_NE(ask(step).find(answer[step]), std::string::npos) << "step " << step;
        EXPECT_EQ(sim_step_tries(step), 3) << "step " << step;
    }
}

TEST_F(world, SplitAnswersComeInPiecesWithGaps) {
    sim_world_setup.byte_pacing = 0;
    reach_step(3);
    // Set only now, so that the steps leading here are answered whole. With no pacing the bytes of
    // a piece share one time: the six bytes go out in pairs at 200, 500 and 800 ms after the CR,
    // the think time and then two gaps.
    sim_world_setup.split_reads = 2;
    sim_world_setup.split_gap_ms = 300;
    arrivals.clear();
    type("ATZ I\r");
    int32_t cr = t - 50;
    EXPECT_EQ(listen(3000), "\r\nOK\r\n");
    std::vector<std::pair<int32_t, int>> expected = {{cr + 200, '\r'}, {cr + 200, '\n'}, {cr + 500, 'O'},
                                                     {cr + 500, 'K'},  {cr + 800, '\r'}, {cr + 800, '\n'}};
    EXPECT_EQ(arrivals, expected);
}

// The local modem's echo and CONNECT carry the bit as well as the network's texts; with it
// cleared, the conversation reads as usual.
TEST_F(world, EightBitNoiseSetsBitSevenOnEveryByte) {
    sim_world_setup.eight_bit_noise = 1;
    type("ATDT5551234\r");
    std::string got = listen(3000);
    got += ask(1);
    got += ask(2);
    std::string clear;
    for (char c : got) {
        EXPECT_NE((uint8_t)c & 0x80, 0);
        clear += (char)(c & 0x7F);
    }
    EXPECT_EQ(clear, std::string("ATDT5551234\r\r\nCONNECT 2400\r\n") + banner + "\r\n@\r\nD/GAATL/12 CONNECTED\r\n");
}

TEST_F(world, LineNoiseComesBeforeEveryAnswerAndNeverLooksLikeOne) {
    sim_world_setup.line_noise = 12;
    const char* answer[6] = {
        "", "\r\n@", "\r\nD/GAATL/12 CONNECTED\r\n", "\r\nOK\r\n", "\r\nHELLO: I'M READY\r\n*", dial_answer};
    dial_in();
    for (int step = 1; step <= 5; step++) {
        std::string got = ask(step);
        // The noise stands between the banner and the prompt, so the banner is cut off the front.
        // In step 5 the greeting follows with no noise of its own and is cut off the end. What is
        // left is 12 noise bytes and the answer.
        if (step == 1) got = got.substr(sizeof banner - 1);
        if (step == 5) got = got.substr(0, got.size() - (sizeof greeting - 1));
        ASSERT_EQ(got.size(), 12 + std::string(answer[step]).size()) << "step " << step;
        EXPECT_EQ(got.substr(12), answer[step]) << "step " << step;
        for (char c : got.substr(0, 12)) {
            char clear = (char)(c & 0x7F);
            EXPECT_FALSE(clear >= 'A' && clear <= 'Z') << "step " << step;
            EXPECT_NE(clear, '@');
            EXPECT_NE(clear, '*');
        }
    }
    EXPECT_EQ(sim_call_stands(), 1);
}

// The wrapping goes around the complete answer, its CR LF at both ends included, so the expected
// text is neither first nor last in what arrives.
TEST_F(world, WrappedAnswersHoldTheExpectedTextInside) {
    sim_world_setup.wrap_answers = 1;
    reach_step(3);
    EXPECT_EQ(ask(3), "\r\n[network notice] \r\nOK\r\n [end of notice]\r\n");
}

TEST_F(world, CarrierFallsAfterTheNetworksNthByte) {
    // The banner is 30 bytes; the 32nd is the line feed before the prompt.
    sim_world_setup.carrier_lost_at_byte = 32;
    dial_in();
    // Bytes 31 and 32 are the CR LF of the prompt, so its "@" never arrives. The local modem's
    // echo and CONNECT are not counted, or the fall would come earlier in the text.
    EXPECT_EQ(ask(1), std::string(banner) + "\r\n" + "\r\nNO CARRIER\r\n");
    EXPECT_EQ(sim_carrier(), 0);
    EXPECT_EQ(sim_stage(), sim_idle);
    // The local modem is back in command mode: it only echoes.
    EXPECT_EQ(ask(2), step_text[2]);
}

// The count goes by arrival, not by when the bytes were queued: the call still stands at 999 with
// both bytes ordered. The byte that brings the carrier down is itself delivered and can be read
// afterwards.
TEST_F(world, CarrierFallsTheMomentItsByteArrives) {
    sim_world_setup.carrier_lost_at_byte = 1;
    sim_start_online(0);
    sim_far_end_send("xy", 2, 1000);
    sim_run_until(999);
    EXPECT_EQ(sim_carrier(), 1);
    EXPECT_EQ(sim_dte_readable(), 0);
    sim_run_until(1005);  // 'x' at 1004.2 ms at 2400 bps
    EXPECT_EQ(sim_carrier(), 0);
    EXPECT_EQ(sim_dte_read(), 'x');
}

// Result codes are turned off first, so the carrier alone shows the call's beginning and end.
TEST_F(world, CarrierFallsAWhileAfterItRose) {
    sim_world_setup.carrier_lost_after_ms = 100;
    type("ATQ1\r");
    listen(500);
    type("ATDT5551234\r");
    int32_t rose = carrier_becomes(1, 3000);
    ASSERT_GE(rose, 0);
    EXPECT_EQ(carrier_becomes(0, 1000), rose + 100);
    EXPECT_EQ(sim_stage(), sim_idle);
}

TEST_F(world, HangUpByDtr) {
    dial_in();
    sim_dte_dtr(0, t);
    int32_t dropped = t;
    EXPECT_EQ(carrier_becomes(0, 10000), dropped + 50);
    sim_dte_dtr(1, t);
    type("AT\r");
    // The NO CARRIER of the hang-up was not read before, so it comes ahead of the new command's
    // echo. Raising DTR again is what lets the modem take that command.
    EXPECT_EQ(listen(500), "\r\nNO CARRIER\r\nAT\r\r\nOK\r\n");
}

// A hang-up already due once the queued bytes are out (at 50 bps, minutes
// away) comes sooner when DTR falls: the usual delay after the drop.
TEST_F(world, DtrDroppedEndsTheCallWhateverIsQueued) {
    reach_step(6);
    listen(3000);  // the greeting
    sim_dte_speed(50, t);
    std::string screenful(2000, 'x');
    sim_far_end_send(screenful.data(), (int)screenful.size(), t);
    type("bye\r", 0);
    sim_run_until(t);
    ASSERT_EQ(sim_carrier(), 1);
    sim_dte_dtr(0, t);
    int32_t dropped = t;
    EXPECT_EQ(carrier_becomes(0, 600000), dropped + 50);
}

// A speed no modem line has (a client's SET-BAUDRATE of 1 bps, or 20 Mbit/s
// where a byte would take no time) leaves the speed as it was: the echo's
// first byte still takes its 10 bit times.
TEST_F(world, OnlyAModemLinesSpeedsAreTaken) {
    struct speed_case {
        int32_t asked;
        int32_t first_echo_ms;  // the A of AT, typed at 0
    } cases[] = {
        {50, 200}, {300, 34}, {115200, 1}, {49, 5}, {1, 5}, {0, 5}, {-9600, 5}, {115201, 5}, {20000000, 5},
    };
    // A refused speed leaves the default 2400 bps, where the echo takes 4.17 ms and is seen at 5.
    // At 50 bps it takes 200 ms, and at 115200 bps 0.09 ms, seen at 1.
    for (const speed_case& c : cases) {
        SCOPED_TRACE(c.asked);
        SetUp();
        t = 0;
        arrivals.clear();
        sim_dte_speed(c.asked, 0);
        type_listening("A", 1000);
        ASSERT_EQ(arrivals.size(), 1u);
        EXPECT_EQ(arrivals[0].first, c.first_echo_ms);
    }
}

// The BBS hanging up on BYE: the rest of what it sent, the outdial modem's
// NO CARRIER, and the carrier falls as that arrives; then the local modem's
// own result, unless the caller's own modem stands for it.
TEST_F(world, TheRemoteHangingUpEndsTheCall) {
    struct {
        const char* name;
        const char* typed;
        int modem_is_the_callers;
        const char* before_the_fall;
        const char* after_the_fall;
    } ways[] = {
        {"local modem", "bye\r", 0, "bye\r\nGoodbye.\r\n\r\nNO CARRIER\r\n", "\r\nNO CARRIER\r\n"},
        {"the caller's own modem", "bye\r", 1, "bye\r\nGoodbye.\r\n\r\nNO CARRIER\r\n", ""},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        SetUp();
        t = 0;
        arrivals.clear();
        sim_world_setup.modem_is_the_callers = way.modem_is_the_callers;
        reach_step(6);
        listen(3000);  // the greeting
        ASSERT_EQ(sim_call_stands(), 1);
        type(way.typed, 0);
        std::string before;
        int32_t last_arrival = -1;
        // Moves from one event to the next instead of by fixed steps, so t is the exact time of
        // the fall. The bytes are read after every event, the last included, which lets the fall
        // be compared with the last arrival.
        while (sim_carrier()) {
            int32_t next = sim_next_event();
            // INT32_MAX means nothing is due any more; without this check the loop would run on at
            // that time for ever.
            ASSERT_NE(next, INT32_MAX) << "the carrier never falls";
            t = next;
            sim_run_until(t);
            while (sim_dte_readable() > 0) {
                before += (char)sim_dte_read();
                last_arrival = t;
            }
        }
        EXPECT_EQ(before, way.before_the_fall);
        EXPECT_EQ(t, last_arrival) << "the carrier falls as the last byte arrives";
        EXPECT_EQ(sim_stage(), sim_idle);
        // The first NO CARRIER was the outdial modem's, sent over the call. This second one is the
        // local modem's, and is left out when the caller's own modem reports the end.
        EXPECT_EQ(listen(500), way.after_the_fall);
        type("AT\r");
        EXPECT_EQ(listen(500), "AT\r\r\nOK\r\n");
    }
}

// Unlike a hang-up by DTR there is no 50 ms delay: carrier, DTR and stage are checked without
// letting any time pass.
TEST_F(world, TheLineGoneEndsTheCallAtOnce) {
    sim_start_online(0);
    t = 0;
    ask(1);
    sim_line_gone(t);
    EXPECT_EQ(sim_carrier(), 0);
    EXPECT_EQ(sim_dtr(), 0);
    EXPECT_EQ(sim_stage(), sim_idle);
}

// A minute with DTR low is far beyond the 50 ms hang-up delay. The BBS then goes on in the same
// session, not from a new greeting.
TEST_F(world, CarrierThatStaysOnHangUp) {
    sim_world_setup.carrier_stays_on_hangup = 1;
    reach_step(6);
    sim_dte_dtr(0, t);
    listen(60000);
    EXPECT_EQ(sim_carrier(), 1);
    EXPECT_EQ(sim_call_stands(), 1);
    sim_dte_dtr(1, t);
    type("x\r");
    EXPECT_EQ(listen(500), "x\r\nHello, x.\r\nCommand? ");
}

TEST_F(world, BreakDuringACallDoesNoHarm) {
    reach_step(3);
    for (int i = 0; i < 3; i++) {
        sim_dte_break(1, t);
        t += 500;
        sim_dte_break(0, t);
    }
    // Six calls were made, but only those that begin a break are counted.
    EXPECT_EQ(sim_world.breaks, 3);
    EXPECT_EQ(sim_carrier(), 1);
    EXPECT_EQ(ask(3), "\r\nOK\r\n");
}

// Texts are queued with the time they are due. The purge takes "old", which arrived at 100, and
// leaves "new" with its event at 200 untouched.
TEST_F(world, PurgeDropsOnlyWhatHasArrived) {
    sim_world_setup.byte_pacing = 0;
    sim_start_online(0);
    sim_far_end_send("old", 3, 100);
    sim_far_end_send("new", 3, 200);
    sim_run_until(150);
    EXPECT_EQ(sim_dte_readable(), 3);
    sim_dte_purge();
    EXPECT_EQ(sim_dte_readable(), 0);
    EXPECT_EQ(sim_next_event(), 200);
    sim_run_until(200);
    EXPECT_EQ(sim_dte_read(), 'n');
}

TEST_F(world, StartedOnlineTheNetworkWaitsForItsPrompt) {
    sim_reset();
    sim_start_online(0);
    EXPECT_EQ(sim_carrier(), 1);
    EXPECT_EQ(sim_dtr(), 1);
    // The banner is not sent unasked: nothing is scheduled until the caller's "@" comes.
    EXPECT_EQ(sim_next_event(), INT32_MAX);
    EXPECT_EQ(ask(1), std::string(banner) + "\r\n@");
}

// The key stamped 10 is handled at 1000, and unpaced its echo is there at once. Running to 10
// afterwards neither turns the clock back nor leaves an event behind.
TEST_F(world, EarlierTimesCountAsTheTimeReached) {
    sim_world_setup.byte_pacing = 0;
    sim_run_until(1000);
    sim_dte_write('A', 10);
    sim_run_until(10);
    EXPECT_EQ(sim_dte_readable(), 1);  // echoed at 1000, not at 10
    EXPECT_EQ(sim_next_event(), INT32_MAX);
}

}  // namespace
