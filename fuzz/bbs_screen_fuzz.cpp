// The BBS screen: any bytes as a BBS's stream. The first byte picks the
// character set, the rows and the size of the pieces the stream comes in.
// Beside the sanitizers' findings it checks what the screen promises: the
// cursor inside the screen, cells that hold only glyphs, answers only of the
// cursor report's form, what the parser keeps bounded, and the pieces
// changing nothing.
#include <string>

#include "fuzz/fuzz_support.h"
#include "term/bbs_screen.h"

namespace {

int glyph_allowed(uint32_t glyph, term_charset charset) {
    if (glyph < 0x20 || glyph == 0x7F) return 0;
    if (charset == charset_raw) return glyph <= 0xFF;
    if (glyph >= 0x80 && glyph < 0xA0) return 0;
    if (glyph >= 0xD800 && glyph <= 0xDFFF) return 0;
    if (charset != charset_utf8) return glyph <= 0xFFFF;
    return glyph <= 0x10FFFF;
}

// A number from 1 to `most`, as the report writes it.
int take_number(const std::string& text, size_t* at, int most) {
    int value = 0;
    size_t start = *at;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - start < 3)
        value = value * 10 + (text[(*at)++] - '0');
    if (*at == start || text[start] == '0') return 0;
    return value <= most;
}

int reports_only(const std::string& reply, int rows) {
    size_t at = 0;
    while (at < reply.size()) {
        if (reply.compare(at, 2, "\x1b[") != 0) return 0;
        at += 2;
        if (!take_number(reply, &at, rows)) return 0;
        if (at >= reply.size() || reply[at++] != ';') return 0;
        if (!take_number(reply, &at, bbs_columns)) return 0;
        if (at >= reply.size() || reply[at++] != 'R') return 0;
    }
    return 1;
}

// After every piece.
void check_state(const bbs_screen& s, int rows) {
    fuzz_check(s.rows == rows, "the rows stay as set");
    fuzz_check(s.row >= 0 && s.row < s.rows, "the cursor's row is on the screen");
    fuzz_check(s.column >= 0 && s.column < bbs_columns, "the cursor's column is on the screen");
    fuzz_check(s.reply.size() <= (size_t)bbs_reply_most, "the answers are bounded");
    fuzz_check(reports_only(s.reply, s.rows), "the only answers are cursor reports inside the screen");
    fuzz_check(s.sequence.size() <= (size_t)bbs_sequence_most, "a sequence kept is bounded");
    fuzz_check(s.sequence.capacity() <= 2 * (size_t)bbs_sequence_most, "its memory too");
    fuzz_check(s.string_length >= 0 && s.string_length <= bbs_string_most, "a string is given up at its bound");
    fuzz_check(s.scrollback.size() <= (size_t)bbs_scrollback_rows, "the scrollback is bounded");
    fuzz_check(s.scrollback.capacity() <= (size_t)bbs_scrollback_rows, "its memory too");
    fuzz_check(s.scrolled == (int)s.scrollback.size(), "every row kept is counted");
}

// At the end: the cells, those kept in the scrollback too.
void check_cells(const bbs_screen& s, term_charset charset) {
    for (int r = 0; r < s.rows; r++)
        for (int c = 0; c < bbs_columns; c++)
            fuzz_check(glyph_allowed(s.grid[r].cells[c].glyph, charset), "a cell holds a glyph, never a control");
    for (const bbs_row& row : s.scrollback)
        for (int c = 0; c < bbs_columns; c++)
            fuzz_check(glyph_allowed(row.cells[c].glyph, charset), "a row kept holds glyphs, never a control");
}

void check_same(const bbs_screen& a, const bbs_screen& b) {
    fuzz_check(a.row == b.row && a.column == b.column, "the pieces change no cursor");
    for (int r = 0; r < a.rows; r++)
        for (int c = 0; c < bbs_columns; c++)
            fuzz_check(a.grid[r].cells[c] == b.grid[r].cells[c], "the pieces change no cell");
    fuzz_check(a.attr == b.attr && a.ice == b.ice && a.wrap == b.wrap && a.cursor_shown == b.cursor_shown,
               "the pieces change no mode");
    fuzz_check(a.bells == b.bells, "the pieces change no bell");
    fuzz_check(a.scrolled == b.scrolled, "the pieces change the scrollback's rows");
    for (int back = 1; back <= a.scrolled; back++) {
        const bbs_row* x = bbs_screen_scrolled_row(&a, back);
        const bbs_row* y = bbs_screen_scrolled_row(&b, back);
        fuzz_check(x != nullptr && y != nullptr, "each row counted is there");
        for (int c = 0; c < bbs_columns; c++) fuzz_check(x->cells[c] == y->cells[c], "the pieces change no row kept");
    }
    fuzz_check(bbs_screen_scrolled_row(&a, a.scrolled + 1) == nullptr, "no row beyond those kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t setup = data[0];
    data++, size--;
    term_charset charset = (term_charset)(setup & 3);
    int rows = setup & 4 ? bbs_rows_least : bbs_rows_most;
    size_t piece = (size_t)(setup >> 3) + 1;

    static bbs_screen whole, pieces;  // the scrollback's memory is reused
    bbs_screen_reset(&whole, rows, charset);
    bbs_screen_feed(&whole, data, size);
    check_state(whole, rows);
    check_cells(whole, charset);

    bbs_screen_reset(&pieces, rows, charset);
    std::string answered;
    int bells = 0;
    for (size_t at = 0; at < size; at += piece) {
        bbs_screen_feed(&pieces, data + at, size - at < piece ? size - at : piece);
        check_state(pieces, rows);
        // As the session does: the answers and bells are taken after each read.
        answered += pieces.reply;
        pieces.reply.clear();
        bells += pieces.bells;
        pieces.bells = 0;
    }
    pieces.bells = bells;
    check_same(whole, pieces);
    // Whole, the answers may have met their bound, which the pieces, taken
    // as they came, did not: then they are the first of the pieces'.
    fuzz_check(answered.compare(0, whole.reply.size(), whole.reply) == 0, "the pieces change no answer");
    if (whole.reply.size() + 8 <= (size_t)bbs_reply_most) fuzz_check(whole.reply == answered, "nor leave one out");
    return 0;
}
