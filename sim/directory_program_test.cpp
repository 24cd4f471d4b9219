// hopline-sim --directory and --check-directory as a user runs them: what
// they print, their status, and for the check, what a system sees of it
// (loopback listeners of the test's own).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/net/loopback.h"
#include "tests/run_program.h"

namespace {

struct directory_program : testing::Test {
    std::string dir = make_temp_dir();
    void TearDown() override { remove_tree(dir); }
    std::string file(const std::string& name, const std::string& contents) {
        write_file(dir + "/" + name, contents);
        return dir + "/" + name;
    }
    program_result sim(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), HOPLINE_SIM_BINARY);
        return run_program(arguments, dir);
    }
};

// The number a system got, from the directory's line for it.
std::string number_in(const std::string& table, const std::string& name) {
    std::smatch found;
    if (!std::regex_search(table, found, std::regex(name + " +[A-Z0-9*]+ +([0-9]+) "))) return "";
    return found[1];
}

// Two lists and a book merged, by name; what was left out said on
// standard error, once each; JSON for scripts holds the same.
TEST_F(directory_program, PrintsTheMergedBookByNameAndExits) {
    std::string csv = file("tbg.csv",
                           "BBS Name,Sysop,Telnet Address,Port,Web Site,Location,Modem\n"
                           "\"Mystic, Inc.\",Ann,mystic.example.org,,,\"Oslo, NO\",\n"
                           "Broken BBS,Bo,,23,,,\n");
    std::string json = file("sbbslist.json",
                            "[{\"name\": \"alpha\", \"location\": \"Athens\", \"service\": [{\"protocol\": \"ssh\", "
                            "\"address\": \"alpha.example.org\", \"port\": 22}]},\n"
                            " {\"name\": \"Kilo\", \"service\": [{\"protocol\": \"telnet\", \"address\": "
                            "\"kilo.example.org\", \"port\": 2323}]}]\n");
    std::string book = file("book", "GAATL 555-0123 bbs.example.org:23\n");
    program_result r = sim({"--phonebook", csv, "--phonebook", "json:" + json, "--phonebook", book, "--directory"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string kilo = number_in(r.out, "Kilo"), mystic = number_in(r.out, "Mystic, Inc.");
    ASSERT_EQ(kilo.size(), 7u) << r.out;
    ASSERT_EQ(mystic.size(), 7u) << r.out;
    EXPECT_EQ(r.out,
              "NAME                CITY    NUMBER   HOST:PORT              LOCATION\n"
              "bbs.example.org:23  GAATL   5550123  bbs.example.org:23\n"
              "Kilo                TELNET  " +
                  kilo +
                  "  kilo.example.org:2323\n"
                  "Mystic, Inc.        TELNET  " +
                  mystic + "  mystic.example.org:23  Oslo, NO\n");
    EXPECT_EQ(r.err, "hopline-sim: warning: " + csv + ": 1 entry skipped, not readable: line 3: no host\n" +
                         "hopline-sim: note: " + json +
                         ": 1 entry left out, reached only by a way other than telnet or raw: line 1 (alpha): ssh\n");

    program_result again = sim({"--phonebook", book, "--phonebook", json, "--list-city", "CAOAK", "--phonebook", csv,
                                "--directory", "--json"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("    \"name\": \"Kilo\",\n    \"city\": \"CAOAK\",\n    \"number\": \"" + kilo +
                             "\",\n    \"host\": \"kilo.example.org\",\n    \"port\": 2323,\n"
                             "    \"kind\": \"telnet\",\n"),
              std::string::npos)
        << "the same number in another order and city: " << again.out;
    EXPECT_EQ(again.out.find("GAATL"), again.out.rfind("GAATL")) << again.out;
}

TEST_F(directory_program, RefusesWhatItCannotUse) {
    std::string list = file("list.ini", "[A]\nAddress=a.example.org\n");
    std::string bad = file("bad.json", "[{\"name\": \"A\",\n \"service\": [}]\n");
    struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"--directory"}, "hopline-sim: --directory needs --phonebook\n"},
        {{"--check-directory"}, "hopline-sim: --check-directory needs --phonebook\n"},
        {{"--phonebook", list, "--json"}, "hopline-sim: --json goes with --directory\n"},
        {{"--phonebook", list, "--list-city", "NEW YORK", "--directory"},
         "hopline-sim: --list-city: city NEW YORK may hold letters and digits only (or be *)\n"},
        {{"--phonebook", list, "--list-city", "*", "--directory"},
         "hopline-sim: --list-city: * is for the book's own lines\n"},
        {{"--phonebook", dir + "/none", "--directory"},
         "hopline-sim: cannot read the phone book " + dir + "/none: No such file or directory\n"},
        {{"--phonebook", bad, "--directory"}, "hopline-sim: " + bad + ": not JSON (line 2): "},
    };
    for (const auto& c : cases) {
        program_result r = sim(c.arguments);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(r.out, "");
    }
}

// Each system tried with a TCP connect: the one listening is up, the one
// that refuses is down with why, and the one whose backlog is full (its
// connect never completes) is down at the limit; nothing is sent to any;
// status 1 when any is down.
TEST_F(directory_program, CheckTriesEachSystemAndSendsNothing) {
    int up_port = 0, down_port = 0, full_port = 0;
    int listener = listen_on_loopback(&up_port, 4);
    ASSERT_GE(listener, 0);
    int refusing = hold_loopback_port(&down_port);
    ASSERT_GE(refusing, 0);
    int full = listen_on_loopback(&full_port, 0);
    ASSERT_GE(full, 0);
    int filler = connect_to_loopback(full_port);
    ASSERT_GE(filler, 0);
    std::string list =
        file("list.csv", "Name,Host,Port\nUp BBS,127.0.0.1," + std::to_string(up_port) + "\nDown BBS,127.0.0.1," +
                             std::to_string(down_port) + "\nFull BBS,127.0.0.1," + std::to_string(full_port) + "\n");
    program_result r = sim({"--phonebook", list, "--check-directory"});
    EXPECT_EQ(r.status, 1) << r.err;
    std::regex expected("down +[0-9]+ ms  Down BBS +TELNET [0-9]{7}  127\\.0\\.0\\.1:" + std::to_string(down_port) +
                        "  Connection refused\n"
                        "down +[0-9]+ ms  Full BBS +TELNET [0-9]{7}  127\\.0\\.0\\.1:" +
                        std::to_string(full_port) +
                        "  no answer in 5 s\n"
                        "up +[0-9]+ ms  Up BBS +TELNET [0-9]{7}  127\\.0\\.0\\.1:" +
                        std::to_string(up_port) + "\n1 up, 2 down\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
    // The connect it made waits in the backlog: closed, with nothing in it.
    int fd = accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "no byte was sent";
    close(fd);

    std::string all_up = file("up.csv", "Name,Host,Port\nUp BBS,127.0.0.1," + std::to_string(up_port) + "\n");
    r = sim({"--phonebook", all_up, "--check-directory"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n1 up, 0 down\n"), std::string::npos) << r.out;
    close(listener);
    close(refusing);
    close(filler);
    close(full);
}

}  // namespace
