// hopline.com in DOSBox: what a DOS user sees on standard error and in the
// exit status, the time window by the DOS clock, the clock across
// midnight, and the machine as the program leaves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/dosbox/dosbox_run.h"
#include "tests/net/telnet_bbs.h"
#include "tests/run_program.h"

namespace {

// Standard output and error are text streams on DOS: each line ends CR LF.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const std::string usage = crlf(
    " hopline -b<bps> [-f] [-xN] [-rN] [-lN] <city_mnemonic> <system_number>\n"
    "\n"
    " where: -b<bps>         represents the dial-out speed (300, 1200, or 2400)\n"
    "        -f              forces a dial-out, even during prime-time...\n"
    "        -rN             retries connecting to <city_mnemonic> N times\n"
    "        -lN             retries dialing <system_number> N times\n"
    "        <city_mnemonic> is the 5 character PCP city code (i.e. GAATL)\n"
    "        <system_number> is the local BBS phone number (i.e. 5550123)\n");

// The banner: an empty line, the title, two notice lines indented by 11 and
// 14 blanks, an empty line. Returns what follows it, or "<no banner>".
std::string after_banner(const std::string& err) {
    static const std::regex banner(
        "\r\n {20}HOPLINE v2  \\(91Aug28\\)\r\n {11}[^ \r\n][^\r\n]*\r\n {14}[^ \r\n][^\r\n]*\r\n\r\n");
    std::smatch m;
    if (!std::regex_search(err, m, banner, std::regex_constants::match_continuous)) return "<no banner>";
    return m.suffix();
}

// The closing lines of a failed call, the same texts as on the host.
const std::string ctrl_c_hung_up = crlf("hopline: hanging up...\nhopline: ended by SIGINT; call hung up.\n");
// The network's refusal is named.
const std::string connect_refused =
    crlf("hopline: hanging up...\nhopline: step 2: the network said REFUSED BY HOST (1 try).\n");

const std::string good_ini = crlf("userid guest\npassword secret\naccess 127.0.0.1:1\ndialprefix ATDT\n");

struct refusal_case {
    const char* label;
    const char* args;
    const char* ini;  // nullptr: no hopline.ini in the directory
    std::string err;  // standard error after the banner
    int status;
};

const refusal_case refusals[] = {
    {"NOARG", "", nullptr, "\r\n" + usage + "\r\n", 1},
    {"ONEARG", "GAATL", nullptr, "\r\n" + usage + "\r\n", 1},
    {"BNONE", "-b GAATL 5550123", nullptr, "hopline: -b requires a baud rate.\r\n", 2},
    {"BSPACE", "-b 1200 GAATL 5550123", nullptr, "hopline: -b requires a baud rate.\r\n", 2},
    {"B9600", "-b9600 GAATL 5550123", nullptr, "hopline: -b may be 300, 1200, or 2400 only.\r\n", 2},
    {"RNONE", "-r GAATL 5550123", nullptr, "hopline: -r needs a number.\r\n", 2},
    {"LNONE", "-f -l GAATL 5550123", nullptr, "hopline: -l needs a number.\r\n", 2},
    {"BADSW", "-q GAATL 5550123", nullptr, "hopline: \r\nbad switch <q>\r\n" + usage + ".\r\n", 2},
    {"UPPER", "-B300 GAATL 5550123", nullptr, "hopline: \r\nbad switch <B>\r\n" + usage + ".\r\n", 2},
    {"NOINI", "-f GAATL 5550123", nullptr, "hopline: can't open `hopline.ini' (hopline.ini: file not found).\r\n", 2},
    {"NOUSER", "-f GAATL 5550123", "password secret\r\naccess 1\r\ndialprefix ATDT\r\n", "hopline: no userid.\r\n", 2},
    {"NOPASS", "-f GAATL 5550123", "userid guest\r\naccess 1\r\ndialprefix ATDT\r\n", "hopline: no password.\r\n", 2},
    {"NOACC", "-f GAATL 5550123", "userid guest\r\npassword secret\r\ndialprefix ATDT\r\n",
     "hopline: no access number.\r\n", 2},
    {"NOPRE", "-f GAATL 5550123", "USERID guest\r\nPassword secret\r\naccess 1\r\n",
     "hopline: no dial-out prefix (dialprefix in hopline.ini, such as dialprefix ATDT).\r\n", 2},
    // Ctrl-Z ends a DOS text file: the user id after it is never read.
    {"CTRLZ", "-f GAATL 5550123", "password secret\r\naccess 1\r\ndialprefix ATDT\r\n\x1Auserid guest\r\n",
     "hopline: no userid.\r\n", 2},
    // A key at the very end of its line has no value.
    {"NOVAL", "-f GAATL 5550123", "userid\r\npassword secret\r\naccess 1\r\ndialprefix ATDT\r\n",
     "hopline: no userid.\r\n", 2},
};

