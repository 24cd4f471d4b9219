#pragma once
#include <cstdint>

// Fills run_options and settings from the command line and hopline.ini;
// returns only when everything the call needs is present.
void load_settings(int argc, char** argv);

// The decimal value of a text as options and settings read it: leading
// blanks and tabs, an optional sign, the digits; 16 bits, wrapping.
int16_t decimal_value(const char* text);

extern const char usage_text[];
extern const char settings_file_name[];
