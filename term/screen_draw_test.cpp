// The drawing of the BBS's screen into the user's terminal, without a
// terminal: frames in, the bytes the terminal is sent out, and a small
// model of a terminal that reads them back into cells. Also the keys the
// BBS is sent, the status line, the scrollback view's moves and what
// --passthrough lets through.
#include "term/screen_draw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "term/keys.h"
#include "term/passthrough.h"
#include "tests/shown.h"

namespace {

// A terminal as far as the drawing uses one: cursor positioning, SGR, the
// clear, the cursor shown or hidden, UTF-8 text with the wrap held at the
// last column. Any other byte is a fault (`bad` says which).
struct model_terminal {
    int rows, columns;
    std::vector<frame_cell> cells;
    // wrap_due is set once a glyph fills the last column: the cursor stays there and moves to the
    // next row only when another glyph comes.
    int row = 0, column = 0, wrap_due = 0, cursor_shown = 1;
    int top = 0, bottom;  // the scrolling region
    // The SGR state as the terminal holds it: -1 for its default colour.
    int fg = -1, bg = -1, blink = 0;
    draw_colours colours;
    std::string bad;

    model_terminal(int r, int c, draw_colours k)
        : rows(r), columns(c), cells((size_t)(r * c)), bottom(r - 1), colours(k) {
        for (frame_cell& cell : cells) cell = {'#', 0x3F};  // not what a clear leaves
    }

    // Turns an SGR colour back into its VGA number; `base` is 30 for the foreground and 40 for the
    // background. For the long forms it moves *i to the colour's last parameter, so that sgr()
    // goes on with the next code and does not take the parts of an RGB value for codes.
    int colour_of_code(const std::vector<int>& p, size_t* i, int base) {
        int code = p[*i];
        if (code == base + 8 && *i + 1 < p.size() && p[*i + 1] == 2 && *i + 4 < p.size()) {
            uint8_t want[3] = {(uint8_t)p[*i + 2], (uint8_t)p[*i + 3], (uint8_t)p[*i + 4]};
            *i += 4;
            for (int c = 0; c < 16; c++) {
                uint8_t rgb[3];
                vga_rgb(c, rgb);
                if (std::memcmp(rgb, want, 3) == 0) return c;
            }
            bad = "an RGB colour not of the VGA's";
            return -1;
        }
        if (code == base + 8 && *i + 2 < p.size() && p[*i + 1] == 5) {
            int n = p[*i + 2];
            *i += 2;
            // Looks backwards through the drawing's own mapping, so 130 gives colour 6. That works
            // only while the sixteen colours map to different entries, as the first match is
            // returned.
            for (int c = 0; c < 16; c++)
                if (nearest_of_256(c) == n) return c;
            bad = "a 256 colour not of the VGA's";
            return -1;
        }
        const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // SGR's colour order into the VGA's
        // Code 44 with base 40 is order[4], colour 1; code 97 with base 30 is 8 + order[7], colour
        // 15.
        if (code >= base && code < base + 8) return order[code - base];
        if (code >= base + 60 && code < base + 68) return 8 + order[code - base - 60];
        bad = "SGR " + std::to_string(code);
        return -1;
    }

    // Codes take effect from left to right, so a 0 clears what stood before it and the codes after
    // it still count.
    void sgr(const std::vector<int>& p) {
        for (size_t i = 0; i < p.size(); i++) {
            int code = p[i];
            if (code == 0) {
                fg = bg = -1;
                blink = 0;
            } else if (code == 5) {
                blink = 1;
            } else if (code == 25) {
                blink = 0;
            } else if ((code >= 30 && code <= 38) || (code >= 90 && code <= 97)) {
                fg = colour_of_code(p, &i, 30);
            } else if ((code >= 40 && code <= 48) || (code >= 100 && code <= 107)) {
                bg = colour_of_code(p, &i, 40);
            } else {
                bad = "SGR " + std::to_string(code);
            }
        }
    }

    // Packs the state as a frame cell does, so that cells can be compared directly: foreground 15
    // on background 1 is 0x1F. With neither colour set and no blink it is frame_default. If just
    // one colour is at its default, 7 stands for the foreground and 0 for the background.
    uint16_t colour_now() const {
        if (fg < 0 && bg < 0 && !blink) return frame_default;
        return (uint16_t)((fg < 0 ? 7 : fg) | ((bg < 0 ? 0 : bg) << 4) | (blink ? frame_blink : 0));
    }

    void glyph(uint32_t g) {
        if (wrap_due) {
            wrap_due = 0;
            column = 0;
            // Text running past the last row would scroll a real terminal and leave the copy out
            // of step with it, so that counts as a fault.
            if (++row == rows) {
                bad = "scrolled";
                row = rows - 1;
            }
        }
        cells[(size_t)(row * columns + column)] = {g, colour_now()};
        if (column == columns - 1)
            wrap_due = 1;
        else
            column++;
    }