// A table of cases run in one DOSBox session, batched by the suite's
// SetUpTestSuite; each case then reads its own results.
template <class Case>
class batched_dos_suite : public testing::TestWithParam<Case> {
   protected:
    static void TearDownTestSuite() {
        if (session != nullptr) dosbox_finish(session);
        delete session;
        session = nullptr;
    }
    void SetUp() override {
        if (!dosbox_available()) GTEST_SKIP() << dosbox_missing();
        ASSERT_TRUE(session->finished) << session->log;
    }
    static dosbox_session* session;
};
template <class Case>
dosbox_session* batched_dos_suite<Case>::session = nullptr;

// All refusals in one DOSBox session, in the daytime, each in a directory
// of its own with its own hopline.ini (or none).
class DosRefusal : public batched_dos_suite<refusal_case> {
   protected:
    static void SetUpTestSuite() {
        if (!dosbox_available()) return;
        session = new dosbox_session(dosbox_start());
        dosbox_line(session, "C:\\SETTIME.COM 12 00 00");
        for (const refusal_case& c : refusals) {
            std::string dir = std::string("D") + c.label;
            std::filesystem::create_directory(session->drive + "/" + dir);
            if (c.ini != nullptr) write_file(session->drive + "/" + dir + "/HOPLINE.INI", c.ini);
            dosbox_run_hopline(session, c.label, c.args, dir);
        }
        dosbox_boot(session, 120);
    }
};

TEST_P(DosRefusal, StandardErrorAndStatus) {
    const refusal_case& c = GetParam();
    EXPECT_EQ(after_banner(dosbox_err(*session, c.label)), c.err);
    EXPECT_EQ(dosbox_status(*session, c.label), c.status);
    EXPECT_EQ(dosbox_out(*session, c.label), "");
}

INSTANTIATE_TEST_SUITE_P(Dos, DosRefusal, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<refusal_case>& info) {
                             return std::string(info.param.label);
                         });

// Asked for: the help or the version on standard output with status 0, the
// banner on standard error before it as in every run.
struct asked_case {
    const char* label;
    const char* args;
    std::string out;
};

const asked_case asked[] = {
    {"HELP", "--help",
     usage + crlf("        -xN             shows the call: 1 a line per dialing attempt, 2 also\n"
                  "                        what the network sends, 6 also the modem commands\n"
                  "        -h, --help      shows this text; --version shows the version\n")},
    {"HWORD", "-h GAATL 5550123",
     usage + crlf("        -xN             shows the call: 1 a line per dialing attempt, 2 also\n"
                  "                        what the network sends, 6 also the modem commands\n"
                  "        -h, --help      shows this text; --version shows the version\n")},
    {"VERSION", "--version", crlf("hopline " HOPLINE_VERSION "\n")},
};

class DosAsked : public batched_dos_suite<asked_case> {
   protected:
    static void SetUpTestSuite() {
        if (!dosbox_available()) return;
        session = new dosbox_session(dosbox_start());
        for (const asked_case& c : asked) dosbox_run_hopline(session, c.label, c.args);
        dosbox_boot(session, 120);
    }
};

TEST_P(DosAsked, GoesToStandardOutputWithStatus0) {
    const asked_case& c = GetParam();
    EXPECT_EQ(dosbox_out(*session, c.label), c.out);
    EXPECT_EQ(after_banner(dosbox_err(*session, c.label)), "");
    EXPECT_EQ(dosbox_status(*session, c.label), 0);
}

