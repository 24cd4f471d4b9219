/*
 * Turns the command line into a filled term_options, or into one line of error text and a status
 * that tells the caller what to do next. A getopt_long loop takes the options one at a time, small
 * helpers turn their words into indexes, milliseconds or control bytes, and the first mistake ends
 * the parse. Rules that join several options are checked after the loop, so the order they were
 * given in does not matter. The words left over become the name to dial or the device. The text
 * fields point into argv or into a string kept here, so argv must outlive the options.
 */
#include "term/term_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "line/port.h"

// A const at namespace scope is private to its source file by default; the extern declaration in
// term_options.h, included above, is what lets other files link to this text.
const char term_usage[] =
    "usage: hopline-term [OPTION]... [DEVICE]\n"
    "A terminal on the call that hopline left standing. It takes the line over\n"
    "as it is: nothing received is dropped, no modem command is sent, DTR stays\n"
    "up and the speed stays as hopline set it. DEVICE is a tty path,\n"
    "rfc2217://HOST:PORT or HOST:PORT; without it, the device of the hopline.ini\n"
    "that hopline reads.\n"
    "\n"
    "  -s, --speed BPS       set the line to BPS (300 1200 2400 9600 19200 38400)\n"
    "      --crlf            Enter sends CR LF instead of CR\n"
    "      --charset NAME    how the line's bytes are shown: cp437 (default),\n"
    "                        latin1, utf8 or raw\n"
    "      --escape C        the escape commands follow Ctrl-C instead of Ctrl-A\n"
    "      --capture FILE    append everything the line brings to FILE, raw\n"
    "      --download-dir DIR  where ZMODEM downloads go (default: here)\n"
    "      --for SECONDS     end after SECONDS, leaving the call up\n"
    "      --type TEXT       type TEXT and Enter once the line is quiet for a second\n"
    "      --type-now        type it at once\n"
    "      --until TEXT      end once TEXT has come (after the typing, with --type)\n"
    "      --colours WHICH   the BBS's colours as rgb (24-bit), 256 or ansi (the\n"
    "                        terminal's own palette); default: rgb when COLORTERM\n"
    "                        says truecolor, 256 when TERM says 256color, else ansi\n"
    "      --backspace del   Backspace sends DEL (0x7F) instead of BS (0x08)\n"
    "      --passthrough     no screen of our own: the BBS's sequences go to the\n"
    "                        terminal, less strings, titles and mode changes\n"
    "      --dial [NAME]     look NAME up in the directory, have hopline call it,\n"
    "                        then take the call over; without NAME, list the\n"
    "                        directory. NAME: a unique start or a word of the\n"
    "                        system's name (letter case aside), or its number\n"
    "      --directory FILE  the directory's files (in place of hopline.ini's\n"
    "                        directory lines); given again, several\n"
    "      --list-city CODE  the city of a list's systems (hopline.ini listcity;\n"
    "                        TELNET)\n"
    "  -b BPS                hopline's -b: 300, 1200 or 2400 (hopline.ini speed;\n"
    "                        2400)\n"
    "  -f, -lN, -rN, -xN     passed to hopline as given (-x1 unless -x is given:\n"
    "                        hopline's progress and why a call failed)\n"
    "  -h, --help            show this text and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Escape commands, Ctrl-A then: h hang up, q quit and leave the call up,\n"
    "s send a file by ZMODEM, r receive by ZMODEM, b send a break, c capture\n"
    "to a file on or off, v look back at the rows that scrolled off, x cancel\n"
    "a transfer, ? list them; Ctrl-A twice sends Ctrl-A. A ZMODEM download the\n"
    "far end starts is received at once.\n"
    "\n"
    "On a terminal, hopline-term keeps the BBS's own 80-column screen and draws\n"
    "it at the top left, with a status line below it when a row is spare.\n"
    "\n"
    "Exit status: 0 when the carrier is up at the end or the call was hung up,\n"
    "1 when the carrier fell or was never there, 2 for a bad command line or a\n"
    "line that cannot be opened. With --dial, hopline's own status when it\n"
    "could not place the call, and 2 for a name that matches no system or\n"
    "several.\n";

