// hopline-term --dial as a user runs it: a BBS list as the gateway's phone
// book and as hopline-term's directory, a system called by name through
// hopline and hopline-sim to a real telnet BBS (inetutils telnetd), the
// call then taken over on a terminal of its own (tmux); and the names that
// match no system or several.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/net/telnet_bbs.h"
#include "tests/run_program.h"
#include "tests/tmux/tmux_screen.h"
#include "tests/zmodem/zmodem_bbs.h"
#include "tests/zmodem/zmodem_bbs_steps.h"

namespace {

struct dial_by_name : testing::Test {
    std::string dir;
    std::string log_path;
    child_process sim;
    telnet_bbs bbs;
    int refusing = -1;
    int refused_port = 0;

    void SetUp() override {
        if (!telnetd_available()) GTEST_SKIP() << telnetd_program << " is not installed (inetutils-telnetd)";
        dir = make_temp_dir();
        log_path = dir + "/sim.log";
        bbs = start_telnet_bbs(write_zmodem_bbs(dir));
        ASSERT_NE(bbs.port, 0);
        refusing = hold_loopback_port(&refused_port);
        ASSERT_GE(refusing, 0);
        // The Telnet BBS Guide's export as a user downloads it.
        write_file(dir + "/bbslist.csv",
                   "BBS Name,Sysop,Telnet Address,Port,Web Site,Location,Modem\r\n"
                   "Z BBS,Zed,127.0.0.1," +
                       std::to_string(bbs.port) +
                       ",,\"Zurich, CH\",\r\n"
                       "\"Zulu, the Relay\",Zoe,127.0.0.1," +
                       std::to_string(refused_port) + ",,,\r\n");
        int port = start_simulator(sim,
                                   {"--carrier-delay-ms", "300", "--answer-delay-ms", "20", "--no-answer-ms", "3000",
                                    "--phonebook", dir + "/bbslist.csv"},
                                   log_path);
        ASSERT_NE(port, 0) << sim.seen;
        write_ini_for_simulator(dir, port);
        write_file(dir + "/hopline.ini", read_file(dir + "/hopline.ini") + "directory bbslist.csv\n");
    }
    void TearDown() override {
        if (dir.empty()) return;
        stop_child(sim);
        stop_telnet_bbs(bbs);
        if (refusing >= 0) close(refusing);
        if (HasFailure()) std::printf("hopline-sim's log:\n%s\n", read_file(log_path).c_str());
        remove_tree(dir);
    }
    program_result term(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), HOPLINE_TERM_BINARY);
        return run_program(arguments, dir);
    }
    // The number the directory gave the system.
    std::string number_of(const std::string& name) {
        program_result r = term({"--dial"});
        std::smatch found;
        if (!std::regex_search(r.out, found, std::regex(name + " +TELNET +([0-9]{7}) "))) return "";
        return found[1];
    }
};

// By a word of its name, letter case aside: hopline places the call with
// the system's city and number, its progress shown, and hopline-term takes
// the call over: the BBS's greeting, a log-in, the call left up.
TEST_F(dial_by_name, CallsTheSystemByNameAndTakesTheCallOver) {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    std::string number = number_of("Z BBS");
    ASSERT_EQ(number.size(), 7u);
    tmux_screen t;
    ASSERT_TRUE(t.start(dir, {HOPLINE_TERM_BINARY, "--dial", "-f", "-x1", "bbs"}));
    EXPECT_TRUE(t.wait_for("hopline-term: calling Z BBS, TELNET " + number + " (127.0.0.1:" + std::to_string(bbs.port) +
                           "), at 2400 bps"))
        << t.screen();
    ASSERT_NO_FATAL_FAILURE(wait_for_the_banner(t));
    log_in_as_ada(t);
    escape_command(t, "q");
    EXPECT_TRUE(t.wait_for("[carrier up: the call stands]")) << t.screen();
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
    EXPECT_TRUE(file_shows(log_path, "gateway: 127.0.0.1:" + std::to_string(bbs.port) + " answers"))
        << read_file(log_path);
}

