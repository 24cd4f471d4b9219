// hopline.ini: lines of a key and a value, read as DOS text.
#include <cstdio>
#include <cstring>

#include "call/load_settings.h"
#include "platform/textfile.h"
#include "support/fatal.h"
#include "support/settings.h"

const char settings_file_name[] = "hopline.ini";

namespace {

enum { piece_capacity = 179 };

int held_back = -2;  // a byte read ahead after a carriage return; -2 for none

// Text mode: a carriage return right before a line feed is dropped, and
// Ctrl-Z ends the file.
int text_getc() {
    int c;
    if (held_back != -2) {
        c = held_back;
        held_back = -2;
    } else {
        c = textfile_getc();
    }
    if (c == 0x1A) c = -1;
    if (c == '\r') {
        int after = textfile_getc();
        if (after == '\n') return '\n';
        held_back = after;
    }
    if (c == -1) held_back = -1;  // nothing after the end is read
    return c;
}

// At most 179 characters, ending after a line feed; 0 at the end of the file.
int read_piece(char* piece) {
    int length = 0;
    while (length < piece_capacity) {
        int c = text_getc();
        if (c < 0) break;
        piece[length++] = (char)c;
        if (c == '\n') break;
    }
    piece[length] = 0;
    return length > 0;
}

int is_blank(char c) { return c == ' ' || c == '\t'; }

char fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

int key_is(const char* key, int length, const char* word) {
    if ((int)std::strlen(word) != length) return 0;
    for (int i = 0; i < length; i++)
        if (fold(key[i]) != word[i]) return 0;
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
    }
}

}  // namespace

// The current directory's hopline.ini, else the user's own.
void read_settings_file() {
    const char* path = settings_file_name;
    int opened = textfile_open(path);
    if (!opened && textfile_absent() && user_settings_path() != nullptr) {
        path = user_settings_path();
        opened = textfile_open(path);
    }
    if (!opened) fatal("can't open `%s' (%s: %s)", settings_file_name, path, textfile_failure());
    if (textfile_shared()) {
        // It holds the password; the call goes on all the same.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: warning: %s can be read by other users; chmod 600 it.\n", run_options.program_name,
                     path);
        std::fflush(stderr);
    }
    held_back = -2;
    char piece[piece_capacity + 1];
    while (read_piece(piece)) take_line(piece);
    textfile_close();
}
