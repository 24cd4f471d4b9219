// hopline-sim's RFC 2217 server side and its log, in process over the
// simulated world: what a client gets back, and what the log keeps.
#include "sim/rfc2217_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/hopline_sim.h"
#include "sim/log/sim_log.h"
#include "sim/world/world_fixture.h"
#include "tests/count_of.h"

namespace {

// The log, in memory while a test runs.
struct captured_log {
    char* text = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&text, &size);
    captured_log() { sim_log_to(file); }
    ~captured_log() {
        sim_log_to(stderr);
        std::fclose(file);
        std::free(text);
    }
    std::string read() {
        sim_log_flush();
        std::fflush(file);
        return std::string(text, size);
    }
};

std::string set_baudrate(uint32_t bps) {
    std::string sb = {(char)telnet_iac, (char)telnet_sb, (char)option_com_port, (char)com_set_baudrate};
    for (int shift = 24; shift >= 0; shift -= 8) {
        char b = (char)(bps >> shift);
        sb.push_back(b);
        if ((uint8_t)b == telnet_iac) sb.push_back(b);
    }
    sb += {(char)telnet_iac, (char)telnet_se};
    return sb;
}

std::string baudrate_answer(uint32_t bps) {
    std::string sb = set_baudrate(bps);
    sb[3] = (char)(com_server_offset + com_set_baudrate);
    return sb;
}

// A client's SET-BAUDRATE outside a modem line's speeds is refused: the
// answer is the speed in force, and the log says so. 0 asks what it is.
TEST(Rfc2217Server, SetBaudrateTakesOnlyAModemLinesSpeeds) {
    struct speed_case {
        uint32_t asked;
        uint32_t answered;
        const char* logged;
    } cases[] = {
        {9600, 9600, "speed 9600"},
        {50, 50, "speed 50"},
        {115200, 115200, "speed 115200"},
        {0, 2400, nullptr},
        {1, 2400, "speed 1 refused: a modem line has 50 to 115200"},
        {49, 2400, "speed 49 refused: a modem line has 50 to 115200"},
        {115201, 2400, "speed 115201 refused: a modem line has 50 to 115200"},
        {20000000, 2400, "speed 20000000 refused: a modem line has 50 to 115200"},
        {0xFFFFFFFF, 2400, "speed 4294967295 refused: a modem line has 50 to 115200"},
    };
    for (const speed_case& c : cases) {
        SCOPED_TRACE(c.asked);
        sim_reset();
        captured_log log;
        rfc2217_session s;
        s.bits_per_second = 0;
        rfc2217_start(s, 0);
        s.out.clear();
        std::string sb = set_baudrate(c.asked);
        rfc2217_take(s, (const uint8_t*)sb.data(), sb.size(), 10);
        EXPECT_EQ(s.out, baudrate_answer(c.answered));
        EXPECT_EQ(s.bits_per_second, (int32_t)c.answered);
        std::string text = log.read();
        if (c.logged != nullptr) {
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
}

// The terminal side's bytes as the relay passes them: each logged, then
// given to the world.
struct logged_world : world {
    void type_logged(const std::string& text) {
        for (char c : text) {
            uint8_t b = (uint8_t)c;
            sim_log_bytes(t, "dte", &b, 1);
            sim_dte_write(b, t);
            t += 50;
        }
    }
};

// A connect command never reaches the log past its "C ", however it is
// typed and however long: what hides it is what the network takes as a
// connect command, not the text of the command. One longer than the
// network takes is refused, though what it took of it would be right.
TEST_F(logged_world, APasswordNeverReachesTheLog) {
    struct typed_case {
        const char* name;
        std::string command;
        const char* answer;  // the network took it as a connect command
    } cases[] = {
        {"as usual", "C D/GAATL/12,guest,secret\r", "CONNECTED"},
        {"lower case", "c d/gaatl/12,guest,secret\r", "CONNECTED"},
        {"two spaces", "C  D/GAATL/12,guest,secret\r", "CONNECTED"},
        {"leading spaces", "   C D/GAATL/12,guest,secret\r", "CONNECTED"},
        {"a backspace in the address", "C D\b D/GAATL/12,guest,secret\r", "CONNECTED"},
        {"a backspace in the password", "C D/GAATL/12,guest,secrex\bt\r", "CONNECTED"},
        {"a comma taken back", "C D/GAATL/12,guest,,\bsecret\r", "CONNECTED"},
        {"past 300 characters of log", "C D/GAATL/12,guest," + std::string(80, '\x01') + "secret\r", "DENIED"},
        {"a wrong one", "C D/GAATL/12,guest,secretly\r", "DENIED"},
        {"a 300-character user id", "C D/GAATL/12," + std::string(300, 'u') + ",secret\r", "DENIED"},
        {"a 300-character password", "C D/GAATL/12,guest,secret" + std::string(294, 'x') + "\r", "DENIED"},
        // Spaces up to where the line is full: what it holds is right.
        {"cut after the password", "C" + std::string(175, ' ') + "D/GAATL/12,guest,secretXYZ\r", "DENIED"},
    };
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        t = 0;
        reach_step(2);
        captured_log log;
        type_logged(c.command);
        std::string answer = listen(3000);
        EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
        std::string text = log.read();
        EXPECT_EQ(text.find("ecret"), std::string::npos) << text;
        EXPECT_EQ(text.find("secrex"), std::string::npos) << text;
        EXPECT_EQ(count_of(text, "***"), 1) << text;
        EXPECT_EQ(text.find("guest"), std::string::npos) << "the whole command is hidden: " << text;
        EXPECT_EQ(text.find("GAATL"), std::string::npos) << "the whole command is hidden: " << text;
    }
}

// What is typed elsewhere is logged as it is: an outdial command, a line at
// the prompt that is no connect command.
TEST_F(logged_world, OtherLinesAreLoggedWhole) {
    reach_step(2);
    captured_log log;
    type_logged("HELLO, secret, world\r");
    std::string text = log.read();
    EXPECT_NE(text.find("dte \"HELLO, secret, world\\r\""), std::string::npos) << text;
}

// A field with control bytes (a city or number typed with an escape
// sequence) reaches the log escaped, never as the bytes themselves.
TEST(SimLog, ControlBytesInAFieldAreShownEscaped) {
    captured_log log;
    sim_log(1234000, "city %s, number %s", "GA\x1b[2JATL", "555\r\n\x7f\xc3\xa9");
    EXPECT_EQ(log.read(), "      1.234 city GA\\x1b[2JATL, number 555\\x0d\\x0a\\x7f\\xc3\\xa9\n");
}

}  // namespace