namespace {

// Values for options that have a long form but no letter. They start at 256, above any character
// code, so none can be mistaken for a short option's letter or for the ':' and '?' that
// getopt_long returns on errors.
enum {
    o_crlf = 256,
    o_charset,
    o_escape,
    o_capture,
    o_download_dir,
    o_for,
    o_type,
    o_type_now,
    o_until,
    o_version,
    o_colours,
    o_backspace,
    o_passthrough,
    o_dial,
    o_directory,
    o_list_city,
};

// With a null flag field, getopt_long returns the last column, so --speed arrives as 's' and
// shares the case of -s, and both spellings of colours arrive as one. --dial takes no argument
// here: its name may be several words or none, and is gathered from the operands after the loop.
// The row of zeros ends the table and must stay last.
const option long_options[] = {
    {"speed", required_argument, nullptr, 's'},
    {"crlf", no_argument, nullptr, o_crlf},
    {"charset", required_argument, nullptr, o_charset},
    {"escape", required_argument, nullptr, o_escape},
    {"capture", required_argument, nullptr, o_capture},
    {"download-dir", required_argument, nullptr, o_download_dir},
    {"for", required_argument, nullptr, o_for},
    {"type", required_argument, nullptr, o_type},
    {"type-now", no_argument, nullptr, o_type_now},
    {"until", required_argument, nullptr, o_until},
    {"colours", required_argument, nullptr, o_colours},
    {"colors", required_argument, nullptr, o_colours},
    {"backspace", required_argument, nullptr, o_backspace},
    {"passthrough", no_argument, nullptr, o_passthrough},
    {"dial", no_argument, nullptr, o_dial},
    {"directory", required_argument, nullptr, o_directory},
    {"list-city", required_argument, nullptr, o_list_city},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, o_version},
    {nullptr, 0, nullptr, 0},
};

// Compares spellings, not numbers, so "02400" or "2400x" is refused without any parsing. The
// result is an index into speed_bps, the form port_set_speed is given, and the bound of 6 must not
// exceed that table's length.
int speed_index_of(const char* text) {
    for (int i = 0; i < 6; i++) {
        char word[16];
        std::snprintf(word, sizeof word, "%ld", (long)speed_bps[i]);
        if (std::strcmp(text, word) == 0) return i;
    }
    return -1;
}

// Seconds as digits with an optional fraction, more than 0 and at most a
// day; -1 for anything else.
int32_t milliseconds_of(const char* text) {
    // The sum is kept in milliseconds from the first digit: "12" goes 1000, then 10000 + 2000 =
    // 12000. The limit is tested after each digit, so a long run of digits ends the loop early and
    // cannot overflow.
    int64_t ms = 0;
    const char* p = text;
    if (*p < '0' || *p > '9') return -1;
    while (*p >= '0' && *p <= '9') {
        ms = ms * 10 + (*p++ - '0') * 1000;
        if (ms > 86400000) return -1;
    }
    // A digit is needed on both sides of the point, so ".5" and "5." are refused. The unit goes
    // 100, 10, 1 and then 0, so digits past the third are read but add nothing: "1.2345" gives
    // 1234.
    if (*p == '.') {
        p++;
        if (*p < '0' || *p > '9') return -1;
        for (int32_t unit = 100; *p >= '0' && *p <= '9'; unit /= 10) ms += (*p++ - '0') * unit;
    }
    // The limit is tested again because the fraction can pass it: "86400" is accepted, "86400.5"
    // is not. Zero is refused, also when it comes from truncation as in "0.0004", because for_ms 0
    // means no end by time.
    if (*p != 0 || ms <= 0 || ms > 86400000) return -1;
    return (int32_t)ms;
}