INSTANTIATE_TEST_SUITE_P(Dos, DosAsked, testing::ValuesIn(asked),
                         [](const testing::TestParamInfo<asked_case>& info) { return std::string(info.param.label); });

// The hour as DOS tells it (int 21h 2Ch, set here through the BIOS tick
// count). A run that goes ahead dials (its "calling" line shows it) and is
// then ended by a Ctrl-C, which hangs up: status 130.
struct window_case {
    const char* label;
    const char* time;  // HH MM SS
    const char* args;
    int goes_ahead;
};

const window_case windows[] = {
    {"T2159", "21 59 59", "-x1 GAATL 5550123", 0}, {"T2200", "22 00 00", "-x1 GAATL 5550123", 1},
    {"T0559", "05 59 59", "-x1 GAATL 5550123", 1}, {"T0600", "06 00 00", "-x1 GAATL 5550123", 0},
    {"T1200", "12 00 00", "-x1 GAATL 5550123", 0}, {"T1200F", "12 00 00", "-x1 -f GAATL 5550123", 1},
};

class DosTimeWindow : public batched_dos_suite<window_case> {
   protected:
    static void SetUpTestSuite() {
        if (!dosbox_available()) return;
        session = new dosbox_session(dosbox_start());
        write_file(session->drive + "/HOPLINE.INI", good_ini);
        for (const window_case& c : windows) {
            dosbox_line(session, std::string("C:\\SETTIME.COM ") + c.time);
            if (c.goes_ahead) dosbox_line(session, "C:\\BREAKIN.COM C 20");
            dosbox_run_hopline(session, c.label, c.args);
        }
        dosbox_boot(session, 120);
    }
};

TEST_P(DosTimeWindow, CallsOnlyAtNightUnlessForced) {
    const window_case& c = GetParam();
    if (c.goes_ahead) {
        EXPECT_EQ(after_banner(dosbox_err(*session, c.label)), ctrl_c_hung_up);
        EXPECT_EQ(dosbox_out(*session, c.label), "calling 127.0.0.1:1 (0)\r\n");
        EXPECT_EQ(dosbox_status(*session, c.label), 130);
    } else {
        // At -x1 the second line gives the clock's time and the hours.
        std::string now = std::string(c.time).substr(0, 2) + ":" + std::string(c.time).substr(3, 2);
        EXPECT_EQ(after_banner(dosbox_err(*session, c.label)),
                  "hopline: bad time to call.\r\nhopline: it is " + now +
                      " here; calls go out from 22:00 to 05:59, or at any hour with -f.\r\n");
        EXPECT_EQ(dosbox_out(*session, c.label), "");
        EXPECT_EQ(dosbox_status(*session, c.label), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Dos, DosTimeWindow, testing::ValuesIn(windows),
                         [](const testing::TestParamInfo<window_case>& info) { return std::string(info.param.label); });

// Two seconds before midnight, a four-second delay: the BIOS count starts
// again at 0 on the way, and the clock must count on through it. The clock
// moves by whole ticks of 65536 / 1193182 s, so it must show the ticks that
// passed.
TEST(DosClock, RunsOnThroughMidnight) {
    if (!dosbox_available()) GTEST_SKIP() << dosbox_missing();
    dosbox_session s = dosbox_start();
    dosbox_line(&s, "C:\\CLOCKCHK.COM > C:\\CLOCK.TXT");
    ASSERT_TRUE(dosbox_boot(&s, 60)) << s.log;
    std::string report = dosbox_file(s, "CLOCK.TXT");
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(report, m, std::regex("waited=(-?[0-9]+) ticks=([0-9]+) wrapped=([01]) time=00:00:0")))
        << report;
    long waited = std::stol(m[1]), ticks = std::stol(m[2]);
    EXPECT_EQ(m[3], "1") << "the tick count did not pass midnight: " << report;
    EXPECT_GE(waited, 4000);
    EXPECT_LT(waited, 4000 + 55);
    // Whole milliseconds of a tick count since start-up, so within one of the ticks' own length.
    EXPECT_NEAR((double)waited, ticks * 65536000.0 / 1193182.0, 1.0);
    dosbox_finish(&s);
}

// The settings file is read through DOS handles; what DOS resolves to a
// character device (NUL, or CON even with an extension) or a directory is
// not a file to read. Bytes come raw: the text rules (CR LF, Ctrl-Z) are the
// settings reader's.
TEST(DosTextFile, OpensFilesOnly) {
    if (!dosbox_available()) GTEST_SKIP() << dosbox_missing();
    dosbox_session s = dosbox_start();
    write_file(s.drive + "/GOOD.INI", "ab\r\n\x1Az");
    write_file(s.drive + "/EMPTY.INI", "");
    std::filesystem::create_directory(s.drive + "/SUBDIR");
    dosbox_line(&s, "C:\\TEXTCHK.COM GOOD.INI EMPTY.INI NUL CON.INI SUBDIR MISSING.INI > C:\\TEXT.TXT");
    ASSERT_TRUE(dosbox_boot(&s, 60)) << s.log;
    EXPECT_EQ(dosbox_file(s, "TEXT.TXT"), crlf("GOOD.INI open=1 bytes=61620D0A1A7A\n"
                                               "EMPTY.INI open=1 bytes=\n"
                                               "NUL open=0 bytes=\n"
                                               "CON.INI open=0 bytes=\n"
                                               "SUBDIR open=0 bytes=\n"
                                               "MISSING.INI open=0 bytes=\n"));
    dosbox_finish(&s);
}

// A whole call: hopline.com dials through DOSBox's soft modem into
// hopline-sim's network, with vecchk's view of the machine before and
// after, and what a terminal program run afterwards finds on the line.
struct call_record {
    int status;
    std::string out, err, before, after, terminal, network_log;
    std::string access;  // the access number dialled
    std::string fossil;  // fossil.com's report, when it served the call
};

std::string field(const std::string& report, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex(name + "=([0-9A-F:]+)"))) return "<" + name + " missing>";
    return m[1];
}

