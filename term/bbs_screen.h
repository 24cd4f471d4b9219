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
// bright background while iCE colour is on. A reversed attribute is stored
// already swapped, as the DOS screen does.
struct bbs_cell {
    uint32_t glyph;  // the Unicode character shown, never a control
    uint8_t attr;
};

inline bool operator==(const bbs_cell& a, const bbs_cell& b) { return a.glyph == b.glyph && a.attr == b.attr; }
inline bool operator!=(const bbs_cell& a, const bbs_cell& b) { return !(a == b); }

struct bbs_row {
    bbs_cell cells[bbs_columns];
};

enum { bbs_attr_default = 0x07 };

struct bbs_screen {
    int rows;  // 25, or 24 on a terminal of fewer rows
    bbs_row grid[bbs_rows_most];
    int row, column;  // the cursor, from 0
    int cursor_shown;
    int wrap;  // a glyph in the last column moves to the next line
    int ice;   // bit 7 of the attribute is a bright background
    term_charset charset;

    // The SGR state the next glyph is written with.
    uint8_t fg, bg;
    int bold, blink, reverse;
    int saved_row, saved_column;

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
    std::string sequence;  // the sequence being read, bounded
    int music_mode;        // CSI = 1 M / CSI = 2 M: CSI M and CSI N start music
    uint32_t utf8_code;    // --charset utf8: the character being read
    int utf8_left;
};

// A blank screen of `rows` rows (24 or 25), the cursor home, attribute 7.
void bbs_screen_reset(bbs_screen* screen, int rows, term_charset charset);
// Reads the line's bytes into the screen.
void bbs_screen_feed(bbs_screen* screen, const uint8_t* bytes, size_t count);
// The scrollback row `back` rows above the top (1 is the last to leave);
// nullptr beyond what is kept.
const bbs_row* bbs_screen_scrolled_row(const bbs_screen* screen, int back);
