// The settings file, hopline.ini (settings_file.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

void read_settings_file();
// The settings file read_settings_file read, as it was opened: "hopline.ini"
// for the current directory's.
const char* settings_path();

// The settings file's text as the file reader hands it over, or from memory:
// begin, the bytes in pieces of any size, end. take gives 0 once Ctrl-Z has
// ended the text; nothing after it counts.
void settings_text_begin();
int settings_text_take(const uint8_t* bytes, size_t length);
void settings_text_end();

extern const char settings_file_name[];