int bits(const std::string& report, const std::string& name) { return std::stoi(field(report, name), nullptr, 16); }

// The terminal program after hopline types DOS. Where the call stands it
// reads until the BBS's answer is out (its next prompt), for as long as
// that takes; elsewhere nothing is to come, and two seconds show it.
const char terminal_at_the_bbs[] = "C:\\COMREAD.COM DOS 30 Command? > C:\\TERMINAL.TXT";
const char terminal_briefly[] = "C:\\COMREAD.COM DOS 2 > C:\\TERMINAL.TXT";

class DosCall : public testing::Test {
   protected:
    void SetUp() override {
        if (!dosbox_available()) GTEST_SKIP() << dosbox_missing();
        if (!network_sim_available()) GTEST_SKIP() << "hopline-sim is not built";
    }

    call_record place_call(const std::vector<std::string>& network, const std::string& args,
                           const std::vector<std::string>& before_run = {},
                           const std::vector<std::string>& after_run = {}, const char* terminal = terminal_briefly) {
        dosbox_session s = dosbox_start();
        network_sim sim = network_sim_start(network, s.drive + "/network.log");
        call_record r;
        r.access = "127.0.0.1:" + std::to_string(sim.port);
        write_file(s.drive + "/HOPLINE.INI",
                   crlf("userid guest\npassword secret\naccess " + r.access + "\ndialprefix ATDT\n"));
        dosbox_check_machine(&s, "0");
        for (const std::string& line : before_run) dosbox_line(&s, line);
        dosbox_run_hopline(&s, "CALL", args);
        dosbox_check_machine(&s, "1");
        for (const std::string& line : after_run) dosbox_line(&s, line);
        dosbox_line(&s, terminal);
        int finished = dosbox_boot(&s, 180);
        r.network_log = network_sim_stop(&sim);
        EXPECT_NE(sim.port, 0) << "hopline-sim did not start";
        EXPECT_TRUE(finished) << s.log;
        r.status = dosbox_status(s, "CALL");
        r.out = dosbox_out(s, "CALL");
        r.err = dosbox_err(s, "CALL");
        r.before = dosbox_file(s, "V0.TXT");
        r.after = dosbox_file(s, "V1.TXT");
        r.terminal = dosbox_file(s, "TERMINAL.TXT");
        r.fossil = dosbox_file(s, "FOSSIL.TXT");
        dosbox_finish(&s);
        return r;
    }

