// hopline-term's command line.
#pragma once
#include <cstdint>

enum term_charset { charset_cp437, charset_latin1, charset_utf8, charset_raw };

struct term_options {
    const char* device;  // as written; nullptr: the device of hopline.ini
    int speed_index;     // -1: the line keeps the speed it has
    int crlf;            // Enter sends CR LF
    term_charset charset;
    uint8_t escape;  // the prefix of the escape commands, a control byte
    const char* capture;
    const char* download_dir;
    int32_t for_ms;  // 0: no end by time
    const char* type;
    int type_now;
    const char* until;
    int colours;        // -1: as the terminal's environment says; else a draw_colours
    int backspace_del;  // Backspace sends DEL, not BS
    int passthrough;    // the line's bytes to the terminal, filtered, no screen of our own
    // --dial: the name looked up in the directory (nullptr: list it), and
    // what hopline is run with.
    int dial;
    const char* dial_name;
    const char* directories[16];  // --directory FILE, in order
    int directory_count;
    const char* list_city;      // --list-city; nullptr: hopline.ini's listcity, else the default
    const char* dial_speed;     // -b; nullptr: hopline.ini's speed, else 2400
    const char* verbosity;      // -x's digits ("" for -x alone); nullptr: no -x
    const char* dial_tries;     // -l's number, nullptr: none
    const char* connect_tries;  // -r's number, nullptr: none
    int force;                  // -f
};

enum { options_run = 0, options_help = 1, options_bad = 2, options_version = 3 };

// Fills `options` from the command line. On a mistake, `error` says what
// it was (the usage follows it on standard error).
int take_term_options(int argc, char** argv, term_options* options, char* error, int error_capacity);

extern const char term_usage[];