// A letter (Ctrl-letter), ^X, or a control character itself.
int escape_of(const char* text) {
    // Steps over the caret only when exactly one character follows, so "^C" is read as "C" while a
    // lone "^" stays a character of its own.
    if (text[0] == '^' && text[1] != 0 && text[2] == 0) text++;
    if (text[0] == 0 || text[1] != 0) return -1;
    char c = text[0];
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    if (c >= 'A' && c <= '_') return c - 'A' + 1;
    if (c >= 1 && c < 32) return c;
    return -1;
}

// The words of the name after --dial, one text.
std::string dial_words;

}  // namespace

// Returns one of the options_ values. `options` is overwritten from the start and may be half
// filled when options_bad comes back. Help and version return as soon as they are met, so a
// mistake before them wins and one after them is not seen.
int take_term_options(int argc, char** argv, term_options* options, char* error, int error_capacity) {
    *options = term_options();
    // These two need -1 for "not given", because 0 is a real choice: the first speed in the table,
    // and rgb for the colours.
    options->speed_index = -1;
    options->charset = charset_cp437;
    options->escape = 1;
    options->colours = -1;
    error[0] = 0;
    // Zero makes glibc's getopt start afresh, so the function can be called again with another
    // argv. With opterr at 0 getopt prints nothing itself, and the text in `error` is the one
    // message.
    optind = 0;
    opterr = 0;
    int c;
    // The leading ':' makes a missing value come back as ':' instead of '?', which gives it its
    // own message below. The two colons after x make its value optional, and it must be attached:
    // "-x2" has the value 2, while in "-x 2" the 2 is an operand.
    while ((c = getopt_long(argc, argv, ":s:hb:fx::l:r:", long_options, nullptr)) != -1) {
        const char* name = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        switch (c) {
            case 'h': return options_help;
            case o_version: return options_version;
            case 's':
                options->speed_index = speed_index_of(optarg);
                if (options->speed_index < 0) {
                    std::snprintf(error, (size_t)error_capacity, "not a speed: %s", optarg);
                    return options_bad;
                }
                break;
            case o_crlf: options->crlf = 1; break;
            case o_charset: {
                // The order must match enum term_charset, since the position found is cast to it:
                // "latin1" is 1, charset_latin1.
                const char* names[] = {"cp437", "latin1", "utf8", "raw"};
                int found = -1;
                for (int i = 0; i < 4; i++)
                    if (strcasecmp(optarg, names[i]) == 0) found = i;
                if (found < 0) {
                    std::snprintf(error, (size_t)error_capacity, "not a charset: %s", optarg);
                    return options_bad;
                }
                options->charset = (term_charset)found;
                break;
            }
            case o_escape: {
                int escape = escape_of(optarg);
                if (escape < 0) {
                    std::snprintf(error, (size_t)error_capacity, "not an escape letter: %s", optarg);
                    return options_bad;
                }
                options->escape = (uint8_t)escape;
                break;
            }
            case o_capture: options->capture = optarg; break;
            case o_download_dir: options->download_dir = optarg; break;
            case o_for:
                options->for_ms = milliseconds_of(optarg);
                if (options->for_ms < 0) {
                    std::snprintf(error, (size_t)error_capacity, "--for: not a number of seconds: %s", optarg);
                    return options_bad;
                }
                break;
            case o_dial: options->dial = 1; break;
            case o_directory:
                // Tested before the store: the array has 16 slots, so a seventeenth file is
                // refused rather than written past the end.
                if (options->directory_count == 16) {
                    std::snprintf(error, (size_t)error_capacity, "--directory: 16 files at most");
                    return options_bad;
                }
                options->directories[options->directory_count++] = optarg;
                break;
            case o_list_city: options->list_city = optarg; break;
            case 'b':
                if (std::strcmp(optarg, "300") != 0 && std::strcmp(optarg, "1200") != 0 &&
                    std::strcmp(optarg, "2400") != 0) {
                    std::snprintf(error, (size_t)error_capacity, "-b may be 300, 1200 or 2400: %s", optarg);
                    return options_bad;
                }
                options->dial_speed = optarg;
                break;
            case 'f': options->force = 1; break;
            // A bare -x leaves optarg null. It is stored as "" so that nullptr keeps meaning no -x
            // at all, which the --dial check after the loop relies on.
            case 'x': options->verbosity = optarg != nullptr ? optarg : ""; break;
            case 'l': options->dial_tries = optarg; break;
            case 'r': options->connect_tries = optarg; break;
            case o_type: options->type = optarg; break;
            case o_type_now: options->type_now = 1; break;
            case o_until:
                if (optarg[0] == 0) {
                    std::snprintf(error, (size_t)error_capacity, "--until: an empty text");
                    return options_bad;
                }
                options->until = optarg;
                break;
            case o_colours: {
                // In draw_colours' order.
                const char* names[] = {"rgb", "256", "ansi"};
                // Cleared for each --colours, so that in "--colours rgb --colours pink" the
                // earlier match cannot hide the bad second word.
                options->colours = -1;
                for (int i = 0; i < 3; i++)
                    if (strcasecmp(optarg, names[i]) == 0) options->colours = i;
                if (options->colours < 0) {
                    std::snprintf(error, (size_t)error_capacity, "--colours: not rgb, 256 or ansi: %s", optarg);
                    return options_bad;
                }
                break;
            }
            case o_backspace:
                if (strcasecmp(optarg, "del") != 0 && strcasecmp(optarg, "bs") != 0) {
                    std::snprintf(error, (size_t)error_capacity, "--backspace: not del or bs: %s", optarg);
                    return options_bad;
                }
                options->backspace_del = strcasecmp(optarg, "del") == 0;
                break;
            case o_passthrough: options->passthrough = 1; break;
            case ':': std::snprintf(error, (size_t)error_capacity, "%s needs a value", name); return options_bad;
            default: std::snprintf(error, (size_t)error_capacity, "unknown option %s", name); return options_bad;
        }
    }
    // Waits for the end of the loop, so --type-now may stand before its --type.
    if (options->type_now && options->type == nullptr) {
        std::snprintf(error, (size_t)error_capacity, "--type-now without --type");
        return options_bad;
    }
    // Gathers the options that are of use when hopline is run to place a call. Without --dial they
    // are a mistake, not silently ignored.
    int dial_only = options->directory_count > 0 || options->list_city != nullptr || options->dial_speed != nullptr ||
                    options->verbosity != nullptr || options->dial_tries != nullptr ||
                    options->connect_tries != nullptr || options->force;
    if (dial_only && !options->dial) {
        std::snprintf(error, (size_t)error_capacity, "-b, -f, -l, -r, -x, --directory and --list-city go with --dial");
        return options_bad;
    }
    if (options->dial) {
        // The words after --dial are the name; the line is hopline.ini's,
        // the one hopline dials on.
        dial_words.clear();
        // Joins the operands with single spaces, so a name of several words needs no quotes:
        // --dial Night Owl gives "Night Owl". In this branch no operand becomes a device.
        for (; optind < argc; optind++) dial_words += (dial_words.empty() ? "" : " ") + std::string(argv[optind]);
        // The pointer refers to dial_words' own buffer, which lasts after the return but is
        // changed by another call of this function. With no words, or just an empty one, it is
        // nullptr, which asks for the directory listing.
        options->dial_name = optind > 0 && !dial_words.empty() ? dial_words.c_str() : nullptr;
        return options_run;
    }
    // With no operand, device stays nullptr and the caller turns to hopline.ini. The increment
    // moves on to a second operand, if there is one, which the next test refuses by name.
    if (optind < argc) options->device = argv[optind++];
    if (optind < argc) {
        std::snprintf(error, (size_t)error_capacity, "one device only: %s", argv[optind]);
        return options_bad;
    }
    return options_run;
}
