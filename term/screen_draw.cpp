/*
 * Composes a frame of what the terminal should show and turns the difference from the last one
 * into terminal bytes. frame_compose lays out the rows, notes and status, and draw_update compares
 * that frame with the copy in draw_state, appends the bytes and brings the copy up to date. The
 * copy, the cursor and the colour in draw_state must match the real terminal, so the output has to
 * be written in full and in order, and draw_forget called when anything else may have changed the
 * screen. draw_begin comes before the first update. Nothing here writes to the terminal itself.
 */
#include "term/screen_draw.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "support/clock.h"

namespace {

// VGA colour order (bit 0 blue, 1 green, 2 red) into SGR's (1 red, 4 blue).
int sgr_index(int colour) { return ((colour & 1) << 2) | (colour & 2) | ((colour & 4) >> 2); }

// Glyphs a terminal shows in other than one column would shift the rest
// of the row: shown as '?', as are controls, which never go out as text.
int one_column(uint32_t g) {
    if (g < 0x20 || (g >= 0x7F && g < 0xA0)) return 0;
    if (g >= 0x300 && g < 0x370) return 0;  // combining marks
    // Zero-width characters, line separators and direction marks: they take no column or reorder
    // the text around them.
    if (g == 0x200B || (g >= 0x200C && g <= 0x200F) || (g >= 0x2028 && g <= 0x202E) || (g >= 0x2060 && g <= 0x206F) ||
        g == 0xFEFF)
        return 0;
    // East Asian wide and fullwidth forms and emoji, which commonly take two columns.
    if ((g >= 0x1100 && g <= 0x115F) || (g >= 0x2E80 && g <= 0xA4CF) || (g >= 0xAC00 && g <= 0xD7A3) ||
        (g >= 0xF900 && g <= 0xFAFF) || (g >= 0xFE30 && g <= 0xFE4F) || (g >= 0xFF00 && g <= 0xFF60) ||
        (g >= 0xFFE0 && g <= 0xFFE6) || (g >= 0x1F000 && g <= 0x1FAFF) || g >= 0x20000)
        return 0;
    // Surrogates are not characters and have no valid UTF-8 form.
    if (g >= 0xD800 && g <= 0xDFFF) return 0;
    return 1;
}

// Does no checking of its own; put_glyph has replaced surrogates and values from 0x20000 up by
// then. U+2554 takes the three-byte branch and gives E2 95 94.
void put_utf8(uint32_t g, std::string& out) {
    if (g < 0x80) {
        out.push_back((char)g);
    } else if (g < 0x800) {
        out.push_back((char)(0xC0 | (g >> 6)));
        out.push_back((char)(0x80 | (g & 0x3F)));
    } else if (g < 0x10000) {
        out.push_back((char)(0xE0 | (g >> 12)));
        out.push_back((char)(0x80 | ((g >> 6) & 0x3F)));
        out.push_back((char)(0x80 | (g & 0x3F)));
    } else {
        out.push_back((char)(0xF0 | (g >> 18)));
        out.push_back((char)(0x80 | ((g >> 12) & 0x3F)));
        out.push_back((char)(0x80 | ((g >> 6) & 0x3F)));
        out.push_back((char)(0x80 | (g & 0x3F)));
    }
}

void put_glyph(const draw_state* state, uint32_t g, std::string& out) {
    if (state->raw && g >= 0x80 && g <= 0xFF) {
        // Raw: the byte as it came, but never an 8-bit control for a
        // terminal that is not UTF-8.
        out.push_back(g >= 0xA0 || state->utf8 ? (char)g : '?');
        return;
    }
    // The substitute is one column wide too, so the cells after it stay where the copy has them.
    if (!one_column(g)) g = '?';
    if (state->utf8 || g < 0x80) {
        put_utf8(g, out);
        return;
    }
    char bytes[MB_LEN_MAX];
    std::mbstate_t shift{};
    // The locale's encoding decides the bytes. Each glyph starts from a fresh shift state, and one
    // the locale cannot express becomes '?'.
    size_t n = std::wcrtomb(bytes, (wchar_t)g, &shift);
    if (n == (size_t)-1 || n == 0) {
        out.push_back('?');
        return;
    }
    out.append(bytes, n);
}

// Gives the parameters alone, without ESC [ or m, so that callers can join several with ';'. In
// the ANSI palette colour 12 is 90 + sgr_index(4) = 91, and colour 1 as a background is 40 + 4 =
// 44.
std::string colour_code(draw_colours colours, int colour, int background) {
    char code[32];
    if (colours == colours_ansi) {
        int base = colour < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
        std::snprintf(code, sizeof code, "%d", base + sgr_index(colour & 7));
    } else if (colours == colours_256) {
        std::snprintf(code, sizeof code, "%d;5;%d", background ? 48 : 38, nearest_of_256(colour));
    } else {
        uint8_t rgb[3];
        vga_rgb(colour, rgb);
        std::snprintf(code, sizeof code, "%d;2;%d;%d;%d", background ? 48 : 38, rgb[0], rgb[1], rgb[2]);
    }
    return code;
}

// The SGR that takes the terminal from colour `from` (-1: not known) to `to`.
void put_colour(const draw_state* state, int from, uint16_t to, std::string& out) {
    if (from == to) return;
    // The default colours have no VGA number, so they are reached by a full reset, which ends
    // blink as well.
    if ((to & frame_default) != 0) {
        out += "\x1b[0m";
        return;
    }
    out += "\x1b[";
    // With the old colour unknown or default there is nothing to take a difference from: draw_sgr
    // resets first and then names both colours.
    if (from < 0 || (from & frame_default) != 0) {
        out += draw_sgr(state->colours, to);
    } else {
        // From one known colour to another just the changed parts are sent. 0x07 to 0x0E in RGB
        // gives "38;2;255;255;85", with no word on the background. The early return above means at
        // least one of blink, foreground and background differs here, which matters because an
        // empty list would be a reset.
        std::string parts;
        if ((from & frame_blink) != (to & frame_blink)) parts += (to & frame_blink) ? "5" : "25";
        if ((from & 0x0F) != (to & 0x0F)) {
            if (!parts.empty()) parts += ';';
            parts += colour_code(state->colours, to & 0x0F, 0);
        }
        if ((from & 0xF0) != (to & 0xF0)) {
            if (!parts.empty()) parts += ';';
            parts += colour_code(state->colours, (to >> 4) & 0x0F, 1);
        }
        out += parts;
    }
    out += 'm';
}

// Rows and columns count from 0 here and from 1 on the terminal. Parameters equal to 1 are left
// out where the terminal assumes them: (0,0) is ESC [H, (1,0) is ESC [2H and (2,5) is ESC [3;6H.
void put_position(int row, int column, std::string& out) {
    char code[32];
    if (row == 0 && column == 0)
        std::snprintf(code, sizeof code, "\x1b[H");
    else if (column == 0)
        std::snprintf(code, sizeof code, "\x1b[%dH", row + 1);
    else
        std::snprintf(code, sizeof code, "\x1b[%d;%dH", row + 1, column + 1);
    out += code;
}

// Writes the frame's cell at (row, column), where the cursor stands.
void put_cell(draw_state* state, const draw_frame& frame, int row, int column, std::string& out) {
    const frame_cell& cell = frame.cells[(size_t)row * (size_t)frame.columns + (size_t)column];
    put_colour(state, state->colour, cell.colour, out);
    state->colour = cell.colour;
    put_glyph(state, cell.glyph, out);
    // The copy keeps the frame's glyph even when a '?' went out for it. Otherwise the cell would
    // differ from the frame at the next update and be written again each time.
    state->cells[(size_t)row * (size_t)state->columns + (size_t)column] = cell;
    if (state->raw && cell.glyph >= 0x80) {
        // How many columns the raw bytes take is the terminal's affair.
        state->row = state->column = -1;
        return;
    }
    // In the last column the terminal holds the cursor there with a wrap
    // to come, or not: placed again before the next cell either way.
    state->column = column + 1 < state->columns ? column + 1 : -1;
    if (state->column < 0) state->row = -1;
}

// Puts the cursor on (row, column): by rewriting the few cells between when
// that is shorter than positioning and they need no colour change.
void move_to(draw_state* state, const draw_frame& frame, int row, int column, std::string& out) {
    if (state->row == row && state->column == column) return;
    // Four ASCII cells cost four bytes, while ESC [2;3H costs six. An unknown position is -1 and
    // fails this test.
    if (state->row == row && state->column >= 0 && state->column < column && column - state->column <= 4) {
        int plain = 1;
        for (int c = state->column; c < column && plain; c++) {
            const frame_cell& cell = frame.cells[(size_t)row * (size_t)frame.columns + (size_t)c];
            // Glyphs below 0x80 are one byte each and also keep the cursor known in raw mode, so
            // the loop below advances one column at a time until it reaches the target.
            plain = cell.colour == state->colour && cell.glyph < 0x80 && one_column(cell.glyph);
        }
        if (plain) {
            while (state->column < column) put_cell(state, frame, row, state->column, out);
            return;
        }
    }
    put_position(row, column, out);
    state->row = row;
    state->column = column;
}

// Both grids must be `columns` wide; the row numbers may differ.
int same_row(const std::vector<frame_cell>& a, int a_row, const std::vector<frame_cell>& b, int b_row, int columns) {
    for (int c = 0; c < columns; c++)
        if (a[(size_t)a_row * (size_t)columns + (size_t)c] != b[(size_t)b_row * (size_t)columns + (size_t)c]) return 0;
    return 1;
}

// Rows of the scrolling part that the terminal shows already, `by` rows
// lower than the frame has them.
int rows_in_place(const draw_state* state, const draw_frame& frame, int by) {
    int found = 0;
    for (int r = 0; r + by < frame.scroll_rows; r++)
        found += same_row(frame.cells, r, state->cells, r + by, frame.columns);
    return found;
}

// When the BBS's rows have moved up (text scrolling on the last row), the
// terminal scrolls them itself, within a region of those rows, and only
// the rows that came in are written after.
void scroll_when_shorter(draw_state* state, const draw_frame& frame, std::string& out) {
    // A scrolling region needs at least two rows.
    if (frame.scroll_rows < 2) return;
    // The rows that match without any scrolling are the score to beat. The test is strict, so
    // among equal shifts the smallest wins, and a still screen is not scrolled.
    int best = 0, best_rows = rows_in_place(state, frame, 0);
    for (int by = 1; by < frame.scroll_rows; by++) {
        int rows = rows_in_place(state, frame, by);
        if (rows > best_rows) {
            best = by;
            best_rows = rows;
        }
    }
    // One row saved is not taken as worth the region's own bytes.
    if (best == 0 || best_rows < 2) return;
    // In the terminal's own colours, so the rows coming in are its blanks;
    // a region of the whole height is the terminal's own again after.
    char region[48];
    // The cursor goes to the region's last row because a line feed scrolls only from there; `best`
    // line feeds then move the rows up by `best`.
    std::snprintf(region, sizeof region, "\x1b[0m\x1b[1;%dr\x1b[%dH", frame.scroll_rows, frame.scroll_rows);
    out += region;
    out.append((size_t)best, '\n');
    // Lift the region at once, or later output would still be confined by it.
    out += "\x1b[r";
    size_t width = (size_t)frame.columns;
    // Does to the copy what the terminal has just done. Going from the top down is needed: each
    // row is read from `best` rows below, before that row is itself overwritten.
    for (int r = 0; r < frame.scroll_rows; r++) {
        frame_cell* row = state->cells.data() + (size_t)r * width;
        if (r + best < frame.scroll_rows) {
            const frame_cell* from = state->cells.data() + (size_t)(r + best) * width;
            std::copy(from, from + width, row);
        } else {
            std::fill(row, row + width, frame_cell{' ', frame_default});
        }
    }
    // The reset sent before the region is still in force, so the next cell's colour is worked out
    // from the defaults.
    state->colour = frame_default;
    state->row = 0;  // the region's setting homes the cursor
    state->column = 0;
}

}  // namespace

