// The BBS's own screen: 80 columns of cells as an MS-DOS screen with
// ANSI.SYS and the BBS terminals' extensions keeps them, its cursor, its
// attributes and the rows that scrolled off the top. The line's bytes go in
// (bbs_screen_feed); what the BBS is answered (the cursor report) and the
// bells come out beside the cells. Nothing here writes to a terminal: the
// drawing (term/screen_draw.h) shows these cells.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "term/term_options.h"

enum { bbs_columns = 80, bbs_rows_most = 25, bbs_rows_least = 24, bbs_scrollback_rows = 2000 };

// One character cell. The attribute is the VGA one: bits 0-3 the
// foreground (bit 3 bright), bits 4-6 the background, bit 7 blink, or a
// bright background while iCE colour is on. The colours are in the VGA
// order (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 grey), not the order of the SGR numbers. A reversed attribute is stored
// already swapped, as the DOS screen does.
struct bbs_cell {
    uint32_t glyph;  // the Unicode character shown, never a control; with
                     // --charset raw the byte itself (0x20-0x7E, 0x80-0xFF)
    uint8_t attr;
};

inline bool operator==(const bbs_cell& a, const bbs_cell& b) { return a.glyph == b.glyph && a.attr == b.attr; }
inline bool operator!=(const bbs_cell& a, const bbs_cell& b) { return !(a == b); }

struct bbs_row {
    bbs_cell cells[bbs_columns];
};

enum { bbs_attr_default = 0x07 };

// Bounds of what the parser keeps: the bytes of one control sequence, a
// string's length before it is given up (its bytes are never kept), and the
// answers waiting for the caller.
enum { bbs_sequence_most = 64, bbs_string_most = 4096, bbs_reply_most = 1024 };

// The parser's states.
enum {
    bbs_ground,
    bbs_escape,         // after ESC
    bbs_escape_nf,      // ESC and intermediates, up to the final byte
    bbs_csi,            // a control sequence, to its final byte
    bbs_string,         // OSC, DCS, APC or PM, to ST or BEL
    bbs_string_escape,  // ESC inside one of those: ST or a new sequence
    bbs_sos,            // SOS, to ST or BEL
    bbs_sos_escape,
    bbs_music,  // an ANSI music string, to SO
};

struct bbs_screen {
    int rows;  // 25, or 24 on a terminal of fewer rows
    bbs_row grid[bbs_rows_most];
    int row, column;  // the cursor, from 0
    int cursor_shown;
    int wrap;  // a glyph in the last column moves to the next line
    int ice;   // bit 7 of the attribute is a bright background
    // CSI = 4 h (1) or CSI = 5 h (2, not undone by CSI = 4 l): a glyph in
    // the last column leaves the cursor there, `last_column_pending` set,
    // and the next glyph goes to the next line first (the VT way).
    int last_column_mode;
    int last_column_pending;
    term_charset charset;

    // The SGR state the next glyph is written with; fg and bg 0-7 in the
    // VGA order. `attr` is the cell attribute they make.
    uint8_t fg, bg;
    uint8_t attr;
    int bold, blink, reverse;
    int saved_row, saved_column;  // -1: nothing saved

    // Rows that left the top, oldest first once unrolled: a ring of
    // bbs_scrollback_rows, `scrolled` of them kept, `scroll_head` the next
    // to be written.
    std::vector<bbs_row> scrollback;
    int scrolled;
    int scroll_head;

    // Out: bytes for the line (the answer to a cursor report), and the
    // bells rung since the caller last took them. The caller empties both.
    std::string reply;
    int bells;

    // The parser, between two calls of bbs_screen_feed.
    int state;
    std::string sequence;   // the sequence being read, bounded
    int sequence_overlong;  // more than bbs_sequence_most: dropped at its end
    int string_length;      // the bytes of the string being dropped
    int music_mode;         // CSI = 1 M / CSI = 2 M: CSI N (1, 2) and CSI M (2) start music
    uint32_t utf8_code;     // --charset utf8: the character being read
    int utf8_left;          // its bytes still to come
    uint32_t utf8_least;    // the least character of its length (shorter: not UTF-8)
};

// A blank screen of `rows` rows (24 or 25), the cursor home, attribute 7.
void bbs_screen_reset(bbs_screen* screen, int rows, term_charset charset);
// Reads the line's bytes into the screen.
void bbs_screen_feed(bbs_screen* screen, const uint8_t* bytes, size_t count);
// The scrollback row `back` rows above the top (1 is the last to leave);
// nullptr beyond what is kept.
const bbs_row* bbs_screen_scrolled_row(const bbs_screen* screen, int back);
// Makes the screen 24 or 25 rows (the user's terminal changed size). A row
// taken away is the top one, into the scrollback, when the cursor is on the
// last row, else the bottom one; a row added is blank, at the bottom.
void bbs_screen_set_rows(bbs_screen* screen, int rows);