    // The receive interrupt's vector and the 8259 mask are as they were.
    static void expect_machine_given_back(const call_record& r) {
        for (const char* name : {"int0C", "int0B", "int23", "int1B", "int24", "mask"})
            EXPECT_EQ(field(r.after, name), field(r.before, name))
                << name << "\nbefore: " << r.before << "after: " << r.after;
    }
};

TEST_F(DosCall, SuccessLeavesTheCallStanding) {
    call_record r = place_call({}, "-f -x1 -b2400 GAATL 5550123", {}, {}, terminal_at_the_bbs);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), "");
    EXPECT_EQ(r.out, "calling " + r.access + " (0)\r\n");
    expect_machine_given_back(r);
    EXPECT_TRUE(bits(r.after, "msr") & 0x80) << "carrier dropped: " << r.after;
    EXPECT_TRUE(bits(r.after, "mcr") & 0x01) << "DTR dropped: " << r.after;
    EXPECT_EQ(field(r.after, "ier"), "01") << "the close is not to touch the UART";
    // The next program on the line talks to the BBS.
    EXPECT_NE(r.terminal.find("Hello, DOS.\r\nCommand?"), std::string::npos) << r.terminal << "\n" << r.network_log;
}

// The network refuses the connect command: step 2 fails after its one try,
// the line is hung up (DTR down until the carrier goes) and the modem reset
// (DTR up again).
TEST_F(DosCall, RefusedConnectHangsUpWithStatus2) {
    call_record r = place_call({"--refuse-connect"}, "-f -r1 -x1 -b2400 GAATL 5550123");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(after_banner(r.err), connect_refused);
    EXPECT_EQ(r.out, "calling " + r.access + " (0)\r\n");
    expect_machine_given_back(r);
    EXPECT_FALSE(bits(r.after, "msr") & 0x80) << "carrier still up: " << r.after;
    EXPECT_TRUE(bits(r.after, "mcr") & 0x01) << "DTR not raised again: " << r.after;
    // The soft modem closes the connection when DTR drops.
    EXPECT_NE(r.network_log.find("client disconnected"), std::string::npos) << r.network_log;
    EXPECT_EQ(r.network_log.find("world: outdial modem"), std::string::npos) << r.network_log;
    EXPECT_EQ(r.terminal.find("Hello"), std::string::npos) << r.terminal;
}

// Ctrl-C (through DOS's int 23h) or Ctrl-Break (int 1Bh from inside a
// hardware interrupt) while step 3 waits for an outdial modem that never
// answers: the run hangs up and ends with 128 + SIGINT, and DOS has its
// vectors and its interrupt mask back. Step 3 waits 5 x 5 s; the key comes
// about 11 s after hopline starts, some 7 s after step 2's CONNECTED.
struct break_case {
    const char* name;
    const char* breakin;
};

class DosCallInterrupted : public DosCall, public testing::WithParamInterface<break_case> {};

TEST_P(DosCallInterrupted, HangsUpAndGivesTheMachineBack) {
    call_record r = place_call({"--silent-step", "3"}, "-f -x2 -b2400 GAATL 5550123",
                               {std::string("C:\\BREAKIN.COM ") + GetParam().breakin});
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(after_banner(r.err), ctrl_c_hung_up);
    // It got as far as the outdial modem, and no further; the echo ends on
    // a new line.
    EXPECT_NE(r.out.find("CONNECTED"), std::string::npos) << r.out;
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n") << r.out;
    EXPECT_NE(r.network_log.find("world: outdial modem"), std::string::npos) << r.network_log;
    EXPECT_EQ(r.network_log.find("world: remote BBS"), std::string::npos) << r.network_log;
    expect_machine_given_back(r);
    EXPECT_FALSE(bits(r.after, "msr") & 0x80) << "carrier still up: " << r.after;
    EXPECT_NE(r.network_log.find("client disconnected"), std::string::npos) << r.network_log;
    EXPECT_EQ(r.terminal.find("Hello"), std::string::npos) << r.terminal;
}

const break_case breaks[] = {{"CtrlC", "C 200"}, {"CtrlBreak", "B 200"}};

