#pragma once
#include <cstddef>
#include <cstdint>

// Fills run_options and settings from the command line and hopline.ini;
// returns only when everything the call needs is present. In its order:
// the command line (then the settings' start-up values), the settings file,
// the checks of what the call needs.
void load_settings(int argc, char** argv);
void take_command_line(int argc, char** argv);
void read_settings_file();
void check_settings();

// The settings file's text as the file reader hands it over, or from memory:
// begin, the bytes in pieces of any size, end. take gives 0 once Ctrl-Z has
// ended the text; nothing after it counts.
void settings_text_begin();
int settings_text_take(const uint8_t* bytes, size_t length);
void settings_text_end();

// The decimal value of a text as options and settings read it: leading
// blanks and tabs, an optional sign, the digits; 16 bits, wrapping.
int16_t decimal_value(const char* text);

extern const char usage_text[];
extern const char settings_file_name[];
