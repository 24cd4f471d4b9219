// The real binary as a user runs it: standard error and the exit status.
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "call/front_fixture.h"
#include "call/plan.h"

namespace {

const std::string banner =
    "\n"
    "                    HOPLINE v2  (91Aug28)\n"
    "           Places a modem call through a packet network's outdial service\n"
    "              and leaves the line up for the terminal program after it\n"
    "\n";

const std::string usage =
    " hopline -b<bps> [-f] [-xN] [-rN] [-lN] <city_mnemonic> <system_number>\n"
    "\n"
    " where: -b<bps>         represents the dial-out speed (300, 1200, or 2400)\n"
    "        -f              forces a dial-out, even during prime-time...\n"
    "        -rN             retries connecting to <city_mnemonic> N times\n"
    "        -lN             retries dialing <system_number> N times\n"
    "        <city_mnemonic> is the 5 character PCP city code (i.e. GAATL)\n"
    "        <system_number> is the local BBS phone number (i.e. 5550123)\n";

// Settings whose port can never open, so a run that passes the front ends
// at the port with its own message.
const std::string settings_without_port = std::string(complete_settings) + "device /nonexistent/ttyX\n";

struct binary_fixture : testing::Test {
    std::string dir = make_temp_dir();
    void TearDown() override { remove_tree(dir); }
    program_result run(std::vector<std::string> arguments, const std::vector<std::string>& env = {}) {
        arguments.insert(arguments.begin(), HOPLINE_BINARY);
        return run_program(arguments, dir, env);
    }
};

struct stderr_case {
    std::vector<std::string> arguments;
    std::string settings;  // empty: no hopline.ini at all
    std::string after_banner;
    int status;
};

const stderr_case stderr_cases[] = {
    {{}, settings_without_port, "\n" + usage + "\n", 1},
    {{"GAATL"}, "", "\n" + usage + "\n", 1},
    {{"-f", "-x9", "GAATL"}, "", "\n" + usage + "\n", 1},
    {{"-Q", "GAATL", "5550123"}, settings_without_port, "hopline: \nbad switch <Q>\n" + usage + ".\n", 2},
    {{"-b", "GAATL", "5550123"}, settings_without_port, "hopline: -b requires a baud rate.\n", 2},
    {{"-b4800", "GAATL", "5550123"}, settings_without_port, "hopline: -b may be 300, 1200, or 2400 only.\n", 2},
    {{"-l", "GAATL", "5550123"}, settings_without_port, "hopline: -l needs a number.\n", 2},
    {{"-fr", "GAATL", "5550123"}, settings_without_port, "hopline: -r needs a number.\n", 2},
    {{"GAATL", "5550123"}, "", "hopline: can't open `hopline.ini'.\n", 2},
    {{"-f", "GAATL", "5550123"}, "password p\n", "hopline: no userid.\n", 2},
    {{"-f", "GAATL", "5550123"}, "userid u\n", "hopline: no password.\n", 2},
    {{"-f", "GAATL", "5550123"}, "userid u\npassword p\n", "hopline: no access number.\n", 2},
    {{"-f", "GAATL", "5550123"}, "userid u\npassword p\naccess 1\n", "hopline: no dial-out prefix.\n", 2},
    {{"-f", std::string(5000, 'C'), "5550123"},
     settings_without_port,
     "hopline: connect text is longer than 199 characters.\n",
     2},
    {{"-f", "GAATL", std::string(5000, '5')},
     settings_without_port,
     "hopline: dial text is longer than 99 characters.\n",
     2},
    {{"-b" + std::string(5000, '2'), "GAATL", "5550123"},
     settings_without_port,
     "hopline: -b may be 300, 1200, or 2400 only.\n",
     2},
};

class binary_stderr : public binary_fixture, public testing::WithParamInterface<stderr_case> {};

TEST_P(binary_stderr, is_the_banner_then_one_message) {
    const stderr_case& c = GetParam();
    if (!c.settings.empty()) write_file(dir + "/hopline.ini", c.settings);
    program_result result = run(c.arguments);
    EXPECT_EQ(result.err, banner + c.after_banner);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(table, binary_stderr, testing::ValuesIn(stderr_cases));

TEST_F(binary_fixture, long_arguments_are_taken_without_harm) {
    write_file(dir + "/hopline.ini", settings_without_port);
    program_result result = run({"-r" + std::string(5000, '9'), "-l" + std::string(5000, '-'),
                                 "-x" + std::string(5000, '7'), "-f", "GAATL", "5550123", std::string(5000, 'z')});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind(banner + "hopline: Cannot init COM1 (/nonexistent/ttyX", 0), 0u) << result.err;
}

TEST_F(binary_fixture, the_program_name_is_hopline_whatever_it_was_started_as) {
    write_file(dir + "/hopline.ini", "");
    ASSERT_EQ(0, symlink(HOPLINE_BINARY, (dir + "/dialer").c_str()));
    program_result result = run_program({dir + "/dialer", "GAATL", "1"}, dir);
    EXPECT_EQ(result.err, banner + "hopline: no userid.\n");
}

// The environment that makes the local hour `hour` for the next moments.
std::string zone_for_local_hour(int hour) {
    time_t now = time(nullptr);
    tm utc;
    gmtime_r(&now, &utc);
    return "TZ=HOP" + std::string(utc.tm_hour - hour >= 0 ? "+" : "") + std::to_string(utc.tm_hour - hour);
}

int utc_hour() {
    time_t now = time(nullptr);
    tm utc;
    gmtime_r(&now, &utc);
    return utc.tm_hour;
}

struct hour_case {
    int hour;
    bool forced;
    bool goes_ahead;
};

TEST_F(binary_fixture, the_time_window_follows_the_local_hour) {
    write_file(dir + "/hopline.ini", settings_without_port);
    const hour_case cases[] = {{21, false, false}, {22, false, true}, {5, false, true}, {6, false, false},
                               {12, false, false}, {0, false, true},  {12, true, true}, {21, true, true}};
    for (const hour_case& c : cases) {
        program_result result;
        for (int attempt = 0; attempt < 3; attempt++) {
            int before = utc_hour();
            std::vector<std::string> arguments = {"GAATL", "5550123"};
            if (c.forced) arguments.insert(arguments.begin(), "-f");
            result = run(arguments, {zone_for_local_hour(c.hour)});
            if (utc_hour() == before) break;  // the hour did not turn meanwhile
        }
        std::string refusal = banner + "hopline: bad time to call.\n";
        EXPECT_EQ(result.status, 2);
        if (c.goes_ahead) {
            EXPECT_NE(result.err, refusal) << c.hour;
            EXPECT_NE(result.err.find("Cannot init COM1"), std::string::npos) << c.hour;
        } else {
            EXPECT_EQ(result.err, refusal) << c.hour;
        }
    }
}

TEST_F(binary_fixture, settings_are_tested_before_the_hour) {
    write_file(dir + "/hopline.ini", "password p\n");
    program_result result = run({"GAATL", "5550123"}, {zone_for_local_hour(12)});
    EXPECT_EQ(result.err, banner + "hopline: no userid.\n");
    result = run({"GAATL"}, {zone_for_local_hour(12)});
    EXPECT_EQ(result.status, 1);
}

struct window_case {
    uint16_t hour, minute, second;
    int force;
    int open;
};

TEST(time_window, opens_from_22_00_to_05_59_or_when_forced) {
    const window_case cases[] = {
        {21, 59, 59, 0, 0}, {22, 0, 0, 0, 1}, {23, 59, 59, 0, 1}, {0, 0, 0, 0, 1},   {5, 59, 59, 0, 1},
        {6, 0, 0, 0, 0},    {12, 0, 0, 0, 0}, {6, 0, 0, 1, 1},    {21, 59, 0, 1, 1},
    };
    for (const window_case& c : cases) {
        reset_process_blocks();
        run_options.force = (int16_t)c.force;
        time_record now = {126, 12, 22, c.hour, c.minute, c.second};
        EXPECT_EQ(time_window_open(&now) != 0, c.open != 0) << c.hour << ":" << c.minute;
    }
}

struct plan_case {
    std::vector<std::string> arguments;
    const char* connect_text;
    const char* dial_text;
};

class call_plans : public front_fixture, public testing::WithParamInterface<plan_case> {};

TEST_P(call_plans, are_composed_from_the_settings) {
    settings_file("userid u\npassword p\naccess 1\ndialprefix ATDT\n");
    load(GetParam().arguments);
    call_plan plan;
    compose_call_plan(&plan);
    EXPECT_STREQ(plan.connect_text, GetParam().connect_text);
    EXPECT_STREQ(plan.dial_text, GetParam().dial_text);
}

const plan_case plan_cases[] = {
    {{"-b300", "GAATL", "5550123"}, "C D/GAATL/3,u,p", "D5550123"},
    {{"GAATL", "5550123"}, "C D/GAATL/12,u,p", "D5550123"},
    {{"-b1200", "GAATL", "5550123"}, "C D/GAATL/12,u,p", "D5550123"},
    {{"-b2400", "NYNYO", "1~2\\c"}, "C D/NYNYO/24,u,p", "D1~2\\c"},
};

INSTANTIATE_TEST_SUITE_P(table, call_plans, testing::ValuesIn(plan_cases));

TEST_F(front_fixture, the_largest_plans_fit_and_one_more_is_refused) {
    // "C D/" + city + "/24," + user + "," + password: 9 characters besides.
    settings_file("userid " + std::string(95, 'u') + "\npassword " + std::string(95, 'p') +
                  "\naccess 1\ndialprefix ATDT\n");
    std::string number(98, '5');
    load({"-b2400", "", number});
    call_plan plan;
    compose_call_plan(&plan);
    EXPECT_EQ(strlen(plan.connect_text), 199u);
    EXPECT_EQ(strlen(plan.dial_text), 99u);
    load({"-b2400", "C", number});
    EXPECT_EXIT(compose_call_plan(&plan), testing::ExitedWithCode(2), "connect text is longer than 199 characters");
    load({"-b2400", "", number + "5"});
    EXPECT_EXIT(compose_call_plan(&plan), testing::ExitedWithCode(2), "dial text is longer than 99 characters");
}

}  // namespace
