// The command line (options.cpp), and the whole of the settings' loading
// that it begins.
#pragma once
#include <cstdint>

// Fills run_options and settings from the command line and hopline.ini;
// returns only when everything the call needs is present. In its order:
// the command line (then the settings' start-up values), the settings file,
// the checks of what the call needs.
void load_settings(int argc, char** argv);
void take_command_line(int argc, char** argv);
void check_settings();

// The decimal value of a text as options and settings read it: leading
// blanks and tabs, an optional sign, the digits; 16 bits, wrapping.
int16_t decimal_value(const char* text);

extern const char usage_text[];
