// hopline-sim and hopline-term asked for help, or given a command line they
// cannot use: the usage where a user looks for it, and the status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/run_program.h"

namespace {

struct help_case {
    const char* program;
    std::vector<std::string> arguments;
    int status;
    bool usage_on_stdout;  // else on standard error, with stdout empty
};

const help_case help_cases[] = {
    {HOPLINE_SIM_BINARY, {"-h"}, 0, true},
    {HOPLINE_SIM_BINARY, {"--help"}, 0, true},
    {HOPLINE_SIM_BINARY, {"--port", "0", "-h"}, 0, true},
    // The top of each range is taken.
    {HOPLINE_SIM_BINARY,
     {"--carrier-delay-ms",
      "600000",
      "--carrier-lost-after-ms",
      "86400000",
      "--noise",
      "64",
      "--split",
      "1000",
      "--answer-after",
      "2:1000",
      "--silent-limit",
      "604800",
      "--signon-limit",
      "604800",
      "--fail-delay-ms",
      "600000",
      "--fail-max-delay-ms",
      "600000",
      "--fail-limit",
      "100",
      "--fail-window",
      "604800",
      "--fail-ban",
      "604800",
      "-h"},
     0,
     true},
    {HOPLINE_SIM_BINARY, {"-q"}, 2, false},
    {HOPLINE_SIM_BINARY, {"--no-such-option"}, 2, false},
    {HOPLINE_TERM_BINARY, {"-h"}, 0, true},
    {HOPLINE_TERM_BINARY, {"--help"}, 0, true},
    {HOPLINE_TERM_BINARY, {"127.0.0.1:1", "extra"}, 2, false},
    {HOPLINE_TERM_BINARY, {"--for", "x", "127.0.0.1:1"}, 2, false},
    {HOPLINE_TERM_BINARY, {"--for", "0", "127.0.0.1:1"}, 2, false},
    {HOPLINE_TERM_BINARY, {"--for", "2s", "127.0.0.1:1"}, 2, false},
    {HOPLINE_TERM_BINARY, {"--speed", "2401", "127.0.0.1:1"}, 2, false},
    {HOPLINE_TERM_BINARY, {"--charset", "ebcdic", "127.0.0.1:1"}, 2, false},
    {HOPLINE_TERM_BINARY, {"--escape", "ab", "127.0.0.1:1"}, 2, false},
    {HOPLINE_TERM_BINARY, {"--type-now", "127.0.0.1:1"}, 2, false},
    {HOPLINE_TERM_BINARY, {"--no-such-option"}, 2, false},
    {HOPLINE_TERM_BINARY, {"--dial", "-b9600", "name"}, 2, false},
    {HOPLINE_TERM_BINARY, {"-f", "127.0.0.1:1"}, 2, false},
    {HOPLINE_TERM_BINARY, {"--directory", "list.csv", "127.0.0.1:1"}, 2, false},
};

// Every program's --version: its name and the project's version on
// standard output, status 0.
TEST(ProgramHelp, VersionIsTheProjectsOnStdout) {
    std::string dir = make_temp_dir();
    for (const char* program : {HOPLINE_SIM_BINARY, HOPLINE_TERM_BINARY}) {
        std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
        program_result r = run_program({program, "--version"}, dir);
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, name + " " HOPLINE_VERSION "\n");
        EXPECT_EQ(r.err, "") << name;
    }
    remove_tree(dir);
}

TEST(ProgramHelp, UsageGoesToStdoutWhenAskedForAndToStderrOnAMistake) {
    std::string dir = make_temp_dir();
    for (const help_case& c : help_cases) {
        std::vector<std::string> argv = {c.program};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        program_result r = run_program(argv, dir);
        std::string name = std::string(c.program).substr(std::string(c.program).rfind('/') + 1);
        std::string first_line = "usage: " + name + " ";
        std::string label = name + (c.arguments.empty() ? "" : " " + c.arguments[0]);
        EXPECT_EQ(r.status, c.status) << label;
        const std::string& usage = c.usage_on_stdout ? r.out : r.err;
        EXPECT_NE(usage.find(first_line), std::string::npos) << label << ": " << usage;
        EXPECT_NE(usage.find("-h, --help"), std::string::npos) << label;
        if (c.program == std::string(HOPLINE_SIM_BINARY)) {
            // Every number's range is said.
            for (const char* range :
                 {"(each of these limits: 1 to 604800 seconds)", "each 0 to 600000 (ten minutes)", "(0-1000000000)",
                  "(0-86400000, a day)", "(0-1000)", "(0-64)", "(N: 0-1000)", "(1-5)", "--silent-limit S",
                  "--signon-limit S", "(1000; 0-600000)", "(60000; 0-600000)", "(10; 1-100)", "(600; 1-604800)"})
                EXPECT_NE(usage.find(range), std::string::npos) << label << ": " << range;
        }
        if (c.usage_on_stdout) {
            EXPECT_EQ(r.out.rfind(first_line, 0), 0u) << label;
            EXPECT_EQ(r.err, "") << label;
        } else {
            EXPECT_EQ(r.out, "") << label;
        }
    }
    remove_tree(dir);
}

// The refusals before anything is served or opened: the program's name, the
// reason on one line (a mistake on the command line followed by the
// usage), standard output empty and status 2.
TEST(ProgramHelp, ARefusalIsOneLineOfTheProgramsOwnAndStatus2) {
    std::string dir = make_temp_dir();
    std::string file = dir + "/plain";
    write_file(file, "");
    std::string long_device = std::string(300, 'h') + ":1";
    struct refusal_case {
        const char* program;
        std::vector<std::string> arguments;
        std::string line;
        bool then_usage;
    };
    const refusal_case cases[] = {
        {HOPLINE_TERM_BINARY, {"--for", "x", "127.0.0.1:1"}, "hopline-term: --for: not a number of seconds: x\n", true},
        {HOPLINE_TERM_BINARY, {long_device}, "hopline-term: the device name is too long\n", true},
        {HOPLINE_TERM_BINARY,
         {"--download-dir", dir + "/missing", "127.0.0.1:1"},
         "hopline-term: --download-dir " + dir + "/missing: No such file or directory\n",
         false},
        {HOPLINE_TERM_BINARY,
         {"--download-dir", file, "127.0.0.1:1"},
         "hopline-term: --download-dir " + file + ": not a directory\n",
         false},
        {HOPLINE_SIM_BINARY,
         {"--log", dir + "/missing/log"},
         "hopline-sim: cannot write the log " + dir + "/missing/log\n",
         false},
        {HOPLINE_SIM_BINARY, {"--lines", "0"}, "hopline-sim: --lines needs a number from 1 to 1024\n", false},
    };
    for (const refusal_case& c : cases) {
        std::vector<std::string> argv = {c.program};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        program_result r = run_program(argv, dir);
        std::string label = std::string(c.program).substr(std::string(c.program).rfind('/') + 1) + " " + c.arguments[0];
        EXPECT_EQ(r.status, 2) << label;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(r.err.substr(0, c.line.size()), c.line) << label;
        if (c.then_usage)
            EXPECT_EQ(r.err.substr(c.line.size()).rfind("usage: hopline-term ", 0), 0u) << label << ": " << r.err;
        else
            EXPECT_EQ(r.err, c.line) << label;
    }
    remove_tree(dir);
}

}  // namespace
