/*
 * Cuts typed bytes into keys and turns each into the bytes a BBS is sent. keys_for_bbs joins the
 * start held from the last read to the new bytes, then has key_next find each key's kind and
 * length and key_for_bbs append its translation. A sequence that is not recognised passes through
 * unchanged.
 */
#include "term/keys.h"

namespace {

// CSI's parameter (with xterm's modifiers, "1;5"), then its final byte.
key_kind kind_of_csi(const uint8_t* bytes, size_t length) {
    // `bytes` is a whole sequence, ESC and "[" first and the final byte last, so parameters start
    // at index 2.
    uint8_t final_byte = bytes[length - 1];
    int first = 0;
    size_t at = 2;
    while (at < length - 1 && bytes[at] >= '0' && bytes[at] <= '9') first = first * 10 + (bytes[at++] - '0');
    // Modifiers are accepted but ignored: "1;5A", Ctrl with Up, is still key_up, while "?1A" is
    // passed on as a sequence.
    int plain = 1;  // no private marker or intermediate
    for (size_t i = 2; i < length - 1; i++)
        if (!((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) plain = 0;
    if (!plain) return key_sequence;
    switch (final_byte) {
        case 'A': return key_up;
        case 'B': return key_down;
        case 'C': return key_right;
        case 'D': return key_left;
        case 'H': return key_home;
        case 'F': return key_end;
        case '~':
            // Terminals differ over Home and End, so two numbers are taken for each; "5~" is Page
            // Up.
            switch (first) {
                case 1:
                case 7: return key_home;
                case 4:
                case 8: return key_end;
                case 2: return key_insert;
                case 3: return key_delete;
                case 5: return key_page_up;
                case 6: return key_page_down;
            }
    }
    return key_sequence;
}

}  // namespace

// `count` must not be 0. The length returned is at least 1, which keeps the callers' loops moving.
key_event key_next(const uint8_t* bytes, size_t count) {
    if (bytes[0] != 0x1B) return {key_byte, 1};
    if (count == 1) return {key_byte, 1};
    // Cursor keys in application mode come as ESC O and one letter.
    if (bytes[1] == 'O') {
        if (count < 3) return {key_incomplete, count};
        switch (bytes[2]) {
            case 'A': return {key_up, 3};
            case 'B': return {key_down, 3};
            case 'C': return {key_right, 3};
            case 'D': return {key_left, 3};
            case 'H': return {key_home, 3};
            case 'F': return {key_end, 3};
        }
        return {key_sequence, 3};
    }
    if (bytes[1] != '[') return {key_byte, 1};  // Escape, or Alt and a key: the ESC goes on alone
    for (size_t at = 2; at < count; at++) {
        uint8_t b = bytes[at];
        if (b >= 0x40 && b <= 0x7E) return {kind_of_csi(bytes, at + 1), at + 1};
        // The byte that does not fit is left out of the length and is read as the next key: after
        // ESC [ 1, a carriage return still arrives as itself.
        if (b < 0x20 || b > 0x3F) return {key_sequence, at};  // not a sequence after all: up to here
        // Ends an overlong sequence at 33 bytes, so that held input cannot grow without limit.
        if (at >= 32) return {key_sequence, at + 1};
    }
    return {key_incomplete, count};
}

void key_for_bbs(const key_event& key, const uint8_t* bytes, int backspace_del, std::string& out) {
    switch (key.kind) {
        case key_byte:
            // Terminals send either byte for Backspace, so both are taken and the option alone
            // decides what goes out. The Delete key sends 0x7F whatever the option says.
            if (bytes[0] == 0x7F || bytes[0] == 0x08)
                out.push_back(backspace_del ? (char)0x7F : (char)0x08);
            else
                out.push_back((char)bytes[0]);
            return;
        case key_up: out += "\x1b[A"; return;
        case key_down: out += "\x1b[B"; return;
        case key_right: out += "\x1b[C"; return;
        case key_left: out += "\x1b[D"; return;
        case key_home: out += "\x1b[H"; return;
        case key_end: out += "\x1b[K"; return;
        case key_insert: out += "\x1b[@"; return;
        case key_delete: out.push_back((char)0x7F); return;
        case key_page_up: out += "\x1b[V"; return;
        case key_page_down: out += "\x1b[U"; return;
        case key_sequence:
        case key_incomplete: out.append((const char*)bytes, key.length); return;
    }
}

// Appends to `out` without clearing it.
void keys_for_bbs(key_reader* reader, const uint8_t* bytes, size_t count, int backspace_del, std::string& out) {
    std::string in = reader->held;
    in.append((const char*)bytes, count);
    reader->held.clear();
    const uint8_t* at = (const uint8_t*)in.data();
    size_t left = in.size();
    while (left > 0) {
        key_event key = key_next(at, left);
        if (key.kind == key_incomplete) {
            // If one read ends after ESC [ those two bytes wait here; when "A" comes next, the
            // joined three are read as key_up.
            reader->held.assign((const char*)at, left);
            return;
        }
        key_for_bbs(key, at, backspace_del, out);
        at += key.length;
        left -= key.length;
    }
}