// Bit 2 is red, bit 1 green and bit 0 blue, 170 each, and bit 3 adds 85 to all three. Colour 12 is
// thus 255, 85, 85. Colour 6 alone departs from the sum.
void vga_rgb(int colour, uint8_t rgb[3]) {
    int bright = (colour & 8) ? 85 : 0;
    rgb[0] = (uint8_t)(((colour & 4) ? 170 : 0) + bright);
    rgb[1] = (uint8_t)(((colour & 2) ? 170 : 0) + bright);
    rgb[2] = (uint8_t)(((colour & 1) ? 170 : 0) + bright);
    if (colour == 6) rgb[1] = 85;  // brown, not dark yellow
}

// Measures the squared RGB distance to entries 16 to 255; the first of equals wins. For colour 7
// (170 in each part) the cube's 175 is 75 away, but grey 248, which is 168, is 12 away and is
// chosen.
int nearest_of_256(int colour) {
    uint8_t want[3];
    vga_rgb(colour, want);
    static const int levels[6] = {0, 95, 135, 175, 215, 255};
    int best = 16;
    long best_distance = -1;
    for (int i = 16; i < 256; i++) {
        int rgb[3];
        if (i < 232) {
            // The cube is numbered with red slowest and blue fastest: 130 - 16 = 114 gives levels
            // 3, 1 and 0, which is 175, 95, 0.
            rgb[0] = levels[(i - 16) / 36];
            rgb[1] = levels[(i - 16) / 6 % 6];
            rgb[2] = levels[(i - 16) % 6];
        } else {
            rgb[0] = rgb[1] = rgb[2] = 8 + 10 * (i - 232);
        }
        long distance = 0;
        for (int k = 0; k < 3; k++) distance += (long)(rgb[k] - want[k]) * (rgb[k] - want[k]);
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

// COLORTERM is compared whole and comes first. With any other value, or none, TERM is searched for
// "256col", and the user's palette is the last resort.
draw_colours colours_of_environment(const char* colorterm, const char* term) {
    if (colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return colours_rgb;
    if (term != nullptr && std::strstr(term, "256col") != nullptr) return colours_256;
    return colours_ansi;
}

// Starts with 0, so the result does not depend on the colours set before it. Blink follows the
// reset, which would otherwise cancel it.
std::string draw_sgr(draw_colours colours, uint16_t colour) {
    if ((colour & frame_default) != 0) return "0";
    std::string sgr = (colour & frame_blink) ? "0;5;" : "0;";
    sgr += colour_code(colours, colour & 0x0F, 0);
    sgr += ';';
    sgr += colour_code(colours, (colour >> 4) & 0x0F, 1);
    return sgr;
}

// Zeroing alone is not enough: row, column, colour and cursor_shown need -1 for "not known", which
// draw_forget sets.
void draw_begin(draw_state* state, draw_colours colours, int utf8, int raw) {
    *state = draw_state{};
    state->colours = colours;
    state->utf8 = utf8;
    state->raw = raw;
    draw_forget(state);
}

void draw_forget(draw_state* state) {
    state->known = 0;
    state->row = state->column = -1;
    state->colour = -1;
    state->cursor_shown = -1;
}

// The frame must hold rows * columns cells. The order is fixed: make the copy valid, hide the
// cursor, scroll, write the differing cells, place the cursor, then show it.
void draw_update(draw_state* state, const draw_frame& frame, std::string& out) {
    if (!state->known || state->rows != frame.rows || state->columns != frame.columns) {
        state->rows = frame.rows;
        state->columns = frame.columns;
        state->cells.assign((size_t)frame.rows * (size_t)frame.columns, frame_cell{' ', frame_default});
        // Reset before clearing, since many terminals fill cleared cells with the current
        // background. The blanks put in the copy above count on the default one.
        out += "\x1b[0m\x1b[H\x1b[2J";
        state->known = 1;
        state->row = state->column = 0;
        state->colour = frame_default;
    }
    // Hidden while cells change, so it is never seen running along.
    int cursor_shown = frame.cursor_shown;
    int changing = 0;
    for (size_t i = 0; i < state->cells.size() && !changing; i++) changing = state->cells[i] != frame.cells[i];
    // Unknown (-1) also counts as not hidden, so the first update that changes cells sends the
    // code.
    if (changing && state->cursor_shown != 0) {
        out += "\x1b[?25l";
        state->cursor_shown = 0;
    }
    // Must come before the cell loop, which then finds the scrolled rows already equal in the copy
    // and skips them.
    if (changing) scroll_when_shorter(state, frame, out);
    for (int row = 0; row < frame.rows; row++) {
        size_t base = (size_t)row * (size_t)frame.columns;
        for (int column = 0; column < frame.columns; column++) {
            if (state->cells[base + (size_t)column] == frame.cells[base + (size_t)column]) continue;
            move_to(state, frame, row, column, out);
            put_cell(state, frame, row, column, out);
        }
    }
    // A cursor outside the frame is drawn at the nearest edge.
    int row = frame.cursor_row < 0 ? 0 : frame.cursor_row >= frame.rows ? frame.rows - 1 : frame.cursor_row;
    int column = frame.cursor_column < 0                ? 0
                 : frame.cursor_column >= frame.columns ? frame.columns - 1
                                                        : frame.cursor_column;
    if (state->row != row || state->column != column) {
        put_position(row, column, out);
        state->row = row;
        state->column = column;
    }
    // Compared as exact values, so frames must use 0 or 1. An unknown state equals neither, and
    // the terminal is then told outright.
    if (state->cursor_shown != cursor_shown) {
        out += cursor_shown ? "\x1b[?25h" : "\x1b[?25l";
        state->cursor_shown = cursor_shown;
    }
}

void frame_blank(draw_frame* frame, int rows, int columns) {
    frame->rows = rows;
    frame->columns = columns;
    frame->cells.assign((size_t)rows * (size_t)columns, frame_cell{' ', frame_default});
    frame->cursor_row = frame->cursor_column = 0;
    frame->cursor_shown = 1;
    frame->scroll_rows = 0;
}

// With iCE colour bit 7 is simply the top bit of the background. Without it that bit moves to the
// blink flag: 0x9E becomes 0x11E, blinking on background 1.
uint16_t frame_colour_of(uint8_t attr, int ice) {
    if (ice) return attr;
    return (uint16_t)((attr & 0x7F) | ((attr & 0x80) ? frame_blink : 0));
}

// Each decoded character takes one cell, whatever its width. A negative start column is allowed:
// the characters left of the edge are decoded and counted but not stored.
void frame_text(draw_frame* frame, int row, int column, const std::string& text, uint16_t colour, int fill) {
    if (row < 0 || row >= frame->rows) return;
    frame_cell* cells = frame->cells.data() + (size_t)row * (size_t)frame->columns;
    size_t at = 0;
    while (at < text.size() && column < frame->columns) {
        // UTF-8 in; anything that is not is a '?'.
        uint32_t g = (unsigned char)text[at++];
        // The lead byte tells how many continuation bytes follow. The mask below keeps its
        // payload: five bits for one more byte, four for two, three for three.
        int more = g >= 0xF0 ? 3 : g >= 0xE0 ? 2 : g >= 0xC0 ? 1 : 0;
        if (g >= 0x80 && more == 0) g = '?';
        if (more > 0) g &= 0x3F >> more;
        for (; more > 0; more--) {
            // The byte that breaks the sequence is not consumed, so it is read next as a character
            // of its own.
            if (at >= text.size() || ((unsigned char)text[at] & 0xC0) != 0x80) {
                g = '?';
                break;
            }
            g = (g << 6) | ((unsigned char)text[at++] & 0x3F);
        }
        if (g < 0x20 || g == 0x7F) g = ' ';
        if (column >= 0) cells[column] = frame_cell{g, colour};
        column++;
    }
    if (fill)
        for (; column < frame->columns; column++)
            if (column >= 0) cells[column] = frame_cell{' ', colour};
}

void frame_compose(draw_frame* frame, const frame_source& source, int rows, int columns, const std::string& status,
                   const std::vector<std::string>& notes) {
    frame_blank(frame, rows, columns);
    // Rows for the BBS's screen; the rest of a short terminal says so.
    int shown = source.count <= rows ? source.count : rows - 1;
    // A terminal of 0 rows would give -1 here.
    if (shown < 0) shown = 0;
    int width = columns < bbs_columns ? columns : bbs_columns;
    for (int r = 0; r < shown; r++) {
        frame_cell* cells = frame->cells.data() + (size_t)r * (size_t)columns;
        for (int c = 0; c < width; c++) {
            const bbs_row* row = source.rows[r];
            cells[c] = row == nullptr
                           ? frame_cell{' ', bbs_attr_default}
                           : frame_cell{row->cells[c].glyph, frame_colour_of(row->cells[c].attr, source.ice)};
        }
    }
    std::vector<std::string> lines = notes;
    if (source.count > rows) {
        char said[96];
        std::snprintf(said, sizeof said, "[the BBS's screen has %d rows, this terminal %d]", source.count, rows);
        // Added after the notes, so it lands on the bottom row and the notes stand above it.
        lines.push_back(said);
    } else if (source.count < rows && lines.empty() && !status.empty()) {
        lines.push_back(status);
    }
    // Bottom up: the last line on the last row used.
    int bottom = source.count < rows ? source.count : rows - 1;
    // Lines go upwards from the last one. With 26 rows and a 25-row screen, two notes take rows 25
    // and 24, the latter over the screen's last row; lines that would pass the top are dropped.
    for (size_t i = 0; i < lines.size(); i++) {
        int row = bottom - (int)i;
        if (row < 0) break;
        frame_text(frame, row, 0, lines[lines.size() - 1 - i], status_colour, 1);
    }
    frame->cursor_row = source.cursor_row >= rows ? rows - 1 : source.cursor_row;
    frame->cursor_column = source.cursor_column >= width ? width - 1 : source.cursor_column;
    // The cursor is hidden when its row was cut off, rather than shown at a wrong place.
    frame->cursor_shown = source.cursor_shown && source.cursor_row < shown;
    frame->scroll_rows = shown;
}

// 3725 seconds reads 1:02, as 3725 / 60 % 60 is 2. The prefix is a control byte, and adding '@'
// (64) gives its letter: 1 is Ctrl-A. A speed of 0 is left out, and snprintf cuts a long line name
// to fit.
std::string status_text(const status_fields& fields) {
    char text[512];
    int32_t t = fields.seconds_on_line < 0 ? 0 : fields.seconds_on_line;
    char speed[32] = "";
    if (fields.speed_bps > 0) std::snprintf(speed, sizeof speed, "  %ld bps", fields.speed_bps);
    // Whole minutes: the line shows no clock that wakes the session each second.
    std::snprintf(text, sizeof text, " %s%s  %d:%02d on line  capture %s  Ctrl-%c ? help", fields.line.c_str(), speed,
                  (int)(t / 3600), (int)(t / 60 % 60), fields.capture != nullptr ? "on" : "off", fields.escape + '@');
    return text;
}

// From 25 rows back, a page of 25 up with 40 kept gives 50, cut to 40. A leaving key returns
// before the clamping, which would turn its -1 into 0.
int view_move(int back, view_key key, int page, int kept) {
    switch (key) {
        case view_page_up: back += page; break;
        case view_page_down: back -= page; break;
        case view_line_up: back += 1; break;
        case view_line_down: back -= 1; break;
        case view_other: return -1;
    }
    if (back > kept) back = kept;
    if (back < 0) back = 0;
    return back;
}

// The earlier of the two moments. Subtracting as unsigned and testing the sign keeps the order
// right when the millisecond clock wraps, provided the two are less than half its range apart. For
// last update 100 and last byte 101 they are 120 and 106, so 106.
int32_t update_due(int32_t last_update, int32_t last_byte) {
    int32_t next = clock_after(last_update, update_every_ms);
    int32_t quiet = clock_after(last_byte, update_quiet_ms);
    return (int32_t)((uint32_t)quiet - (uint32_t)next) < 0 ? quiet : next;
}
