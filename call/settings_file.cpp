// hopline.ini: lines of a key and a value, read as DOS text.
#include "call/settings_file.h"

#include <cstdio>
#include <cstring>

#include "call/options.h"
#include "platform/textfile.h"
#include "support/fatal.h"
#include "support/settings.h"
#include "support/text.h"

const char settings_file_name[] = "hopline.ini";

settings_other_key* settings_other_keys = nullptr;
int settings_other_key_count = 0;

namespace {

enum { piece_capacity = 179 };

// The key in any case of its ASCII letters.
int key_is(const char* key, int length, const char* word) {
    if ((int)std::strlen(word) != length) return 0;
    for (int i = 0; i < length; i++)
        if (upper_ascii(key[i]) != upper_ascii(word[i])) return 0;
    return 1;
}

void copy_value(char* field, int capacity, const char* value, int length) {
    if (length >= capacity) length = capacity - 1;  // cannot happen: values fit
    std::memcpy(field, value, (size_t)length);
    field[length] = 0;
}

void take_line(const char* line) {
    const char* key = line;
    while (is_blank(*key)) key++;
    const char* end = key;
    while (*end != 0 && *end != '\n' && !is_blank(*end)) end++;
    int key_length = (int)(end - key);
    if (key_length == 0 || !is_blank(*end)) return;
    const char* value = end + 1;
    if (*value == '\n' || *value == 0) return;
    while (is_blank(*value)) value++;
    int length = 0;
    while (value[length] != 0 && value[length] != '\n') length++;
    // Blanks after the value are not part of it: unseen in an editor, they
    // would make a wrong password or a device that does not exist.
    while (length > 0 && is_blank(value[length - 1])) length--;

    if (key_is(key, key_length, "userid")) {
        copy_value(settings.user_id, value_capacity, value, length);
    } else if (key_is(key, key_length, "password")) {
        copy_value(settings.password, value_capacity, value, length);
    } else if (key_is(key, key_length, "access")) {
        copy_value(settings.access_number, value_capacity, value, length);
    } else if (key_is(key, key_length, "dialprefix")) {
        if (length >= dial_prefix_capacity) fatal("dialprefix is longer than %d characters", dial_prefix_capacity - 1);
        copy_value(settings.code_pool + settings.dial_prefix_at, dial_prefix_capacity, value, length);
    } else if (key_is(key, key_length, "comport")) {
        settings.port_index = (int16_t)(decimal_value(value) - 1);
    } else if (key_is(key, key_length, "modeminit")) {
        char* init = settings.code_pool + settings.modem_init_at;
        int capacity = code_pool_size - settings.modem_init_at;
        copy_value(init, capacity - 1, value, length);
        std::strcat(init, "\r");
    } else if (key_is(key, key_length, "device")) {
        copy_value(settings.device, value_capacity, value, length);
    } else {
        for (int i = 0; i < settings_other_key_count; i++) {
            settings_other_key& other = settings_other_keys[i];
            if (!key_is(key, key_length, other.key)) continue;
            if (other.length + length + 1 >= other.capacity) {
                other.dropped = 1;
                continue;
            }
            std::memcpy(other.values + other.length, value, (size_t)length);
            other.length += length;
            other.values[other.length++] = '\n';
            other.values[other.length] = 0;
        }
    }
}

// The text comes in pieces of any size, so the reading keeps its place.
struct text_reading {
    char piece[piece_capacity + 1];
    int length;
    int after_cr;  // a carriage return came; the next byte decides what it was
    int ended;     // Ctrl-Z came
};

text_reading reading;

void end_piece() {
    if (reading.length == 0) return;
    reading.piece[reading.length] = 0;
    reading.length = 0;
    take_line(reading.piece);
}

// Lines of at most 179 characters: a longer one is taken as several.
void add_to_piece(char c) {
    reading.piece[reading.length++] = c;
    if (c == '\n' || reading.length == piece_capacity) end_piece();
}

}  // namespace

// Text mode: a carriage return right before a line feed is dropped, and
// Ctrl-Z ends the file.
void settings_text_begin() {
    reading.length = 0;
    reading.after_cr = 0;
    reading.ended = 0;
}

int settings_text_take(const uint8_t* bytes, size_t length) {
    if (reading.ended) return 0;
    for (size_t i = 0; i < length; i++) {
        uint8_t c = bytes[i];
        if (reading.after_cr) {
            reading.after_cr = 0;
            if (c == '\n') {
                add_to_piece('\n');
                continue;
            }
            add_to_piece('\r');
        }
        switch (c) {
            case 0x1A: reading.ended = 1; return 0;
            case '\r': reading.after_cr = 1; break;
            default: add_to_piece((char)c); break;
        }
    }
    return 1;
}

void settings_text_end() {
    if (reading.after_cr) add_to_piece('\r');
    reading.after_cr = 0;
    end_piece();
}

namespace {

const char* read_path = settings_file_name;

}  // namespace

const char* settings_path() { return read_path; }

// The current directory's hopline.ini, else the user's own. A file found
// nowhere is reported with every place looked at.
void read_settings_file() {
    const char* path = settings_file_name;
    int opened = textfile_open(path);
    if (!opened && textfile_absent() && user_settings_path() != nullptr) {
        char here[128];
        std::snprintf(here, sizeof here, "%s", textfile_failure());
        path = user_settings_path();
        opened = textfile_open(path);
        if (!opened)
            fatal("can't open `%s' (%s: %s; %s: %s)", settings_file_name, settings_file_name, here, path,
                  textfile_failure());
    }
    if (!opened) fatal("can't open `%s' (%s: %s)", settings_file_name, path, textfile_failure());
    read_path = path;
    if (textfile_shared()) {
        // It holds the password; the call goes on all the same.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: warning: %s can be read by other users; chmod 600 it.\n", run_options.program_name,
                     path);
        std::fflush(stderr);
    }
    settings_text_begin();
    for (int c = textfile_getc(); c >= 0; c = textfile_getc()) {
        uint8_t byte = (uint8_t)c;
        if (!settings_text_take(&byte, 1)) break;
    }
    // A file that cannot be read to its end is refused as one that cannot be opened.
    if (textfile_failure()[0] != 0) fatal("can't open `%s' (%s: %s)", settings_file_name, path, textfile_failure());
    settings_text_end();
    textfile_close();
}
