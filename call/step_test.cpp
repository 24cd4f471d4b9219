// One exchange with the far end, on the test line: the bytes of a sent text
// with their times, the wait for the answer, and the tries.
#include "call/step.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/clock.h"
#include "sim/world/sim.h"
#include "support/settings.h"
#include "tests/line_log.h"
#include "tests/sim_line/sim_line.h"

namespace {

struct step : testing::Test {
    void SetUp() override {
        sim_line_reset();
        set_up_call();
        sim_world_setup.byte_pacing = 0;
    }
    // A call that stands, the far end sending text at the given time.
    void online() { sim_start_online(0); }
    void far_end(const std::string& text, int32_t at_ms) { sim_far_end_send(text.data(), (int)text.size(), at_ms); }
    std::string unread() {
        std::string out;
        while (sim_dte_readable() > 0) out += (char)sim_dte_read();
        return out;
    }
};

struct send_case {
    const char* text;
    const char* line;  // writes and breaks with their times
    int32_t ends;
};

TEST_F(step, SendTextEscapesAndPacing) {
    const send_case cases[] = {
        {"a\\65", "0:a 50:A 100:\\r", 100},
        {"a\\0b", "0:a 50:\\x00 100:b 150:\\r", 150},
        {"\\9x", "0:\\x09 50:x 100:\\r", 100},
        {"\\65601", "0:A 50:\\r", 50},  // 65601 in 16 bits is 65
        {"\\382", "0:~ 50:\\r", 50},    // low 8 bits a tilde, no escape begun
        {"\\126x", "100:\\r", 100},     // a tilde: x selects an empty colour
        {"\\b", "0:break1 500:break0 550:\\r", 550},
        {"abc\\c", "0:a 50:b 100:c", 200},  // 50 ms after the escape too
        {"\\d", "1050:\\r", 1050},
        {"x\\ry", "0:x 50:\\r 100:y 150:\\r", 150},
        {"\\s", "0:  50:\\r", 50},
        {"\\\\", "0:\\\\ 50:\\r", 50},
        {"a\\", "0:a 50:\\\\ 100:\\r", 100},
        {"\\B\\C\\D\\R\\S", "0:B 50:C 100:D 150:R 200:S 250:\\r", 250},
        {"\\q", "0:q 50:\\r", 50},
        {"@\r", "0:@ 50:\\r 100:\\r", 100},
        {"\x05", "0:\\x05 50:\\r", 50},
        {"pa~sw", "0:p 50:a 200:w 250:\\r", 250},  // a tilde takes itself and the next character
        {"ab~", "0:a 50:b", 150},                  // the closing carriage return selects a colour
        {"", "0:\\r", 0},
    };
    for (const send_case& c : cases) {
        SetUp();
        send_text(sim_line_port(), c.text);
        EXPECT_EQ(trace({line_write, line_break}), c.line) << c.text;
        EXPECT_EQ(platform_clock_ms(), c.ends) << c.text;
    }
}

TEST_F(step, ConnectTextGoesOutCharacterByCharacter) {
    send_text(sim_line_port(), "C D/GAATL/12,g,p");
    std::string expected;
    const char text[] = "C D/GAATL/12,g,p";
    for (int i = 0; i < 16; i++) {
        expected += std::to_string(i * 50) + ":" + describe_byte(text[i]) + " ";
    }
    expected += "800:\\r";
    EXPECT_EQ(trace({line_write}), expected);
}

TEST_F(step, WaitFindsTheTextInsideLongerTextAndLeavesTheRest) {
    online();
    far_end("xxCONNECTED\r\n", 100);
    EXPECT_EQ(wait_for_text(sim_line_port(), "CONN", 8), 1);
    EXPECT_EQ(platform_clock_ms(), 100);
    // The next step's wait reads the rest first.
    EXPECT_EQ(wait_for_text(sim_line_port(), "ED", 5), 1);
    EXPECT_EQ(platform_clock_ms(), 100);
    EXPECT_EQ(unread(), "\r\n");
}

TEST_F(step, NoMatchIsPutTogetherAcrossTwoWaits) {
    online();
    far_end("CO", 100);
    EXPECT_EQ(wait_for_text(sim_line_port(), "CONN", 1), 0);
    EXPECT_EQ(platform_clock_ms(), 1100);
    far_end("NN", 1200);
    EXPECT_EQ(wait_for_text(sim_line_port(), "CONN", 1), 0);
    EXPECT_EQ(platform_clock_ms(), 2200);
}

TEST_F(step, BitSevenIsClearedBeforeComparing) {
    struct bit_case {
        const char* name;
        std::string stream;
        const char* expect;
        int found;
    } cases[] = {
        {"0xCF is O", "C\xCFNN", "CONN", 1},
        {"0xC0 is @", "\xC0", "@", 1},
        {"0x80 is a zero byte and matches nothing", std::string("A\x80", 2) + "B", "AB", 0},
        {"a zero byte alone matches nothing", "\x80", "@", 0},
        {"letter case counts", "conn", "CONN", 0},
    };
    for (const bit_case& c : cases) {
        SetUp();
        online();
        far_end(c.stream, 100);
        EXPECT_EQ(wait_for_text(sim_line_port(), c.expect, 5), c.found) << c.name;
    }
}

TEST_F(step, AStreamThatKeepsComingKeepsTheWaitGoing) {
    for (const char* expect : {"OK", "*"}) {
        SetUp();
        online();
        for (int32_t at = 0; at <= 40000; at += 4000) far_end(".", at);
        EXPECT_EQ(wait_for_text(sim_line_port(), expect, 5), 0) << expect;
        EXPECT_EQ(platform_clock_ms(), 45000) << expect;  // five seconds after the last byte

        SetUp();
        online();
        for (int32_t at = 0; at <= 40000; at += 4000) far_end(".", at);
        far_end(expect, 43000);
        EXPECT_EQ(wait_for_text(sim_line_port(), expect, 5), 1) << expect;
        EXPECT_EQ(platform_clock_ms(), 43000) << expect;
    }
}

// A line that never falls silent for a whole timeout: the try ends all the
// same once it has waited ten timeouts, byte waiting or not.
TEST_F(step, ATryEndsAfterTenTimeoutsOfTalk) {
    struct talk_case {
        const char* expect;
        uint16_t timeout;
        int32_t every_ms;  // a dot this often, from 0 on
        int32_t text_at;   // the expected text comes here (-1: never)
        int found;
        int32_t ends;
        const char* unread;  // what the try left in the port
    } cases[] = {
        {"@", 5, 4000, -1, 0, 50000, ""},
        {"CONN", 8, 7000, -1, 0, 80000, ""},
        {"WER TO", 20, 19000, -1, 0, 200000, ""},
        {"*", 5, 4000, 49999, 1, 49999, ""},
        {"OK", 5, 4000, 49990, 1, 49990, ""},
        {"OK", 5, 4000, 50000, 0, 50000, "OK"},  // comes as the try ends: left for the next one
        {"OK", 5, 100, -1, 0, 50000, "."},       // the dot of 50 s is there, and stays
    };
    for (const talk_case& c : cases) {
        SetUp();
        online();
        for (int32_t at = 0; at < 10 * 1000 * c.timeout + 8000; at += c.every_ms) {
            if (c.text_at >= 0 && at > c.text_at) break;
            far_end(".", at);
        }
        if (c.text_at >= 0) far_end(c.expect, c.text_at);
        std::string what = std::string(c.expect) + " with a byte every " + std::to_string(c.every_ms) + " ms";
        EXPECT_EQ(wait_for_text(sim_line_port(), c.expect, c.timeout), c.found) << what;
        EXPECT_EQ(platform_clock_ms(), c.ends) << what;
        sim_run_until(c.ends);
        std::string rest = unread();
        EXPECT_EQ(rest.substr(0, std::strlen(c.unread)), c.unread) << what;
    }
}

TEST_F(step, ByteWaitingWhenTheCarrierDropsIsNotEchoed) {
    struct drop_case {
        const char* stream;
        const char* expect;
        int32_t lost_at;
        const char* echo;
    } cases[] = {
        {"@", "@", 1, ""},
        {"C", "CONN", 1, ""},
        {"CO", "CONN", 2, "C"},
    };
    for (const drop_case& c : cases) {
        SetUp();
        run_options.verbosity = 2;
        sim_world_setup.carrier_lost_at_byte = c.lost_at;
        online();
        int n = (int)std::strlen(c.stream);
        for (int i = 0; i < n; i++) far_end(std::string(1, c.stream[i]), 100 * (i + 1));
        testing::internal::CaptureStdout();
        EXPECT_EQ(wait_for_text(sim_line_port(), c.expect, 5), 0) << c.stream;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.echo) << c.stream;
        EXPECT_EQ(platform_clock_ms(), 100 * n) << c.stream;
    }
}