INSTANTIATE_TEST_SUITE_P(Dos, DosCallInterrupted, testing::ValuesIn(breaks),
                         [](const testing::TestParamInfo<break_case>& info) { return std::string(info.param.name); });

// FOSSIL mode: fossil.com, our own resident FOSSIL driver, answers 1954h,
// and the whole call goes through int 14h.
class DosFossil : public DosCall {
   protected:
    call_record place_fossil_call(const std::vector<std::string>& network, const std::string& args,
                                  const char* terminal = terminal_briefly) {
        return place_call(network, args, {"C:\\FOSSIL.COM"}, {"C:\\FOSSIL.COM R > C:\\FOSSIL.TXT"}, terminal);
    }
    // Functions 00h-06h, 08h and 0Ah, as the call and the close use them.
    static void expect_served_by_fossil(const call_record& r) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.fossil, m, std::regex("functions=([0-9A-F]+) sent=([0-9]+) received=([0-9]+)")))
            << r.fossil;
        EXPECT_EQ(m[1], "057F");
        EXPECT_GT(std::stoi(m[2]), 40);
        EXPECT_GT(std::stoi(m[3]), 40);
    }
};

TEST_F(DosFossil, SuccessLeavesTheCallStanding) {
    call_record r = place_fossil_call({}, "-f -x1 -b2400 GAATL 5550123", terminal_at_the_bbs);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), "");
    EXPECT_EQ(r.out, "calling " + r.access + " (0)\r\n");
    expect_served_by_fossil(r);
    expect_machine_given_back(r);
    EXPECT_TRUE(bits(r.after, "msr") & 0x80) << "carrier dropped: " << r.after;
    EXPECT_NE(r.terminal.find("Hello, DOS.\r\nCommand?"), std::string::npos) << r.terminal << "\n" << r.network_log;
}

TEST_F(DosFossil, RefusedConnectHangsUpWithStatus2) {
    call_record r = place_fossil_call({"--refuse-connect"}, "-f -r1 -x1 -b2400 GAATL 5550123");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(after_banner(r.err), connect_refused);
    expect_served_by_fossil(r);
    expect_machine_given_back(r);
    EXPECT_FALSE(bits(r.after, "msr") & 0x80) << "carrier still up: " << r.after;
    EXPECT_TRUE(bits(r.after, "mcr") & 0x01) << "DTR not raised again: " << r.after;
    EXPECT_NE(r.network_log.find("client disconnected"), std::string::npos) << r.network_log;
}

// Through the gateway: the soft modem dials the plain-TCP side, the
// outdial the phone book's telnet BBS (inetutils telnetd with our script),
// and the terminal program after hopline talks to it.
class DosGateway : public DosCall {};

TEST_F(DosGateway, HoplineComReachesARealTelnetBbs) {
    if (!telnetd_available()) GTEST_SKIP() << telnetd_program << " is not installed (inetutils-telnetd)";
    std::string dir = make_temp_dir();
    telnet_bbs bbs = start_telnet_bbs(write_bbs_script(dir));
    ASSERT_NE(bbs.port, 0);
    write_file(dir + "/book", "GAATL 555-0123 127.0.0.1:" + std::to_string(bbs.port) + "\n");
    call_record r = place_call({"--phonebook", dir + "/book"}, "-f -x1 -b2400 GAATL 5550123", {}, {},
                               "C:\\COMREAD.COM DOS 30 Command? > C:\\TERMINAL.TXT");
    stop_telnet_bbs(bbs);
    remove_tree(dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), "");
    EXPECT_TRUE(bits(r.after, "msr") & 0x80) << "carrier dropped: " << r.after;
    EXPECT_NE(r.terminal.find("Hello, DOS.\r\r\nWrong password.\r\r\nCommand?"), std::string::npos)
        << r.terminal << "\n"
        << r.network_log;
    EXPECT_EQ(r.terminal.find('\xff'), std::string::npos) << "a telnet byte reached the terminal";
    EXPECT_NE(r.network_log.find("gateway: 127.0.0.1:" + std::to_string(bbs.port) + " answers"), std::string::npos)
        << r.network_log;
}

}  // namespace