    // Reads whole updates: a sequence cut at the end of `out` is a fault, not something kept for
    // the next call. The cells, cursor and colours do carry over, so each update must be fed once
    // and in order.
    void feed(const std::string& out) {
        size_t i = 0;
        while (i < out.size() && bad.empty()) {
            unsigned char b = (unsigned char)out[i];
            if (b == 0x1B) {
                if (i + 1 >= out.size() || out[i + 1] != '[') {
                    bad = "ESC not CSI";
                    return;
                }
                size_t at = i + 2;
                int query = at < out.size() && out[at] == '?';
                if (query) at++;
                std::vector<int> p;
                // -1 marks a parameter with no digits yet. It lets ESC [H give an empty list,
                // while an empty place before a ';' counts as 0.
                int n = -1;
                while (at < out.size() && ((out[at] >= '0' && out[at] <= '9') || out[at] == ';')) {
                    if (out[at] == ';') {
                        p.push_back(n < 0 ? 0 : n);
                        n = -1;
                    } else {
                        n = (n < 0 ? 0 : n * 10) + (out[at] - '0');
                    }
                    at++;
                }
                // The last parameter has no ';' after it and is added here.
                if (n >= 0 || !p.empty()) p.push_back(n < 0 ? 0 : n);
                if (at >= out.size()) {
                    bad = "CSI cut short";
                    return;
                }
                char final_byte = out[at];
                i = at + 1;
                // A colour change leaves the pending wrap alone; the other sequences cancel it.
                wrap_due = final_byte == 'm' ? wrap_due : 0;
                if (query && p == std::vector<int>{25} && (final_byte == 'h' || final_byte == 'l')) {
                    cursor_shown = final_byte == 'h';
                } else if (query) {
                    bad = "a private mode";
                } else if (final_byte == 'H') {
                    // A missing parameter or a 0 means 1, and the model's own rows and columns
                    // start from 0.
                    row = (p.size() > 0 && p[0] > 0 ? p[0] : 1) - 1;
                    column = (p.size() > 1 && p[1] > 0 ? p[1] : 1) - 1;
                    if (row >= rows || column >= columns) bad = "positioned outside";
                } else if (final_byte == 'm') {
                    sgr(p.empty() ? std::vector<int>{0} : p);
                } else if (final_byte == 'r') {
                    top = p.size() > 0 && p[0] > 0 ? p[0] - 1 : 0;
                    bottom = p.size() > 1 && p[1] > 0 ? p[1] - 1 : rows - 1;
                    if (top >= bottom || bottom >= rows) bad = "a region outside";
                    // Setting the region homes the cursor. The drawing counts on this when it
                    // records row 0 and column 0 after a scroll.
                    row = column = 0;
                } else if (final_byte == 'J' && p == std::vector<int>{2}) {
                    // Clears in the colours now set, so a clear sent without a reset before it
                    // would show up as cells that differ from the frame.
                    for (frame_cell& cell : cells) cell = {' ', colour_now()};
                } else {
                    bad = std::string("CSI ") + final_byte;
                }
                continue;
            }
            if (b == '\n') {
                wrap_due = 0;
                // A line feed scrolls only on the region's last row, and just the rows within the
                // region move. The row coming in takes the current colours, which shows up a
                // scroll made before the colours were reset. The column stays as it is.
                if (row == bottom) {
                    for (int r = top; r < bottom; r++)
                        for (int c = 0; c < columns; c++)
                            cells[(size_t)(r * columns + c)] = cells[(size_t)((r + 1) * columns + c)];
                    for (int c = 0; c < columns; c++) cells[(size_t)(bottom * columns + c)] = {' ', colour_now()};
                } else if (row < rows - 1) {
                    row++;
                }
                i++;
                continue;
            }
            // The drawing may send no other control, so a BBS control that got through as text is
            // caught here.
            if (b < 0x20 || b == 0x7F) {
                bad = "control " + std::to_string(b);
                return;
            }
            uint32_t g = b;
            int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
            if (more) g &= 0x3F >> more;
            i++;
            for (; more > 0 && i < out.size(); more--) g = (g << 6) | ((unsigned char)out[i++] & 0x3F);
            // A C1 control can also arrive spelled in UTF-8, as C2 9B, so the decoded value is
            // checked as well as the bytes.
            if (g >= 0x80 && g < 0xA0) bad = "C1 control";
            glyph(g);
        }
    }
};

// Gives a reference into the frame, so tests both read and set cells through it. The row and
// column are not checked.
frame_cell& at(draw_frame& f, int row, int column) { return f.cells[(size_t)(row * f.columns + column)]; }

// A frame of 3 x 6 in attribute 7 spaces, the cursor home and shown.
draw_frame small_frame() {
    // Attribute 7 differs from the blanks a clear leaves, so the first update writes all 18 cells
    // and ends with colour 0x07 in force. Later cases can then expect a plain glyph without any
    // SGR.
    draw_frame f;
    frame_blank(&f, 3, 6);
    for (frame_cell& cell : f.cells) cell = {' ', 0x07};
    return f;
}

// What an RGB terminal is sent for attribute 7 when the colour before it is unknown or the
// default.
const char grey_on_black[] = "\x1b[0;38;2;170;170;170;48;2;0;0;0m";

// `change` edits a copy of a frame that is already on the terminal, and `out` is exactly what the
// next update must send. The functions are lambdas without captures, so they fit a plain function
// pointer.
struct draw_case {
    const char* what;
    draw_colours colours;
    void (*change)(draw_frame*);
    std::string out;
};

// Cases that change a cell are wrapped in hiding and showing the cursor. Many also put the frame's
// cursor just after the last glyph written, so that no closing position sequence clutters the
// expected bytes.
const draw_case draw_cases[] = {
    {"nothing changed: nothing written", colours_rgb, [](draw_frame*) {}, ""},
    {"one glyph: hidden cursor, placed, the glyph, the cursor back", colours_rgb,
     [](draw_frame* f) { at(*f, 1, 2).glyph = 'X'; }, "\x1b[?25l\x1b[2;3HX\x1b[H\x1b[?25h"},
    {"the cursor moved alone", colours_rgb,
     [](draw_frame* f) {
         f->cursor_row = 2;
         f->cursor_column = 5;
     },
     "\x1b[3;6H"},
    {"the cursor hidden", colours_rgb, [](draw_frame* f) { f->cursor_shown = 0; }, "\x1b[?25l"},
    {"two glyphs with two same cells between: written through", colours_rgb,
     [](draw_frame* f) {
         // After 'a' the cursor is in column 1 and the next change in column 3. The gap of two is
         // within the limit of four and has the same colour, so two spaces go out and no
         // positioning.
         at(*f, 0, 0).glyph = 'a';
         at(*f, 0, 3).glyph = 'b';
         f->cursor_column = 4;
     },
     "\x1b[?25la  b\x1b[?25h"},
    {"a CP437 box glyph in UTF-8", colours_rgb,
     [](draw_frame* f) {
         at(*f, 0, 0).glyph = 0x2554;
         f->cursor_column = 1;
     },
     "\x1b[?25l\xe2\x95\x94\x1b[?25h"},
    {"a control or a wide glyph is a '?'", colours_rgb,
     [](draw_frame* f) {
         // A C0 control, a C1 control and a wide character. Each '?' takes one column, so the
         // cursor ends in column 3 without being placed.
         at(*f, 0, 0).glyph = 0x1B;
         at(*f, 0, 1).glyph = 0x9B;
         at(*f, 0, 2).glyph = 0x4E2D;
         f->cursor_column = 3;
     },
     "\x1b[?25l???\x1b[?25h"},
    {"the foreground alone changes: one SGR part, RGB", colours_rgb,
     [](draw_frame* f) {
         // From 0x07 to 0x0E the low four bits alone differ, so the background is not named again.
         at(*f, 0, 0).colour = 0x0E;
         f->cursor_column = 1;
     },
     "\x1b[?25l\x1b[38;2;255;255;85m \x1b[?25h"},
    {"brown is the VGA's, in the 256 cube too", colours_256,
     [](draw_frame* f) {
         // Colour 6 is 170, 85, 0, and entry 130 is 175, 95, 0. Without the brown rule green would
         // be 170 and another entry would be nearer.
         at(*f, 0, 0).colour = 0x06;
         f->cursor_column = 1;
     },
     "\x1b[?25l\x1b[38;5;130m \x1b[?25h"},
    {"bright white on blue in the user's palette", colours_ansi,
     [](draw_frame* f) {
         // 0x1F is foreground 15 and background 1. In SGR's order these are 90 + 7 and 40 + 4.
         at(*f, 0, 0).colour = 0x1F;
         f->cursor_column = 1;
     },
     "\x1b[?25l\x1b[97;44m \x1b[?25h"},
    {"blink on and off", colours_ansi,
     [](draw_frame* f) {
         // The second cell keeps its colour and loses the blink, so code 25 alone is enough and no
         // reset is needed.
         at(*f, 0, 0).colour = 0x07 | frame_blink;
         at(*f, 0, 1).glyph = 'x';
         f->cursor_column = 2;
     },
     "\x1b[?25l\x1b[5m \x1b[25mx\x1b[?25h"},
    {"bright background (iCE) in RGB", colours_rgb,
     [](draw_frame* f) {
         // This is the frame's last cell. After it the cursor's place counts as unknown, so it is
         // placed again with ESC [3H.
         at(*f, 2, 5).colour = 0xC0;
         f->cursor_row = 2;
     },
     "\x1b[?25l\x1b[3;6H\x1b[38;2;0;0;0;48;2;255;85;85m \x1b[3H\x1b[?25h"},
    {"the last column, then the next row's first: placed again", colours_rgb,
     [](draw_frame* f) {
         // The natural wrap would put 's' in the right place on many terminals, but the drawing
         // does not rely on it and sends ESC [2H.
         at(*f, 0, 5).glyph = 'e';
         at(*f, 1, 0).glyph = 's';
         f->cursor_row = 1;
         f->cursor_column = 1;
     },
     "\x1b[?25l\x1b[1;6He\x1b[2Hs\x1b[?25h"},
};

// Text scrolling on the BBS's last row: the terminal scrolls the BBS's
// rows itself (within a region of them, the status row below left alone),
// and only the row that came in is written.
TEST(ScreenDraw, RowsThatMovedUpAreScrolledNotWritten) {
    draw_state state;
    draw_begin(&state, colours_ansi, 1, 0);
    draw_frame f;
    frame_blank(&f, 4, 6);
    // The fourth row lies outside the scrolling part and must come through untouched.
    f.scroll_rows = 3;
    const char* rows[] = {"one", "two", "three", "status"};
    for (int r = 0; r < 4; r++)
        for (int c = 0; rows[r][c] != 0; c++) at(f, r, c) = {(uint32_t)rows[r][c], (uint16_t)(r == 3 ? 0x70 : 0x07)};
    std::string first;
    draw_update(&state, f, first);
    model_terminal t(4, 6, colours_ansi);
    t.feed(first);
    draw_frame scrolled = f;
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 6; c++) at(scrolled, r, c) = at(f, r + 1, c);
    // The new row is blank in attribute 7, not in the terminal's default colours. The blanks that
    // scrolling brings in therefore differ from it, and all six cells are written.
    for (int c = 0; c < 6; c++) at(scrolled, 2, c) = {' ', 0x07};
    at(scrolled, 2, 0).glyph = 'x';
    std::string out;
    draw_update(&state, scrolled, out);
    // Shifting by one leaves two rows in place against none without it, so the scroll is chosen.
    // The copy then has the cursor at home and the colours at default, hence the new position ESC
    // [3H and the full SGR starting with 0.
    EXPECT_EQ(shown(out), shown("\x1b[?25l\x1b[0m\x1b[1;3r\x1b[3H\n\x1b[r\x1b[3H\x1b[0;37;40mx     \x1b[H\x1b[?25h"));
    // The model has already taken the first update; the scroll makes sense only on top of that
    // screen.
    t.feed(out);
    EXPECT_EQ(t.bad, "");
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 6; c++) EXPECT_EQ(t.cells[(size_t)(r * 6 + c)], at(scrolled, r, c)) << r << "," << c;
}

