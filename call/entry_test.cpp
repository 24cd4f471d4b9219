// The real binary as a user runs it: standard error and the exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "call/plan.h"
#include "tests/front_fixture.h"
#include "tests/net/loopback.h"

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

// Each run has a home of its own and no settings variables, unless `env`
// (applied after them) says otherwise.
struct binary_fixture : testing::Test {
    std::string dir = make_temp_dir();
    void TearDown() override { remove_tree(dir); }
    program_result run(std::vector<std::string> arguments, const std::vector<std::string>& env = {}) {
        arguments.insert(arguments.begin(), HOPLINE_BINARY);
        std::vector<std::string> all = {"HOME=" + dir + "/home", "HOPLINE_INI=", "XDG_CONFIG_HOME="};
        all.insert(all.end(), env.begin(), env.end());
        return run_program(arguments, dir, all);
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
    {{"-x256", "GAATL", "5550123"}, settings_without_port, "hopline: \nbad switch <x>\n" + usage + ".\n", 2},
    {{"-fx200", "GAATL", "5550123"}, settings_without_port, "hopline: \nbad switch <x>\n" + usage + ".\n", 2},
    {{"-b", "GAATL", "5550123"}, settings_without_port, "hopline: -b requires a baud rate.\n", 2},
    {{"-b4800", "GAATL", "5550123"}, settings_without_port, "hopline: -b may be 300, 1200, or 2400 only.\n", 2},
    {{"-l", "GAATL", "5550123"}, settings_without_port, "hopline: -l needs a number.\n", 2},
    {{"-fr", "GAATL", "5550123"}, settings_without_port, "hopline: -r needs a number.\n", 2},
    {{"-f", "GAATL", "5550123"}, "password p\n", "hopline: no userid.\n", 2},
    {{"-f", "GAATL", "5550123"}, "userid u\n", "hopline: no password.\n", 2},
    {{"-f", "GAATL", "5550123"}, "userid u\npassword p\n", "hopline: no access number.\n", 2},
    {{"-f", "GAATL", "5550123"},
     "userid u\npassword p\naccess 1\n",
     "hopline: no dial-out prefix (dialprefix in hopline.ini, such as dialprefix ATDT).\n",
     2},
    // Blanks after a value are not part of it: the device is the one named.
    {{"-f", "GAATL", "5550123"},
     std::string(complete_settings) + "device /nonexistent/ttyX \t \n",
     "hopline: Cannot init COM1 (/nonexistent/ttyX: No such file or directory).\n",
     2},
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

const std::string help = usage +
                         "        -xN             shows the call: 1 a line per dialing attempt, 2 also\n"
                         "                        what the network sends, 6 also the modem commands\n"
                         "        -h, --help      shows this text; --version shows the version\n";

struct asked_case {
    std::vector<std::string> arguments;
    std::string out;
    std::string after_banner;
    int status;
};

// What was asked for goes to standard output with status 0, after the banner
// on standard error as in every run. -h is a whole word, like --help: in a
// group h is a bad switch, as any letter the program does not know.
const asked_case asked_cases[] = {
    {{"--help"}, help, "", 0},
    {{"-h"}, help, "", 0},
    {{"-f", "-x9", "--help", "GAATL", "5550123"}, help, "", 0},
    {{"-h", "GAATL", "5550123"}, help, "", 0},
    {{"--version"}, "hopline " HOPLINE_VERSION "\n", "", 0},
    {{"-f", "--version", "--help"}, "hopline " HOPLINE_VERSION "\n", "", 0},
    {{"--help", "--version"}, help, "", 0},
    // Not asked for: the rest of the command line reads as before.
    {{"-xh"}, "", "\n" + usage + "\n", 1},
    {{"-fh"}, "", "hopline: \nbad switch <h>\n" + usage + ".\n", 2},
    {{"-hx3"}, "", "hopline: \nbad switch <h>\n" + usage + ".\n", 2},
    {{"-bh", "GAATL", "5550123"}, "", "hopline: -b may be 300, 1200, or 2400 only.\n", 2},
    {{"-q", "--help"}, "", "hopline: \nbad switch <q>\n" + usage + ".\n", 2},
    {{"--helps", "GAATL", "5550123"}, "", "hopline: \nbad switch <->\n" + usage + ".\n", 2},
    {{"-H"}, "", "hopline: \nbad switch <H>\n" + usage + ".\n", 2},
    {{"-f", "GAATL", "--help"}, "", "hopline: Cannot init COM1 (/nonexistent/ttyX: No such file or directory).\n", 2},
};

class binary_asked : public binary_fixture, public testing::WithParamInterface<asked_case> {};

TEST_P(binary_asked, is_answered_on_standard_output) {
    const asked_case& c = GetParam();
    write_file(dir + "/hopline.ini", settings_without_port);
    program_result result = run(c.arguments);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, banner + c.after_banner);
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(table, binary_asked, testing::ValuesIn(asked_cases));

// Where the settings come from: the current directory's hopline.ini, else
// $HOPLINE_INI, else ${XDG_CONFIG_HOME:-~/.config}/hopline/hopline.ini. Each
// file names a device of its own, so the port's refusal tells which one was
// read. Paths are relative to the test's directory ("@" stands for it),
// which is the current directory and holds the home (home/).
struct lookup_case {
    const char* label;
    std::vector<std::string> files;      // each gets device /nonexistent/<its path>
    std::vector<std::string> variables;  // NAME=value
    std::string after_banner;
};

std::string read_from(const std::string& path) {
    return "hopline: Cannot init COM1 (/nonexistent/" + path + ": No such file or directory).\n";
}

std::string refused(const std::string& path, const std::string& reason) {
    return "hopline: can't open `hopline.ini' (" + path + ": " + reason + ").\n";
}

// None here, and the user's own file cannot be read either: both are named.
std::string refused_here_and(const std::string& path, const std::string& reason) {
    return refused("hopline.ini: No such file or directory; " + path, reason);
}

const lookup_case lookup_cases[] = {
    {"the current directory first",
     {"hopline.ini", "named.ini", "home/.config/hopline/hopline.ini"},
     {"HOPLINE_INI=named.ini"},
     read_from("hopline.ini")},
    {"then HOPLINE_INI",
     {"named.ini", "xdg/hopline/hopline.ini", "home/.config/hopline/hopline.ini"},
     {"HOPLINE_INI=@/named.ini", "XDG_CONFIG_HOME=@/xdg"},
     read_from("named.ini")},
    {"then XDG_CONFIG_HOME",
     {"xdg/hopline/hopline.ini", "home/.config/hopline/hopline.ini"},
     {"XDG_CONFIG_HOME=@/xdg"},
     read_from("xdg/hopline/hopline.ini")},
    {"then ~/.config", {"home/.config/hopline/hopline.ini"}, {}, read_from("home/.config/hopline/hopline.ini")},
    {"a relative XDG_CONFIG_HOME is ignored",
     {"xdg/hopline/hopline.ini", "home/.config/hopline/hopline.ini"},
     {"XDG_CONFIG_HOME=xdg"},
     read_from("home/.config/hopline/hopline.ini")},
    {"an empty HOPLINE_INI counts as unset",
     {"home/.config/hopline/hopline.ini"},
     {"HOPLINE_INI="},
     read_from("home/.config/hopline/hopline.ini")},
    {"a HOPLINE_INI that names nothing ends the search",
     {"home/.config/hopline/hopline.ini"},
     {"HOPLINE_INI=@/missing.ini"},
     refused_here_and("@/missing.ini", "No such file or directory")},
    {"nothing anywhere: every place looked is named",
     {},
     {},
     refused_here_and("@/home/.config/hopline/hopline.ini", "No such file or directory")},
    {"without a home, the current directory only", {}, {"HOME="}, refused("hopline.ini", "No such file or directory")},
    {"a file where the folder should be",
     {"xdg/hopline"},
     {"XDG_CONFIG_HOME=@/xdg"},
     refused_here_and("@/xdg/hopline/hopline.ini", "Not a directory")},
    // A file that opens but cannot be read is no empty file: its own memory
    // read from 0 fails as the program reads it.
    {"a read error is named, not taken as the end of the file",
     {},
     {"HOPLINE_INI=/proc/self/mem"},
     refused("/proc/self/mem", "Input/output error")},
};

std::string in_dir(std::string text, const std::string& dir) {
    size_t at = text.find('@');
    return at == std::string::npos ? text : text.replace(at, 1, dir);
}

TEST_F(binary_fixture, the_settings_file_is_looked_for_in_order) {
    for (const lookup_case& c : lookup_cases) {
        std::string top = make_temp_dir();
        for (const std::string& file : c.files) {
            std::filesystem::create_directories(std::filesystem::path(top + "/" + file).parent_path());
            write_file(top + "/" + file, std::string(complete_settings) + "device /nonexistent/" + file + "\n");
        }
        std::vector<std::string> variables = {"HOME=" + top + "/home"};
        for (const std::string& variable : c.variables) variables.push_back(in_dir(variable, top));
        std::vector<std::string> argv = {HOPLINE_BINARY, "-f", "GAATL", "5550123"};
        variables.insert(variables.begin(), {"HOPLINE_INI=", "XDG_CONFIG_HOME="});
        program_result result = run_program(argv, top, variables);
        EXPECT_EQ(result.err, banner + in_dir(c.after_banner, top)) << c.label;
        EXPECT_EQ(result.status, 2) << c.label;
        remove_tree(top);
    }
}

// A ./hopline.ini that links to nothing is the user's own file gone wrong:
// it is named with its reason, and the home's file is not read instead.
TEST_F(binary_fixture, a_settings_link_to_nothing_is_named_not_passed_over) {
    std::string top = make_temp_dir();
    std::filesystem::create_directories(top + "/home/.config/hopline");
    write_file(top + "/home/.config/hopline/hopline.ini",
               std::string(complete_settings) + "device /nonexistent/home\n");
    ASSERT_EQ(0, symlink("gone.ini", (top + "/hopline.ini").c_str()));
    program_result result = run_program({HOPLINE_BINARY, "-f", "GAATL", "5550123"}, top,
                                        {"HOME=" + top + "/home", "HOPLINE_INI=", "XDG_CONFIG_HOME="});
    EXPECT_EQ(result.err, banner + refused("hopline.ini", "No such file or directory"));
    EXPECT_EQ(result.status, 2);
    remove_tree(top);
}

// The refusal of a missing dial prefix names the key and the file it was
// looked for in, wherever that file was found.
TEST_F(binary_fixture, no_dial_prefix_names_the_key_and_the_file) {
    std::string top = make_temp_dir();
    std::string home_file = top + "/home/.config/hopline/hopline.ini";
    std::filesystem::create_directories(top + "/home/.config/hopline");
    write_file(home_file, "userid u\npassword p\naccess 1\ndialprefix  \n");
    program_result result = run_program({HOPLINE_BINARY, "-f", "GAATL", "5550123"}, top,
                                        {"HOME=" + top + "/home", "HOPLINE_INI=", "XDG_CONFIG_HOME="});
    EXPECT_EQ(result.err,
              banner + "hopline: no dial-out prefix (dialprefix in " + home_file + ", such as dialprefix ATDT).\n");
    EXPECT_EQ(result.status, 2);
    remove_tree(top);
}

// A network port where nothing listens: the refusal keeps its one line at
// -x0; from -x1 on a second line says what is missing there.
TEST_F(binary_fixture, a_network_port_where_nothing_listens_is_said_from_x1_on) {
    int port = 0;
    int held = hold_loopback_port(&port);
    ASSERT_GE(held, 0);
    std::string where = "127.0.0.1:" + std::to_string(port);
    write_file(dir + "/hopline.ini", std::string(complete_settings) + "device rfc2217://" + where + "\n");
    std::string refusal = "hopline: Cannot init COM1 (rfc2217://" + where + ": connect: Connection refused).\n";
    std::string note =
        "hopline: nothing listens on " + where + "; is hopline-sim (or the serial server) running there?\n";
    struct verbosity_case {
        const char* option;
        std::string after_banner;
    };
    const verbosity_case cases[] = {{"-x0", refusal}, {"-x1", refusal + note}, {"-x9", refusal + note}};
    for (const verbosity_case& c : cases) {
        program_result result = run({"-f", c.option, "GAATL", "5550123"});
        EXPECT_EQ(result.err, banner + c.after_banner) << c.option;
        EXPECT_EQ(result.status, 2) << c.option;
    }
    close(held);
}

// Runs the binary and waits for it, but never longer than ten seconds: a
// program that blocks is ended and reported as status -1.
program_result run_bounded(const std::vector<std::string>& argv, const std::string& dir,
                           const std::vector<std::string>& env) {
    std::string out = dir + "/.out", err = dir + "/.err";
    pid_t child = start_program(argv, dir, env, out, err);
    int status = 0;
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; waited++) {
        if (waited == 1000) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return {read_file(out), read_file(err), -1};
        }
        usleep(10000);
    }
    return {read_file(out), read_file(err), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// Anything but a regular file is refused at once, here or in the home: also
// a FIFO no one writes, or whose writer stays silent.
TEST_F(binary_fixture, only_a_regular_file_is_read_and_nothing_blocks) {
    struct kind {
        const char* label;
        void (*make)(const std::string& path);
    };
    const kind kinds[] = {
        {"a directory", [](const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0700)); }},
        {"a device", [](const std::string& path) { ASSERT_EQ(0, symlink("/dev/null", path.c_str())); }},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); }},
    };
    for (const kind& k : kinds) {
        for (bool in_home : {false, true}) {
            for (bool writer_waits : {false, true}) {
                if (writer_waits && std::string(k.label) != "a FIFO") continue;
                std::string top = make_temp_dir();
                std::string path = in_home ? top + "/home/.config/hopline/hopline.ini" : top + "/hopline.ini";
                std::filesystem::create_directories(std::filesystem::path(path).parent_path());
                k.make(path);
                int writer = writer_waits ? open(path.c_str(), O_RDWR | O_NONBLOCK) : -1;
                program_result result = run_bounded({HOPLINE_BINARY, "-f", "GAATL", "5550123"}, top,
                                                    {"HOME=" + top + "/home", "HOPLINE_INI=", "XDG_CONFIG_HOME="});
                std::string label = std::string(k.label) + (in_home ? " in the home" : " here") +
                                    (writer_waits ? " with a silent writer" : "");
                EXPECT_EQ(result.err, banner + (in_home ? refused_here_and(path, "not a regular file")
                                                        : refused("hopline.ini", "not a regular file")))
                    << label;
                EXPECT_EQ(result.status, 2) << label;
                if (writer >= 0) close(writer);
                remove_tree(top);
            }
        }
    }
}

