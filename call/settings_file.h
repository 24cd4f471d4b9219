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

// Keys that hopline itself ignores, read for another program that uses the
// same file (hopline-term's directory, listcity and speed). hopline names
// none, so its reading is as it always was. Each line with one of these
// keys adds its value and a line feed to `values`, in the order of the
// file; a value that does not fit is left out and `dropped` set.
struct settings_other_key {
    const char* key;
    char* values;
    int capacity;
    int length;
    int dropped;
};
extern settings_other_key* settings_other_keys;  // nullptr: none
extern int settings_other_key_count;