// By its number, without a terminal: the call is placed and the look at it
// ends at the BBS's prompt.
TEST_F(dial_by_name, CallsTheSystemByItsNumber) {
    std::string number = number_of("Z BBS");
    ASSERT_EQ(number.size(), 7u);
    program_result r =
        term({"--dial", "-f", number.substr(0, 3) + "-" + number.substr(3), "--for", "15", "--until", "Name? "});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Welcome to the Z BBS"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("hopline-term: calling Z BBS, TELNET " + number), std::string::npos) << r.err;
}

// hopline could not place the call: its own reason on standard error
// (-x1 unless the user gives -x), then ours, and its status as ours: the
// system that refuses is BUSY at step 5; a hopline.ini hopline refuses
// ends it before the line is touched.
TEST_F(dial_by_name, AFailedCallEndsWithHoplinesReasonAndStatus) {
    program_result busy = term({"--dial", "-f", "-l1", "relay"});
    EXPECT_EQ(busy.status, 5) << busy.err;
    EXPECT_NE(busy.err.find("hopline: step 5: the remote number was BUSY (1 try).\n"
                            "hopline-term: no call to Zulu, the Relay: hopline ended with status 5\n"),
              std::string::npos)
        << busy.err;
    EXPECT_EQ(busy.out.find("[carrier"), std::string::npos) << "no terminal after a failed call: " << busy.out;

    std::string ini = read_file(dir + "/hopline.ini");
    size_t password = ini.find("password ");
    ASSERT_NE(password, std::string::npos) << ini;
    write_file(dir + "/hopline.ini", ini.substr(0, password) + ini.substr(ini.find('\n', password) + 1));
    program_result refused = term({"--dial", "-f", "bbs"});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("hopline: no password.\nhopline-term: no call to Z BBS: hopline ended with status 2\n"),
              std::string::npos)
        << refused.err;
}

// The directory listed; a name that matches several lists them; one that
// matches none says so; both exit 2 and call nobody.
TEST_F(dial_by_name, ListsTheDirectoryAndRefusesANameThatIsNotOneSystem) {
    program_result listed = term({"--dial"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::regex table(
        "NAME +CITY +NUMBER +HOST:PORT +LOCATION\n"
        "Z BBS +TELNET +[0-9]{7} +127\\.0\\.0\\.1:[0-9]+ +Zurich, CH\n"
        "Zulu, the Relay +TELNET +[0-9]{7} +127\\.0\\.0\\.1:[0-9]+\n");
    EXPECT_TRUE(std::regex_match(listed.out, table)) << listed.out;
    // From elsewhere, with the user's own hopline.ini: its directory
    // lines name files beside it.
    std::string elsewhere = dir + "/elsewhere";
    mkdir(elsewhere.c_str(), 0755);
    program_result away =
        run_program({HOPLINE_TERM_BINARY, "--dial"}, elsewhere, {"HOPLINE_INI=" + dir + "/hopline.ini"});
    EXPECT_EQ(away.status, 0) << away.err;
    EXPECT_EQ(away.out, listed.out);

    struct {
        const char* name;
        std::string err;
    } cases[] = {
        {"Z", "hopline-term: 2 systems match Z; name one of them:\nNAME "},
        {"nowhere", "hopline-term: no system in the directory is called nowhere\n"},
        {"555-0000", "hopline-term: no system in the directory is called 555-0000\n"},
    };
    for (const auto& c : cases) {
        // --for: a name taken wrongly would call, and end there.
        program_result r = term({"--dial", "-f", c.name, "--for", "5"});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        EXPECT_EQ(r.err.find("calling"), std::string::npos) << r.err;
    }
    program_result both = term({"--dial", "Z"});
    EXPECT_NE(both.err.find("\nZulu, the Relay "), std::string::npos) << both.err;
    EXPECT_NE(both.err.find("\nZ BBS "), std::string::npos) << both.err;
    EXPECT_EQ(read_file(log_path).find("gateway: "), std::string::npos) << "nobody was called";
}

}  // namespace