TEST(ScreenDraw, EachChangeWritesItsBytes) {
    for (const draw_case& c : draw_cases) {
        draw_state state;
        draw_begin(&state, c.colours, 1, 0);
        draw_frame before = small_frame();
        std::string first;
        // The first update's bytes are not checked here; it is needed so that the next one is a
        // difference and not a full redraw.
        draw_update(&state, before, first);
        draw_frame after = before;
        c.change(&after);
        std::string out;
        draw_update(&state, after, out);
        EXPECT_EQ(shown(out), shown(c.out)) << c.what;
        std::string again;
        // Shows that the copy took over all that was written, including cells sent as '?'.
        draw_update(&state, after, again);
        EXPECT_EQ(shown(again), "") << c.what << ": the same frame twice writes nothing the second time";
    }
}

// --charset raw hands the BBS's bytes on, but none that a terminal takes
// for a control: a BBS cannot spell a C1 CSI (C2 9B) on a UTF-8 terminal,
// nor send 9B itself to an 8-bit one.
TEST(ScreenDraw, RawBytesNeverMakeAControl) {
    for (int utf8 = 0; utf8 <= 1; utf8++) {
        draw_state state;
        draw_begin(&state, colours_rgb, utf8, 1);
        draw_frame before = small_frame();
        std::string first;
        draw_update(&state, before, first);
        draw_frame after = before;
        // C2 and 9B in neighbouring cells would join into one C1 control in UTF-8 if nothing went
        // out between them.
        at(after, 0, 0).glyph = 0xC2;
        at(after, 0, 1).glyph = 0x9B;
        at(after, 0, 2).glyph = 0xE9;
        std::string out;
        draw_update(&state, after, out);
        // Each raw byte stands alone, the cursor placed again after it.
        EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << shown(out);
        EXPECT_NE(out.find("\xe9"), std::string::npos) << shown(out);
        // On a UTF-8 terminal the byte 9B does go out, on its own. Otherwise it must have become
        // '?', since an 8-bit terminal takes it for a CSI.
        if (!utf8) {
            EXPECT_EQ(out.find('\x9b'), std::string::npos) << shown(out);
        }
    }
}