// The file holds the password: readable by others, it gets a warning, and
// the call goes on.
TEST_F(binary_fixture, a_settings_file_others_can_read_gets_one_warning) {
    struct mode_case {
        mode_t mode;
        bool warned;
    };
    const mode_case modes[] = {{0600, false}, {0400, false}, {0700, false}, {0640, true},
                               {0604, true},  {0644, true},  {0666, true}};
    for (bool in_home : {false, true}) {
        for (const mode_case& m : modes) {
            std::string top = make_temp_dir();
            std::string path = in_home ? top + "/home/.config/hopline/hopline.ini" : top + "/hopline.ini";
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            write_file(path, settings_without_port);
            ASSERT_EQ(0, chmod(path.c_str(), m.mode));
            program_result result = run_program({HOPLINE_BINARY, "-f", "GAATL", "5550123"}, top,
                                                {"HOME=" + top + "/home", "HOPLINE_INI=", "XDG_CONFIG_HOME="});
            std::string warning = "hopline: warning: " + std::string(in_home ? path : "hopline.ini") +
                                  " can be read by other users; chmod 600 it.\n";
            EXPECT_EQ(result.err, banner + (m.warned ? warning : "") +
                                      "hopline: Cannot init COM1 (/nonexistent/ttyX: No such file or directory).\n")
                << std::oct << m.mode;
            EXPECT_EQ(result.out, "");
            remove_tree(top);
        }
    }
}

