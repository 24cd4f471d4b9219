// hopline-term: a terminal on the call that hopline left standing, on the
// same line hopline used, taken over as it stands.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "call/settings_file.h"
#include "line/port.h"
#include "line/port_host.h"
#include "platform/signals.h"
#include "support/die.h"
#include "support/settings.h"
#include "term/charset.h"
#include "term/dial_by_name.h"
#include "term/session.h"
#include "term/term_options.h"

namespace {

const char program_name[] = "hopline-term";
const char net_scheme[] = "rfc2217://";

[[noreturn]] void bad_command_line(const char* error) { die(2, "%s\n%s", error, term_usage); }

// DEVICE as hopline.ini writes it; HOST:PORT alone is a network port.
int take_device(const char* device, char* written, size_t capacity) {
    int is_path = device[0] == '/' || device[0] == '.';
    if (std::strncmp(device, net_scheme, sizeof net_scheme - 1) != 0 && !is_path && std::strchr(device, ':'))
        return std::snprintf(written, capacity, "%s%s", net_scheme, device) < (int)capacity;
    return std::snprintf(written, capacity, "%s", device) < (int)capacity;
}

// Why downloads cannot go into `path`, or nullptr when they can.
const char* directory_problem(const char* path) {
    struct stat found;
    if (stat(path, &found) != 0) return std::strerror(errno);
    if (!S_ISDIR(found.st_mode)) return "not a directory";
    if (access(path, W_OK | X_OK) != 0) return std::strerror(errno);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    reset_process_blocks();
    run_options.program_name = die_program_name = program_name;
    std::setlocale(LC_ALL, "");
    term_options options;
    char error[256];
    switch (take_term_options(argc, argv, &options, error, sizeof error)) {
        case options_help: std::fputs(term_usage, stdout); return 0;
        case options_version: std::puts("hopline-term " HOPLINE_VERSION); return 0;
        case options_bad: bad_command_line(error);
    }
    // Found out now, not when the far end has begun a download.
    const char* unusable = options.download_dir != nullptr ? directory_problem(options.download_dir) : nullptr;
    if (unusable != nullptr) die(2, "--download-dir %s: %s", options.download_dir, unusable);
    // The line: the one given, else hopline's.
    char given[value_capacity];
    const char* device = settings.device;
    if (options.dial) {
        // hopline places the call on hopline.ini's line; we take it over there.
        int status = dial_by_name(options);
        if (status >= 0) return status;
    } else if (options.device != nullptr) {
        if (!take_device(options.device, given, sizeof given)) bad_command_line("the device name is too long");
        device = given;
    } else {
        read_settings_file();  // as hopline reads it; a missing file ends here
    }
    if (!charset_begin(options.charset, error, sizeof error)) die(2, "%s", error);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGCHLD, SIG_DFL);  // sz and rz are waited for
    catch_run_signals();
    // CLOCAL off on a tty: the driver hangs the line up when the carrier
    // falls.
    port_options open_with = {device, settings.port_index, -1, 1, 1};
    char reason[256];
    port* line = port_open(open_with, reason, sizeof reason);
    if (line == nullptr) {
        char path[value_capacity + 16];
        host_device_path(open_with, path, sizeof path);
        die(2, "cannot open the line%s", reason[0] != 0 ? reason : (std::string(" (") + path + ")").c_str());
    }
    port_dtr(line, 1);
    if (options.speed_index >= 0) port_set_speed(line, options.speed_index);
    int status = run_session(line, &options);
    port_close(line);
    charset_end();
    return status;
}