TEST_F(step, EchoOfReceivedCharactersAboveVerbosityOne) {
    for (int verbosity : {1, 2, -56}) {
        SetUp();
        run_options.verbosity = (int8_t)verbosity;
        online();
        far_end(std::string("ab\r\n\x01\x80\xC0rest", 11), 100);
        testing::internal::CaptureStdout();
        EXPECT_EQ(wait_for_text(sim_line_port(), "@", 5), 1);
        std::string shown = testing::internal::GetCapturedStdout();
        EXPECT_EQ(shown, verbosity > 1 ? std::string("ab\r\n\x01\0@", 7) : "") << verbosity;
        EXPECT_EQ(unread(), "rest");
    }
}

TEST_F(step, NoTriesAtAll) {
    for (int16_t tries : {0, -1, -32768}) {
        SetUp();
        online();
        run_options.stage = 2;
        EXPECT_EQ(run_step(sim_line_port(), "C D/GAATL/12,guest,secret", "CONN", 8, tries), 0) << tries;
        EXPECT_EQ(run_options.stage, 3) << tries;
        EXPECT_EQ(written(), "") << tries;
        EXPECT_EQ(platform_clock_ms(), 0) << tries;
    }
}

TEST_F(step, SilentTriesEachSendAndWaitTheFullTimeout) {
    online();
    sim_line_idle_step(1);
    EXPECT_EQ(run_step(sim_line_port(), "x", "@", 5, 3), 0);
    EXPECT_EQ(trace({line_write}), "0:x 50:\\r 5050:x 5100:\\r 10100:x 10150:\\r");
    EXPECT_EQ(platform_clock_ms(), 15150);
    EXPECT_EQ(run_options.stage, 1);
}

