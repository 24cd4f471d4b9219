#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/settings.h"

namespace {

// Where the checks report: the real standard error, even once the
// program's own is quiet.
FILE* report_stream = stderr;

}  // namespace

void fuzz_check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(report_stream, "fuzz check failed: %s\n", what);
    std::fflush(report_stream);
    std::abort();
}

namespace {

// In memory where the system has it: the settings targets write a file per input.
char work_dir[] = "/dev/shm/hopline-fuzz-XXXXXX";

// The targets leave at most hopline.ini behind.
void remove_work_dir() {
    char path[sizeof work_dir + 16];
    std::snprintf(path, sizeof path, "%s/hopline.ini", work_dir);
    unlink(path);
    rmdir(work_dir);
}

}  // namespace

const char* fuzz_work_dir() {
    static int made = 0;
    if (!made) {
        if (mkdtemp(work_dir) == nullptr) {
            std::memcpy(work_dir, "/tmp/", 5);
            std::memcpy(work_dir + 5, "hopline-fuzz-XXXXXX", sizeof "hopline-fuzz-XXXXXX");
            fuzz_check(mkdtemp(work_dir) != nullptr, "mkdtemp");
        }
        std::atexit(remove_work_dir);
        made = 1;
    }
    return work_dir;
}

namespace {

ssize_t discard(void*, const char*, size_t size) { return (ssize_t)size; }

}  // namespace

void fuzz_quiet_stderr() {
    std::fflush(stderr);
    cookie_io_functions_t sink = {nullptr, discard, nullptr, nullptr};
    FILE* quiet = fopencookie(nullptr, "w", sink);
    fuzz_check(quiet != nullptr, "a stream that drops what is written");
    report_stream = stderr;
    stderr = quiet;
}

void fuzz_quiet_stdout() {
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    fuzz_check(null >= 0, "open /dev/null");
    dup2(null, 1);
    close(null);
    // The echo flushes after every character: a write to /dev/null each time
    // took most of a run.
    cookie_io_functions_t sink = {nullptr, discard, nullptr, nullptr};
    FILE* quiet = fopencookie(nullptr, "w", sink);
    fuzz_check(quiet != nullptr, "a stream that drops what is written");
    stdout = quiet;
}

int same_settings(const settings_record& a, const settings_record& b) {
    return std::memcmp(a.user_id, b.user_id, sizeof a.user_id) == 0 &&
           std::memcmp(a.password, b.password, sizeof a.password) == 0 &&
           std::memcmp(a.access_number, b.access_number, sizeof a.access_number) == 0 &&
           std::memcmp(a.code_pool, b.code_pool, sizeof a.code_pool) == 0 && a.dial_prefix_at == b.dial_prefix_at &&
           a.dial_suffix_at == b.dial_suffix_at && a.modem_init_at == b.modem_init_at && a.port_index == b.port_index &&
           a.line_speed == b.line_speed && a.carrier_wait == b.carrier_wait &&
           std::memcmp(a.colour_strings, b.colour_strings, sizeof a.colour_strings) == 0 &&
           std::memcmp(a.device, b.device, sizeof a.device) == 0;
}

int same_options(const run_options_block& a, const run_options_block& b) {
    return a.stage == b.stage && a.force == b.force && a.verbosity == b.verbosity && a.command_echo == b.command_echo &&
           a.network_speed == b.network_speed && a.connect_tries == b.connect_tries && a.dial_tries == b.dial_tries &&
           a.city == b.city && a.number == b.number && a.program_name == b.program_name;
}