TEST(ScreenDraw, TheFirstUpdateClearsTheTerminalAndDrawsTheFrame) {
    draw_state state;
    draw_begin(&state, colours_rgb, 1, 0);
    draw_frame f = small_frame();
    at(f, 0, 0).glyph = 'H';
    at(f, 0, 1).glyph = 'i';
    f.cursor_column = 2;
    std::string out;
    draw_update(&state, f, out);
    // rfind from position 0 equals 0 only when the text starts with this prefix: reset, home and
    // clear, and then the cursor hidden before any cell is written.
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[H\x1b[2J\x1b[?25l", 0), 0u) << shown(out);
    model_terminal t(3, 6, colours_rgb);
    t.feed(out);
    EXPECT_EQ(t.bad, "");
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 6; c++) EXPECT_EQ(t.cells[(size_t)(r * 6 + c)], at(f, r, c)) << r << "," << c;
    // The colour is set once, and the second glyph follows with no SGR between.
    EXPECT_NE(out.find(std::string(grey_on_black) + "Hi"), std::string::npos) << shown(out);
    // After a new size or a stop the terminal's contents are not known.
    draw_forget(&state);
    std::string redrawn;
    draw_update(&state, f, redrawn);
    // Forgetting sets the same unknowns as draw_begin, and the old copy is replaced by blanks, so
    // the same frame gives the same bytes.
    EXPECT_EQ(redrawn, out);
}

// A small pseudo-random series (the same every run): glyphs, colours and
// the cursor change from frame to frame, and a terminal that reads each
// update shows each frame, cell for cell, with only the drawing's kinds of
// bytes on the way.
TEST(ScreenDraw, AModelTerminalShowsEveryFrameOfASeries) {
    const draw_colours kinds[] = {colours_rgb, colours_256, colours_ansi};
    // One-, two- and three-byte characters, and at the end two glyphs that the drawing replaces
    // with '?'.
    const uint32_t glyphs[] = {' ', 'A', 'z', 0x2592, 0x2588, 0x2554, 0xC7, 0x2302, 0x1B, 0x4E2D};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a short period, so the eight lowest are
        // dropped.
        return (seed >> 8) % n;
    };
    for (draw_colours kind : kinds) {
        const int rows = 5, columns = 7;
        draw_state state;
        draw_begin(&state, kind, 1, 0);
        // One state and one model go through all 400 steps together. An error in the copy
        // therefore shows up in a later frame even if the step that caused it looked right.
        model_terminal t(rows, columns, kind);
        draw_frame f;
        frame_blank(&f, rows, columns);
        for (int step = 0; step < 400; step++) {
            // Up to 4 changes on most steps and up to 34 on each tenth, so that both sparse
            // updates and near redraws occur.
            int changes = (int)next(step % 10 == 0 ? 35 : 5);
            for (int k = 0; k < changes; k++) {
                frame_cell& cell = at(f, (int)next(rows), (int)next(columns));
                cell.glyph = glyphs[next(10)];
                uint32_t colour = next(600);
                // Values 0 to 511 cover both colours and the blink bit 0x100 in all combinations;
                // 512 to 599 become the default colours.
                cell.colour = colour >= 512 ? (uint16_t)frame_default : (uint16_t)colour;
            }
            if (step % 7 == 3) {
                // The top rows move up, as text scrolling in does.
                f.scroll_rows = rows - 1;
                // Moves the rows up by 1 to 3, from the top down so that a row is read before it
                // is overwritten. The rows left over are filled with 'n'. scroll_rows stays set in
                // the frame, so later steps may scroll too when that pays.
                int by = 1 + (int)next(3);
                for (int r = 0; r < f.scroll_rows; r++)
                    for (int c = 0; c < columns; c++)
                        at(f, r, c) = r + by < f.scroll_rows ? at(f, r + by, c) : frame_cell{'n', 0x07};
            }
            f.cursor_row = (int)next(rows);
            f.cursor_column = (int)next(columns);
            f.cursor_shown = (int)next(2);
            // Steps 96, 193, 290 and 387 redraw everything in the middle of the series.
            if (step % 97 == 96) draw_forget(&state);
            std::string out;
            draw_update(&state, f, out);
            t.feed(out);
            ASSERT_EQ(t.bad, "") << "step " << step << ": " << shown(out);
            for (int r = 0; r < rows; r++)
                for (int c = 0; c < columns; c++) {
                    frame_cell want = at(f, r, c);
                    uint32_t g = want.glyph;
                    // The model holds what was sent, while the frame still has the glyph asked
                    // for.
                    if (g == 0x1B || g == 0x4E2D) want.glyph = '?';
                    ASSERT_EQ(t.cells[(size_t)(r * columns + c)], want)
                        << "kind " << kind << " step " << step << " cell " << r << "," << c << ": " << shown(out);
                }
            // The cursor must be right after each step even when it is hidden, as the next
            // update's positioning starts from it.
            ASSERT_EQ(t.row, f.cursor_row) << step;
            ASSERT_EQ(t.column, f.cursor_column) << step;
            ASSERT_EQ(t.cursor_shown, f.cursor_shown) << step;
        }
    }
}

// --charset raw: the line's bytes from 0x80 on go out as they came, the
// cursor placed again after each; on a terminal that is not UTF-8 the
// 8-bit controls are a '?'.
TEST(ScreenDraw, RawBytesGoOutAsTheyCame) {
    for (int utf8 = 0; utf8 < 2; utf8++) {
        draw_state state;
        draw_begin(&state, colours_ansi, utf8, 1);
        draw_frame f = small_frame();
        std::string first;
        draw_update(&state, f, first);
        // C9 is 0xA0 or above and goes out on either kind of terminal; 9B does so only where the
        // terminal takes UTF-8. The 'x' needs placing as well, because the byte before it left the
        // column unknown.
        at(f, 0, 0).glyph = 0xC9;
        at(f, 0, 1).glyph = 0x9B;
        at(f, 0, 2).glyph = 'x';
        // Just after the 'x', a plain ASCII glyph whose column is known, so no further positioning
        // is expected.
        f.cursor_column = 3;
        std::string out;
        draw_update(&state, f, out);
        EXPECT_EQ(shown(out), shown(utf8 ? "\x1b[?25l\xc9\x1b[1;2H\x9b\x1b[1;3Hx\x1b[?25h"
                                         : "\x1b[?25l\xc9\x1b[1;2H?\x1b[1;3Hx\x1b[?25h"));
    }
}

TEST(ScreenDraw, ColoursAreTheVgasOwn) {
    struct rgb_case {
        int colour;
        uint8_t rgb[3];
        int of_256;
    };
    // Greys 7 and 8 land on the grey ramp (248 and 240), the others in the cube. Colour 6 checks
    // the brown rule and 14 that its bright partner stays yellow.
    const rgb_case cases[] = {
        {0, {0, 0, 0}, 16},     {1, {0, 0, 170}, 19},     {6, {170, 85, 0}, 130},    {7, {170, 170, 170}, 248},
        {8, {85, 85, 85}, 240}, {12, {255, 85, 85}, 203}, {14, {255, 255, 85}, 227}, {15, {255, 255, 255}, 231},
    };
    for (const rgb_case& c : cases) {
        uint8_t rgb[3];
        vga_rgb(c.colour, rgb);
        EXPECT_EQ(std::vector<int>(rgb, rgb + 3), std::vector<int>(c.rgb, c.rgb + 3)) << c.colour;
        EXPECT_EQ(nearest_of_256(c.colour), c.of_256) << c.colour;
    }
    // A full-colour COLORTERM wins over whatever TERM says.
    EXPECT_EQ(colours_of_environment("truecolor", "xterm"), colours_rgb);
    EXPECT_EQ(colours_of_environment("24bit", "linux"), colours_rgb);
    EXPECT_EQ(colours_of_environment(nullptr, "xterm-256color"), colours_256);
    EXPECT_EQ(colours_of_environment("", "tmux-256color"), colours_256);
    EXPECT_EQ(colours_of_environment(nullptr, "linux"), colours_ansi);
    EXPECT_EQ(colours_of_environment(nullptr, nullptr), colours_ansi);
    // Blink, or with iCE colour the bright background.
    EXPECT_EQ(frame_colour_of(0x9E, 0), 0x1E | frame_blink);
    EXPECT_EQ(frame_colour_of(0x9E, 1), 0x9E);
}

// The frame of a terminal of each size: the BBS's rows at the top left, the
// status line on the spare row, our notes over the last rows when there is
// none, and a note of its own on a terminal too short.
TEST(ScreenDraw, TheFrameOfEachTerminalSize) {
    static bbs_row rows[bbs_rows_most];
    // Each row is filled with its own letter, so a cell in the frame tells which row it came from.
    // The attributes stay below 0x80 and so mean the same with and without iCE colour.
    for (int r = 0; r < bbs_rows_most; r++)
        for (int c = 0; c < bbs_columns; c++) rows[r].cells[c] = {(uint32_t)('a' + r), (uint8_t)(0x10 + r % 7)};
    frame_source source{};
    source.count = 25;
    for (int r = 0; r < 25; r++) source.rows[r] = &rows[r];
    // The cursor sits in the screen's last cell, so that a narrower or shorter terminal has to cut
    // it back.
    source.cursor_row = 24;
    source.cursor_column = 79;
    source.cursor_shown = 1;
    struct size_case {
        int rows, columns;
        std::vector<std::string> notes;
        int bbs_rows_seen;  // rows of the BBS's screen left in view
        int text_row;       // where the status line or the last note is
        const char* text;
    };
    // With 26 rows one is spare for the status or the last note. With 25 there is none: the status
    // is left out and a note covers row 24. With 20 rows 19 show the screen and the last says why
    // it is cut.
    const size_case cases[] = {
        {26, 80, {}, 25, 25, " line  2400 bps"},
        {43, 132, {}, 25, 25, " line  2400 bps"},
        {43, 132, {"[carrier lost]"}, 25, 25, "[carrier lost]"},
        {26, 80, {"[one]", "[two]"}, 24, 25, "[two]"},
        {25, 80, {}, 25, -1, ""},
        {25, 80, {"[carrier lost]"}, 24, 24, "[carrier lost]"},
        {20, 80, {}, 19, 19, "[the BBS's screen has 25 rows, this terminal 20]"},
        {26, 60, {}, 25, 25, " line  2400 bps"},
    };
    for (const size_case& c : cases) {
        std::string what = std::to_string(c.rows) + "x" + std::to_string(c.columns);
        draw_frame f;
        // The cases give only the start of this status text, since the comparison runs over the
        // length of the expected text.
        frame_compose(&f, source, c.rows, c.columns, " line  2400 bps  0:00:01", c.notes);
        ASSERT_EQ(f.rows, c.rows);
        ASSERT_EQ(f.columns, c.columns);
        int width = c.columns < 80 ? c.columns : 80;
        for (int r = 0; r < c.bbs_rows_seen; r++) {
            EXPECT_EQ(at(f, r, 0), (frame_cell{(uint32_t)('a' + r), (uint16_t)(0x10 + r % 7)})) << what << " row " << r;
            EXPECT_EQ(at(f, r, width - 1).glyph, (uint32_t)('a' + r)) << what;
            // Past the BBS's 80 columns the terminal keeps its own colours.
            if (c.columns > 80) {
                EXPECT_EQ(at(f, r, 80), (frame_cell{' ', frame_default})) << what;
            }
        }
        // -1 marks the case where no text line is to appear at all.
        if (c.text_row >= 0) {
            std::string shown_text;
            for (size_t i = 0; i < std::strlen(c.text); i++)
                shown_text.push_back((char)at(f, c.text_row, (int)i).glyph);
            EXPECT_EQ(shown_text, c.text) << what;
            // The last column is a blank in the status colour, which shows that the line was
            // filled to the edge.
            EXPECT_EQ(at(f, c.text_row, c.columns - 1), (frame_cell{' ', status_colour})) << what;
        }
        if (c.notes.size() == 2) {
            // Column 1 is the first letter after the bracket. Row 24 is the screen's last row,
            // covered because the spare row below already holds the later note.
            EXPECT_EQ(at(f, 24, 1).glyph, (uint32_t)'o') << "[one] above [two]";
        }
        // At 20 rows the cursor's row 24 lies outside the 19 shown, so it is hidden.
        EXPECT_EQ(f.cursor_shown, c.rows >= 25 ? 1 : 0) << what;
        // At 60 columns the cursor's column 79 becomes 59; on wider terminals it stays at 79, the
        // screen's last.
        EXPECT_EQ(f.cursor_column, width - 1) << what;
    }
}

TEST(ScreenDraw, TheScrollbackViewPagesWithinWhatIsKept) {
    struct move_case {
        int back;
        view_key key;
        int kept;
        int after;
    };
    // The page is 25 rows throughout. From 25 up with 40 kept, 50 is cut to 40; from 15 down, -10
    // is cut to 0; with nothing kept the view cannot move.
    const move_case cases[] = {
        {0, view_page_up, 100, 25},  {25, view_page_up, 40, 40}, {40, view_page_down, 40, 15},
        {15, view_page_down, 40, 0}, {3, view_line_up, 40, 4},   {3, view_line_down, 40, 2},
        {0, view_line_down, 40, 0},  {0, view_page_up, 0, 0},    {10, view_other, 40, -1},
    };
    for (const move_case& c : cases)
        EXPECT_EQ(view_move(c.back, c.key, 25, c.kept), c.after) << c.back << " key " << c.key;
}

TEST(ScreenDraw, AnUpdateIsDueEvery20msWhileBytesComeAndAtOnceAfterAPause) {
    struct due_case {
        int32_t last_update, last_byte, due;
    };
    // In the first case the two moments are 20 and 105. The earlier one is taken, and it has
    // already passed when the byte comes at 100. In the last case both sums pass the 32-bit limit
    // and come out negative.
    const due_case cases[] = {
        {0, 100, 20},                                    // after a pause: due already, drawn as it comes
        {100, 101, 106},                                 // the line quiet 5 ms after the last byte
        {100, 118, 120},                                 // bytes still coming: 20 ms after the last update
        {-10, -9, -4},                                   // across the clock's zero
        {2147483640, 2147483645, (int32_t)2147483650u},  // and its wrap
    };
    for (const due_case& c : cases) EXPECT_EQ(update_due(c.last_update, c.last_byte), c.due) << c.last_update;
}

TEST(ScreenDraw, TheStatusLineSaysLineSpeedTimeCaptureAndHelp) {
    // 3725 seconds is 1 hour and 2 whole minutes; the odd seconds are dropped. Prefix 1 is shown
    // as Ctrl-A.
    EXPECT_EQ(status_text({"rfc2217://127.0.0.1:4000", 2400, 3725, nullptr, 1}),
              " rfc2217://127.0.0.1:4000  2400 bps  1:02 on line  capture off  Ctrl-A ? help");
    // Speed 0 removes the whole speed field, 59 seconds is still 0:00, and 0x1D + 64 is ']'.
    EXPECT_EQ(status_text({"/dev/pts/3", 0, 59, "cap.txt", 0x1D}),
              " /dev/pts/3  0:00 on line  capture on  Ctrl-] ? help");
}

// `backspace_del` picks the byte sent for both 7F and 08: 08 when it is 0, 7F when it is 1.
struct key_case {
    std::string typed;
    int backspace_del;
    std::string sent;
};

// The several spellings of a key (CSI, ESC O, with modifiers, numbered with '~') must end in one
// form for the BBS. Sequences not in the mapping, such as F5, are expected through unchanged.
const key_case key_cases[] = {
    {"\x1b[A\x1b[B\x1b[C\x1b[D", 0, "\x1b[A\x1b[B\x1b[C\x1b[D"},
    {"\x1bOA\x1bOB\x1bOC\x1bOD", 0, "\x1b[A\x1b[B\x1b[C\x1b[D"},  // application cursor mode
    {"\x1b[1;5A\x1b[1;2D", 0, "\x1b[A\x1b[D"},                    // with modifiers
    {"\x1b[H\x1bOH\x1b[1~\x1b[7~", 0, "\x1b[H\x1b[H\x1b[H\x1b[H"},
    {"\x1b[F\x1bOF\x1b[4~\x1b[8~", 0, "\x1b[K\x1b[K\x1b[K\x1b[K"},
    {"\x1b[3~", 0, "\x7f"},
    {"\x7f\x08", 0, "\x08\x08"},
    {"\x7f\x08", 1, "\x7f\x7f"},
    {"\x1b[2~\x1b[5~\x1b[6~", 0, "\x1b[@\x1b[V\x1b[U"},
    {"\x1b", 0, "\x1b"},          // Escape alone
    {"\x1bx", 0, "\x1bx"},        // Alt-x
    {"\x1b[15~", 0, "\x1b[15~"},  // F5: as it came
    {"\x1b[<0;1;1M", 0, "\x1b[<0;1;1M"},
    {"ab\r", 0, "ab\r"},
};

TEST(Keys, EachKeyReachesTheBbsAsADosTerminalSendsIt) {
    for (const key_case& c : key_cases) {
        key_reader reader;
        std::string sent;
        keys_for_bbs(&reader, (const uint8_t*)c.typed.data(), c.typed.size(), c.backspace_del, sent);
        EXPECT_EQ(shown(sent), shown(c.sent)) << shown(c.typed);
        // No bytes may be left waiting once the last key is complete, not even after a lone ESC.
        EXPECT_EQ(reader.held, "") << shown(c.typed);
        // The same keys cut anywhere between two reads.
        for (size_t cut = 1; cut < c.typed.size(); cut++) {
            // Both calls share one reader, which has to carry an unfinished sequence across the
            // cut. The results are appended to one string and must equal those of the uncut input.
            key_reader split;
            std::string both;
            keys_for_bbs(&split, (const uint8_t*)c.typed.data(), cut, c.backspace_del, both);
            keys_for_bbs(&split, (const uint8_t*)c.typed.data() + cut, c.typed.size() - cut, c.backspace_del, both);
            // A lone ESC at a cut is the Escape key, sent at once.
            if (c.typed[cut - 1] == '\x1b' && cut == 1 && c.typed.size() > 1 && c.typed[1] != '[' && c.typed[1] != 'O')
                continue;
            if (c.typed[cut - 1] == '\x1b') continue;
            EXPECT_EQ(shown(both), shown(c.sent)) << shown(c.typed) << " cut at " << cut;
        }
    }
}

struct pass_case {
    std::string in;
    std::string out;
};

// Some literals are split because a hex escape takes in every hex digit that follows: "\x1b" "7"
// in one piece would be read as a single escape, and so would "\x07" before "b".
const pass_case pass_cases[] = {
    {"plain text\r\n", "plain text\r\n"},
    {"\x1b[1;33mcolour\x1b[0m \x1b[2J\x1b[10;5H\x1b[K\x1b[3A",
     "\x1b[1;33mcolour\x1b[0m \x1b[2J\x1b[10;5H\x1b[K\x1b[3A"},
    {"\x1b[6n", "\x1b[6n"},
    {"a\x1b]52;c;?\x07"
     "b",
     "ab"},                                    // clipboard read
    {"a\x1b]52;c;cm0gLXJmIH4K\x1b\\b", "ab"},  // clipboard write, ST
    {"\x1b]0;my title\x07x", "x"},             // the title
    {"\x1bP+q544e\x1b\\x", "x"},               // DCS
    {"\x1b_apc\x1b\\\x1b^pm\x1b\\x", "x"},
    {"\x1b[?1000h\x1b[?25l\x1b[?1049h\x1b[4h\x1b[>1u\x1b[=1M\x1b[2 q\x1b[3;20r\x1b[21t\x1b[c", ""},
    {"\x0e\x1b(0lqk\x1b)B\x0f", "lqk"},  // character sets
    {"\x1b"
     "c\x1b=\x1b>x",
     "x"},
    {"\x1b]0;never ended\r\nnext", "\r\nnext"},  // an open string ends at a control
    {"\x1b"
     "7\x1b"
     "8\x07\x08\t",
     "\x1b"
     "7\x1b"
     "8\x07\x08\t"},
    {"\x01\x02\x05\x0b\x0c\x7f", "\x7f"},
};

TEST(Passthrough, OnlyTextColoursAndMovesGetThrough) {
    for (const pass_case& c : pass_cases) {
        // Zeroed state is the ground state, so each case starts afresh.
        passthrough_filter filter{};
        std::string out;
        passthrough_bytes(&filter, (const uint8_t*)c.in.data(), c.in.size(), out);
        EXPECT_EQ(shown(out), shown(c.out)) << shown(c.in);
        // Byte by byte, as a slow line brings it.
        passthrough_filter slow{};
        std::string one_by_one;
        // With one byte per call the filter's own fields are all that links the bytes. It also
        // tries re-reading a byte that stands at index 0, as with the CR that ends the open title.
        for (char b : c.in) passthrough_bytes(&slow, (const uint8_t*)&b, 1, one_by_one);
        EXPECT_EQ(shown(one_by_one), shown(c.out)) << shown(c.in);
    }
    // C2 9B goes and leaves "6n" as harmless text. C2 A0 stays, being just above the C1 range. In
    // E2 95 94 the last two bytes lie within 80 to 9F but do not follow a C2, so the box glyph
    // survives.
    std::string text =
        "a\xc2\x9b"
        "6n\xc2\xa0\xe2\x95\x94";
    drop_c1_of_utf8(text);
    EXPECT_EQ(shown(text), shown("a6n\xc2\xa0\xe2\x95\x94"));
}

}  // namespace