TEST_F(binary_fixture, long_arguments_are_taken_without_harm) {
    write_file(dir + "/hopline.ini", settings_without_port);
    program_result result =
        run({"-r" + std::string(5000, '9'), "-l" + std::string(5000, '-'), "-x" + std::string(5000, '0') + "7", "-f",
             "GAATL", "5550123", std::string(5000, 'z')});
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

// From -x1 on, the refusal is followed by what the window is and how to
// call all the same; -x0 and a negative -x keep to the one line.
TEST_F(binary_fixture, the_time_window_refusal_says_the_hours_from_x1_on) {
    write_file(dir + "/hopline.ini", settings_without_port);
    struct verbosity_case {
        const char* option;
        bool noted;
    };
    const verbosity_case cases[] = {{"-x0", false}, {"-x-3", false}, {"-x1", true}, {"-x", true}};
    for (const verbosity_case& c : cases) {
        program_result result;
        for (int attempt = 0; attempt < 3; attempt++) {
            int before = utc_hour();
            result = run({c.option, "GAATL", "5550123"}, {zone_for_local_hour(12)});
            if (utc_hour() == before) break;
        }
        EXPECT_EQ(result.status, 2) << c.option;
        std::string refusal = banner + "hopline: bad time to call.\n";
        if (!c.noted) {
            EXPECT_EQ(result.err, refusal) << c.option;
            continue;
        }
        ASSERT_EQ(result.err.rfind(refusal, 0), 0u) << result.err;
        std::string note = result.err.substr(refusal.size());
        // The minute is the clock's: two digits.
        std::string minute = note.size() > 20 ? note.substr(18, 2) : "";
        EXPECT_TRUE(minute.size() == 2 && minute[0] >= '0' && minute[0] <= '5' && std::isdigit(minute[1])) << note;
        if (minute.size() == 2) note.replace(18, 2, "MM");
        EXPECT_EQ(note, "hopline: it is 12:MM here; calls go out from 22:00 to 05:59, or at any hour with -f.\n")
            << c.option;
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
