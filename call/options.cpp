// The command line: option groups first, then the city code and the number.
#include "call/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "call/settings_file.h"
#include "support/fatal.h"
#include "support/settings.h"
#include "support/text.h"

const char usage_text[] =
    " hopline -b<bps> [-f] [-xN] [-rN] [-lN] <city_mnemonic> <system_number>\n"
    "\n"
    " where: -b<bps>         represents the dial-out speed (300, 1200, or 2400)\n"
    "        -f              forces a dial-out, even during prime-time...\n"
    "        -rN             retries connecting to <city_mnemonic> N times\n"
    "        -lN             retries dialing <system_number> N times\n"
    "        <city_mnemonic> is the 5 character PCP city code (i.e. GAATL)\n"
    "        <system_number> is the local BBS phone number (i.e. 5550123)\n";

int16_t decimal_value(const char* text) {
    const char* p = text;
    while (is_blank(*p)) p++;
    int negative = 0;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint16_t value = 0;
    while (*p >= '0' && *p <= '9') value = (uint16_t)(value * 10 + (uint16_t)(*p++ - '0'));
    if (negative) value = (uint16_t)(0u - value);
    return (int16_t)value;
}

#ifndef HOPLINE_VERSION
#error "the build names the project's version in HOPLINE_VERSION"
#endif

namespace {

// Asked for: standard output and status 0, after the banner as in every run.
const char help_more[] =
    "        -xN             shows the call: 1 a line per dialing attempt, 2 also\n"
    "                        what the network sends, 6 also the modem commands\n"
    "        -h, --help      shows this text; --version shows the version\n";

[[noreturn]] void show_help() {
    std::fputs(usage_text, stdout);
    std::fputs(help_more, stdout);
    std::fflush(stdout);
    std::exit(0);
}

[[noreturn]] void show_version() {
    std::printf("%s %s\n", run_options.program_name, HOPLINE_VERSION);
    std::fflush(stdout);
    std::exit(0);
}

// The verbosity is kept in 8 signed bits: a number beyond -128 to 127
// would come out as another level, so it is refused. The digits are read as
// decimal_value reads them, but without its 16-bit wrap.
int fits_verbosity(const char* text) {
    const char* p = text;
    while (is_blank(*p)) p++;
    int negative = 0;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        if (value > 128) return 0;
    }
    return negative ? value <= 128 : value <= 127;
}

void take_speed_word(const char* word) {
    static const char* const words[] = {"300", "1200", "2400"};
    if (*word == 0) fatal("-b requires a baud rate");
    for (uint8_t index = 0; index < 3; index++) {
        if (std::strcmp(word, words[index]) == 0) {
            run_options.network_speed = index;
            settings.line_speed = index;
            return;
        }
    }
    fatal("-b may be 300, 1200, or 2400 only");
}

void take_option_group(const char* group) {
    for (const char* p = group; *p != 0;) {
        char letter = *p++;
        switch (letter) {
            case 'b': take_speed_word(p); return;
            case 'f': run_options.force = 1; break;
            case 'l':
                if (*p == 0) fatal("-l needs a number");
                run_options.dial_tries = decimal_value(p);
                return;
            case 'r':
                if (*p == 0) fatal("-r needs a number");
                run_options.connect_tries = decimal_value(p);
                return;
            case 'x':
                if (*p != 0 && !fits_verbosity(p)) fatal("\nbad switch <%c>\n%s", letter, usage_text);
                run_options.verbosity = *p == 0 ? 9 : (int8_t)decimal_value(p);
                run_options.command_echo = run_options.verbosity > 5 ? 1 : 0;
                return;
            default: fatal("\nbad switch <%c>\n%s", letter, usage_text);
        }
    }
}

void give_start_up_values() {
    settings.user_id[0] = 0;
    settings.password[0] = 0;
    settings.access_number[0] = 0;
    settings.dial_prefix_at = 0;
    settings.dial_suffix_at = 60;
    settings.modem_init_at = 120;
    settings.code_pool[60] = '\r';
    settings.code_pool[61] = 0;
    settings.carrier_wait = 60;
}

}  // namespace

void take_command_line(int argc, char** argv) {
    int next = 1;
    while (next < argc && argv[next][0] == '-') {
        const char* word = argv[next++];
        if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) show_help();
        if (std::strcmp(word, "--version") == 0) show_version();
        take_option_group(word + 1);
    }
    if (argc - next < 2) {
        std::fflush(stdout);
        std::fprintf(stderr, "\n%s\n", usage_text);
        std::fflush(stderr);
        std::exit(1);
    }
    run_options.city = argv[next];
    run_options.number = argv[next + 1];
    give_start_up_values();
}

void check_settings() {
    if (settings.user_id[0] == 0) fatal("no userid");
    if (settings.password[0] == 0) fatal("no password");
    if (settings.access_number[0] == 0) fatal("no access number");
    if (dial_prefix()[0] == 0) fatal("no dial-out prefix (dialprefix in %s, such as dialprefix ATDT)", settings_path());
}

void load_settings(int argc, char** argv) {
    take_command_line(argc, argv);
    read_settings_file();
    check_settings();
}