TEST_F(step, AnswerOnTheSecondTryAgainstTheNetwork) {
    sim_world_setup.answer_after_tries[1] = 2;
    online();
    EXPECT_EQ(run_step(sim_line_port(), "@\r", "@", 5, 10), 1);
    EXPECT_EQ(sim_step_tries(1), 2);
    EXPECT_EQ(trace({line_write}), "0:@ 50:\\r 100:\\r 5100:@ 5150:\\r 5200:\\r");
    EXPECT_EQ(sim_stage(), sim_network_prompt);
    EXPECT_EQ(run_options.stage, 1);
}

TEST_F(step, WithoutCarrierNothingIsSent) {
    EXPECT_EQ(run_step(sim_line_port(), "@\r", "@", 5, 10), 0);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(run_options.stage, 1);
}

TEST_F(step, CarrierLostDuringTheWaitEndsTheStep) {
    sim_world_setup.carrier_lost_at_byte = 1;
    online();
    far_end("C", 500);
    EXPECT_EQ(run_step(sim_line_port(), "x", "CONN", 8, 5), 0);
    EXPECT_EQ(written(), "x\r");
    EXPECT_EQ(platform_clock_ms(), 500);
}

// The far end's last line of text in a step's waits, kept for the closing
// line: whole lines only, never an echo of what was sent nor a line with
// the password, at most 63 characters; and the match is what it was.
TEST_F(step, TheFarEndsLastLineIsKeptBesideTheMatch) {
    struct {
        const char* far_end;
        int answered;
        const char* answer;
    } cases[] = {
        {"\r\nREFUSED BY HOST\r\n\r\n@", 0, "REFUSED BY HOST"},
        {"\r\n? UNKNOWN ADDRESS\r\n\r\n@\r\nACCESS DENIED\r\n@", 0, "ACCESS DENIED"},
        {"C D/GAATL/12,guest,secret\r\n@", 0, ""},
        {"@C D/GAATL/12,gu\r\n", 0, ""},
        {"WRONG PASSWORD secret\r\n", 0, ""},
        {"\r\nNO CARRIER\r\nATD5550", 0, "NO CARRIER"},
        {"  B\xd5SY \r\n*\r\n---\r\n", 0, "BUSY"},
        {"\x01\x02ONLINE\x7f\r\n", 0, "ONLINE"},
        {"\r\nBUSY\r\nD/GAATL/12 CONNECTED\r\n", 1, "BUSY"},
        {"0123456789ABCDEFGHIJ0123456789ABCDEFGHIJ0123456789ABCDEFGHIJ0123456789\r\n", 0,
         "0123456789ABCDEFGHIJ0123456789ABCDEFGHIJ0123456789ABCDEFGHIJ012"},
    };
    for (auto& c : cases) {
        SetUp();
        std::strcpy(settings.password, "secret");
        online();
        far_end(c.far_end, 100);
        EXPECT_EQ(run_step(sim_line_port(), "C D/GAATL/12,guest,secret", "CONN", 8, 1), c.answered) << c.far_end;
        EXPECT_STREQ(last_step.answer, c.answer) << c.far_end;
    }
}

}  // namespace
