// The user's keys as a DOS terminal sends them to a BBS: the cursor keys
// as ANSI.SYS reads them whatever mode the user's terminal is in, Home and
// End, Delete and Backspace as the BBS programs expect.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum key_kind {
    key_byte,  // one byte, as typed
    key_up,
    key_down,
    key_right,
    key_left,
    key_home,
    key_end,
    key_insert,
    key_delete,
    key_page_up,
    key_page_down,
    key_sequence,   // another escape sequence, whole
    key_incomplete  // the start of a sequence whose rest is still to come
};

struct key_event {
    key_kind kind;
    size_t length;  // the bytes it took
};

// The first key in `bytes` (count > 0). A lone ESC is the Escape key.
key_event key_next(const uint8_t* bytes, size_t count);
// Appends what the BBS is sent for the key that starts at `bytes`.
// `backspace_del`: Backspace is DEL (0x7F) rather than BS.
void key_for_bbs(const key_event& key, const uint8_t* bytes, int backspace_del, std::string& out);

// Keys cut between two reads: the start waits for its rest.
struct key_reader {
    std::string held;
};
// The BBS's bytes for what was typed.
void keys_for_bbs(key_reader* reader, const uint8_t* bytes, size_t count, int backspace_del, std::string& out);
