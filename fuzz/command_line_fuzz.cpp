// The command line: the input split at zero bytes into the words after the
// program's name, read by load_settings beside a complete hopline.ini.
// Checks what the options promise: the echo flag follows the verbosity, the
// two speeds stay a pair the speed words can give, the city code and the
// number are two words of the line in a row, words after the number
// change nothing, and only an asked-for help or version ends with status 0.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "call/options.h"
#include "call/plan.h"
#include "fuzz/fuzz_support.h"
#include "platform/textfile.h"
#include "support/settings.h"

namespace {

enum { most_words = 16 };

const char complete_settings[] = "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\n";

struct command_line {
    std::vector<std::string> words;
    std::vector<char*> argv;
};

call_plan plan;
command_line* current = nullptr;

void load_and_plan(void*) {
    load_settings((int)current->argv.size() - 1, current->argv.data());
    compose_call_plan(&plan);
}

void make_argv(command_line* line) {
    line->argv.clear();
    for (std::string& word : line->words) line->argv.push_back(word.data());
    line->argv.push_back(nullptr);
}

const char* const refusals[] = {
    "-r needs a number",     "-l needs a number", "-b requires a baud rate", "-b may be 300, 1200, or 2400 only",
    "\nbad switch <%c>\n%s",
};

int is_refusal(const char* format) {
    for (const char* known : refusals)
        if (std::strcmp(format, known) == 0) return 1;
    return std::strstr(format, "longer than") != nullptr;
}

// Whether an option word before any refusal or argument asks for the help
// or the version: -h, --help or --version, each a whole word.
int asks_for_help(const command_line& line) {
    for (size_t i = 1; i + 1 < line.argv.size() && line.argv[i][0] == '-'; i++) {
        const char* word = line.argv[i];
        for (const char* asking : {"-h", "--help", "--version"})
            if (std::strcmp(word, asking) == 0) return 1;
    }
    return 0;
}

int index_of(const command_line& line, const char* word) {
    for (size_t i = 0; i < line.argv.size(); i++)
        if (line.argv[i] == word) return (int)i;
    return -1;
}

int run(command_line* line) {
    make_argv(line);
    reset_process_blocks();
    std::memset(&plan, 0, sizeof plan);
    current = line;
    int status = fuzz_call(load_and_plan, nullptr);
    textfile_close();
    return status;
}

void check_options(const command_line& line) {
    const run_options_block& o = run_options;
    fuzz_check(o.command_echo == (o.verbosity > 5 ? 1 : 0), "the echo flag follows the verbosity");
    fuzz_check(o.force == 0 || o.force == 1, "force is a flag");
    int pair_ok = (o.network_speed == 1 && settings.line_speed == 0) ||
                  (o.network_speed <= 2 && o.network_speed == settings.line_speed);
    fuzz_check(pair_ok, "the speeds come from one speed word or from none");
    int city = index_of(line, o.city);
    int number = index_of(line, o.number);
    fuzz_check(city >= 1 && number == city + 1, "city code and number are two words in a row");
    for (int i = 1; i < city; i++) fuzz_check(line.argv[i][0] == '-', "options come before the city code");
    fuzz_check(std::strlen(plan.dial_text) == 1 + std::strlen(o.number), "dial text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_check(chdir(fuzz_work_dir()) == 0, "chdir to the work directory");
    int fd = open("hopline.ini", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    fuzz_check(fd >= 0, "create hopline.ini");
    fuzz_check(write(fd, complete_settings, sizeof complete_settings - 1) == (ssize_t)(sizeof complete_settings - 1),
               "write hopline.ini");
    close(fd);
    fuzz_quiet_stdout();
    fuzz_quiet_stderr();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    command_line line;
    line.words.push_back("hopline");
    std::string word;
    for (size_t i = 0; i < size && line.words.size() < most_words; i++) {
        if (data[i] == 0) {
            line.words.push_back(word);
            word.clear();
        } else {
            word += (char)data[i];
        }
    }
    if (line.words.size() < most_words && (!word.empty() || size == 0)) line.words.push_back(word);

    int status = run(&line);
    if (status != -1) {
        const char* format = fuzz_fatal_format();
        if (format == nullptr && status == 0) {
            fuzz_check(asks_for_help(line), "status 0 before the call only for the help or the version");
        } else if (format == nullptr) {
            fuzz_check(status == 1, "the usage text ends with status 1");
        } else {
            fuzz_check(status == 2 && is_refusal(format), "a refusal ends with status 2");
        }
        return 0;
    }
    check_options(line);

    settings_record first_settings = settings;
    run_options_block first_options = run_options;
    call_plan first_plan = plan;
    size_t city = (size_t)index_of(line, run_options.city);
    command_line longer = line;
    longer.words.push_back("-x");
    longer.words.push_back("-bogus");
    fuzz_check(run(&longer) == -1, "words after the number are ignored");
    fuzz_check(same_settings(first_settings, settings), "same settings");
    fuzz_check(std::strcmp(first_plan.connect_text, plan.connect_text) == 0, "same connect text");
    fuzz_check(run_options.city == longer.argv[city] && run_options.number == longer.argv[city + 1], "same words");
    run_options_block again = run_options;
    again.city = first_options.city;
    again.number = first_options.number;
    fuzz_check(same_options(again, first_options), "same options");
    return 0;
}
