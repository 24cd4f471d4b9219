// hopline-sim's log on standard error under systemd: on the stream that
// JOURNAL_STREAM names the journal stamps each line, so the log's own time
// is left out; on any other stream it stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/run_program.h"

namespace {

enum { no_journal, journal_is_stderr, journal_is_another_file };

struct journal_case {
    const char* name;
    int journal;  // what JOURNAL_STREAM names
    bool stamped;
};

const journal_case journal_cases[] = {
    {"the journal's stream", journal_is_stderr, false},
    {"another stream", journal_is_another_file, true},
    {"no journal", no_journal, true},
};

// Starts hopline-sim with stderr into a file, lets it say it listens,
// stops it, and returns what it logged.
std::string log_of_a_run(const journal_case& c) {
    std::string dir = make_temp_dir();
    std::string out = dir + "/out", err = dir + "/err";
    write_file(err, "");
    struct stat status;
    EXPECT_EQ(stat(err.c_str(), &status), 0);
    std::vector<std::string> env;
    unsigned long long inode = (unsigned long long)status.st_ino + (c.journal == journal_is_another_file ? 1 : 0);
    if (c.journal != no_journal)
        env.push_back("JOURNAL_STREAM=" + std::to_string((unsigned long long)status.st_dev) + ":" +
                      std::to_string(inode));
    pid_t pid = start_program({HOPLINE_SIM_BINARY, "--port", "0"}, dir, env, out, err);
    for (int i = 0; i < 100 && read_file(out).find('\n') == std::string::npos; i++) usleep(50000);
    kill(pid, SIGTERM);
    int wait_status;
    waitpid(pid, &wait_status, 0);
    std::string logged = read_file(err);
    remove_tree(dir);
    return logged;
}

TEST(JournalLog, TheTimeIsLeftOutOnlyOnTheJournalsOwnStream) {
    // The first line and the last, whole.
    const std::regex stamped(
        "^ *[0-9]+\\.[0-9]{3} serving a modem over RFC 2217; access 5551234, [^\n]*\n"
        "([^\n]*\n)* *[0-9]+\\.[0-9]{3} stopped\n$");
    const std::regex plain("^serving a modem over RFC 2217; access 5551234, [^\n]*\n([^\n]*\n)*stopped\n$");
    for (const journal_case& c : journal_cases) {
        std::string logged = log_of_a_run(c);
        EXPECT_TRUE(std::regex_search(logged, c.stamped ? stamped : plain)) << c.name << ":\n" << logged;
    }
}

}  // namespace
