/*
 * Runs the line's bytes through a small state machine that copies text and a short list of
 * controls and escape sequences to the output and swallows the rest. State and the half-read CSI
 * live in the caller's filter, so a sequence may be cut between two calls; use one filter per
 * stream and pass the bytes in order. A CSI is gathered whole and judged at its final byte, while
 * strings are dropped as they arrive. Cleaning C1 controls out of UTF-8 is a separate pass over a
 * finished string.
 */
#include "term/passthrough.h"

#include <cstring>

namespace {

// Ground must stay 0: a filter set up with {} starts there.
enum { ground, escape, escape_tail, csi, string, string_escape };

const size_t csi_most = 64;
// CSI finals that move, erase, colour or ask the cursor's place (6n).
const char csi_passed[] = "ABCDEFGHJKLMPSTX@dfmnsu";

int control_passed(uint8_t b) { return b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D; }

// Final byte 0 means the sequence was broken off. It must be ruled out before strchr, which would
// otherwise match the list's terminating zero. The scan starts at 2 to skip ESC [, and any '?',
// '>' or space spoils the sequence, so ESC [?25l is dropped.
void end_csi(passthrough_filter* f, uint8_t final_byte, std::string& out) {
    int plain = 1;
    for (size_t i = 2; i < f->sequence.size(); i++) {
        char c = f->sequence[i];
        if (!((c >= '0' && c <= '9') || c == ';')) plain = 0;
    }
    if (plain && final_byte != 0 && std::strchr(csi_passed, final_byte) != nullptr) {
        out += f->sequence;
        out.push_back((char)final_byte);
    }
    f->sequence.clear();
    f->state = ground;
}

}  // namespace

void passthrough_bytes(passthrough_filter* f, const uint8_t* bytes, size_t count, std::string& out) {
    for (size_t i = 0; i < count; i++) {
        uint8_t b = bytes[i];
        switch (f->state) {
            case ground:
                if (b == 0x1B)
                    f->state = escape;
                else if (b >= 0x20 || control_passed(b))
                    out.push_back((char)b);
                break;
            case escape:
                if (b == '[') {
                    f->state = csi;
                    f->sequence = "\x1b[";
                } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
                    f->state = string;
                } else if (b == '7' || b == '8' || b == 'D' || b == 'E' || b == 'M') {
                    out.push_back(0x1B);
                    out.push_back((char)b);
                    f->state = ground;
                } else if (b >= 0x20 && b <= 0x2F) {
                    f->state = escape_tail;  // ESC ( B and its kind: a character set
                } else if (b == 0x1B) {
                    f->state = escape;
                } else {
                    f->state = ground;
                    if (b < 0x20 && control_passed(b)) out.push_back((char)b);
                }
                break;
            case escape_tail:
                if (b >= 0x30 && b <= 0x7E) f->state = ground;
                if (b < 0x20) {
                    f->state = ground;
                    i--;
                }
                break;
            case csi:
                if (b >= 0x40 && b <= 0x7E) {
                    end_csi(f, b, out);
                } else if (b < 0x20 || b > 0x7E || f->sequence.size() >= csi_most) {
                    end_csi(f, 0, out);  // not a sequence: dropped, the byte read afresh
                    // Stepping back at index 0 wraps the unsigned i, and the loop's increment
                    // brings it back to 0. The state is ground by now, so the byte is not read a
                    // third time.
                    i--;
                } else {
                    f->sequence.push_back((char)b);
                }
                break;
            case string:
                // Ends at BEL or ST; any other control drops it, and is read
                // afresh, so a string never left open eats the session.
                if (b == 0x07) {
                    f->state = ground;
                } else if (b == 0x1B) {
                    f->state = string_escape;
                } else if (b < 0x20) {
                    f->state = ground;
                    i--;
                }
                break;
            case string_escape:
                f->state = ground;
                if (b != '\\') i--;
                break;
        }
    }
}

// Compacts in place, since `to` never passes `at`: C2 9B goes, C2 A0 stays.
void drop_c1_of_utf8(std::string& text) {
    size_t to = 0;
    for (size_t at = 0; at < text.size(); at++) {
        if ((unsigned char)text[at] == 0xC2 && at + 1 < text.size() && (unsigned char)text[at + 1] >= 0x80 &&
            (unsigned char)text[at + 1] <= 0x9F) {
            at++;
            continue;
        }
        text[to++] = text[at];
    }
    text.resize(to);
}
