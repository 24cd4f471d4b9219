// The BBS's screen: the line's bytes in, and what the screen holds after
// them: the rows' text, chosen cells with their attributes, the cursor, the
// answer to the BBS and the bells. Each case is also read one byte at a
// time, which must come to the same screen.
#include "term/bbs_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

std::string utf8_of(uint32_t code) {
    std::string out;
    if (code < 0x80) {
        out.push_back((char)code);
    } else if (code < 0x800) {
        // The shift binds tighter than | and &, so this is 0xC0 | (code >> 6), and code >> 6 &
        // 0x3F below masks after shifting.
        out.push_back((char)(0xC0 | code >> 6));
        out.push_back((char)(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back((char)(0xE0 | code >> 12));
        out.push_back((char)(0x80 | (code >> 6 & 0x3F)));
        out.push_back((char)(0x80 | (code & 0x3F)));
    } else {
        // Four bytes for what lies past U+FFFF: U+1F600 gives F0, then 0x1F as 9F, 0x18 as 98 and
        // 0 as 80, the bytes the UTF-8 case feeds in.
        out.push_back((char)(0xF0 | code >> 18));
        out.push_back((char)(0x80 | (code >> 12 & 0x3F)));
        out.push_back((char)(0x80 | (code >> 6 & 0x3F)));
        out.push_back((char)(0x80 | (code & 0x3F)));
    }
    return out;
}

// A row as text, its trailing blanks left off.
std::string text_of(const bbs_row& row) {
    // Counts back over glyphs equal to ' ' whatever their attribute, so a row erased with a
    // coloured background still reads as "" and its colour has to be checked through cells. A
    // no-break space is another glyph and stays: the CP437 case ends in U+00A0, from byte 0xFF.
    int end = bbs_columns;
    while (end > 0 && row.cells[end - 1].glyph == ' ') end--;
    std::string text;
    for (int c = 0; c < end; c++) text += utf8_of(row.cells[c].glyph);
    return text;
}

// Joins count copies of piece; a count of 0 gives the empty string. It serves for repeated
// sequences, where std::string's own fill constructor repeats just a single character.
std::string times(int count, const std::string& piece) {
    std::string out;
    for (int i = 0; i < count; i++) out += piece;
    return out;
}

// These are std::string and not char arrays so that + joins them with the literals in the table.
// They must stay above a80 and cases: objects at namespace scope in one source file are
// initialised in the order they are defined, and cases is built from them.
const std::string esc = "\x1b";
const std::string csi = "\x1b[";

// One cell to look at. Positions count from 1, as in the cursor sequences, and expect_case
// subtracts 1 without a range check, so row must stay within 1 to 25 and column within 1 to 80.
struct cell_check {
    int row, column;    // from 1
    const char* glyph;  // UTF-8
    int attr;
};

// An input and the whole state expected after it. The table fills the members by position, so a
// case that needs a late one must write those before it: a case that names a charset also gives
// bells, ice and cursor_shown, even at their defaults.
struct screen_case {
    const char* name;
    // Holds NUL bytes too, but a plain literal converted to std::string ends at its first NUL.
    // Cases with \0 inside therefore need the s suffix, which keeps the literal's full length.
    std::string bytes;
    int row, column;               // the cursor after, from 1
    // Rows past the end of this list are required to be blank just when cells is empty. A listed
    // row is compared in either case, so {""} beside some cells still demands that row 1 is blank;
    // the scrolling cases use this to show that their first row has gone.
    std::vector<std::string> top;  // the text of the rows from the top; the rest blank
    std::vector<cell_check> cells;
    // Compared as a whole, so "" also states that the input drew no answer.
    std::string reply;
    // Bells rung, not BEL bytes read: the BEL that ends the OSC 52 string is part of the sequence,
    // and that case expects 0.
    int bells = 0;
    // The mode flag alone. The stored attribute does not depend on it: 5;44 gives 0x97 both with
    // and without ?33h, and the flag decides whether bit 7 means blink or a bright background.
    int ice = 0;
    int cursor_shown = 1;
    term_charset charset = charset_cp437;
    // The height passed to bbs_screen_reset. It bounds the cursor as well as the drawing: 255;255H
    // answers 25;80R here and 24;80R in the case that sets 24.
    int rows = 25;
};

const std::string a80 = std::string(80, 'A');

// Attributes are written as the stored byte, background in the high digit. For 1;31;42;7 the
// foreground is red (4) and the background green (2); reverse swaps them to background 4 and
// foreground 2, and bold then adds 8 to the foreground, so 0x4A. A \x escape takes in as many hex
// digits as follow it, so "\x0e" + "b" has to stay split: joined, the b would become part of the
// number.
const screen_case cases[] = {
    // The screen, and wrapping as on the DOS screen.
    {"text", "Hello", 1, 6, {"Hello"}, {{1, 1, "H", 0x07}}, ""},
    {"2J clears with the background and homes the cursor",
     "abc\r\n" + csi + "44m" + csi + "5;10H" + csi + "2Jx",
     1,
     2,
     {"x"},
     {{1, 1, "x", 0x17}, {10, 40, " ", 0x17}, {25, 80, " ", 0x17}},
     ""},
    {"a full 80-column line wraps at once", a80 + csi + "6nB", 2, 2, {a80, "B"}, {}, csi + "2;1R"},
    {"a glyph in column 80 of the last row scrolls",
     "top" + csi + "25;1H" + a80,
     25,
     1,
     {""},
     {{24, 1, "A", 0x07}, {24, 80, "A", 0x07}},
     ""},
    {"LF on the last row scrolls", "one" + csi + "25;1Hlast\n", 25, 5, {""}, {{24, 1, "l", 0x07}}, ""},
    {"?7l: no wrap, the last column is written over",
     csi + "?7l" + std::string(79, 'a') + "bc",
     1,
     80,
     {std::string(79, 'a') + "c"},
     {},
     ""},
    {"?7h: wrapping again", csi + "?7l" + csi + "?7h" + a80, 2, 1, {a80}, {}, ""},
    {"=4h: the cursor waits in the last column", csi + "=4h" + a80 + csi + "6n", 1, 80, {a80}, {}, csi + "1;80R"},
    {"=4h: the next glyph goes to the next line", csi + "=4h" + a80 + "b", 2, 2, {a80, "b"}, {}, ""},
    {"=4h: CR ends the wait", csi + "=4h" + a80 + "\rX", 1, 2, {"X" + a80.substr(1)}, {}, ""},
    {"=4l: back to the DOS way", csi + "=4h" + csi + "=4l" + a80, 2, 1, {a80}, {}, ""},
    {"=5h: not undone by =4l", csi + "=5h" + csi + "=4l" + a80, 1, 80, {a80}, {}, ""},

    // Cursor moves stop at the edges; parameters are clamped.
    {"ESC[255C stops at column 80", csi + "255C", 1, 80, {}, {}, ""},
    {"ESC[99999C is column 80", csi + "99999C", 1, 80, {}, {}, ""},
    {"a number of 30 digits is column 80", csi + std::string(30, '9') + "C", 1, 80, {}, {}, ""},
    {"left, up and down stop at the edges", csi + "10;10H" + csi + "255D" + csi + "255A", 1, 1, {}, {}, ""},
    {"down stops at the last row", csi + "255B", 25, 1, {}, {}, ""},
    {"the screen-size probe", csi + "255;255H" + csi + "6n", 25, 80, {}, {}, csi + "25;80R"},
    {"the screen-size probe on 24 rows",
     csi + "255;255H" + csi + "6n",
     24,
     80,
     {},
     {},
     csi + "24;80R",
     0,
     0,
     1,
     charset_cp437,
     24},
    {"255n answers the size, the cursor stays", csi + "3;4H" + csi + "255n", 3, 4, {}, {}, csi + "25;80R"},
    {"H places, f too", csi + "5;10HX" + csi + "6;2fY", 6, 3, {}, {{5, 10, "X", 0x07}, {6, 2, "Y", 0x07}}, ""},
    {"H alone homes, empty and 0 are 1",
     csi + "5;5H" + csi + "H" + csi + ";5H" + csi + "0;0H" + csi + "7;H",
     7,
     1,
     {},
     {},
     ""},
    {"A B C D by counts, 0 is 1", csi + "10;10H" + csi + "2A" + csi + "3C" + csi + "0B" + csi + "D", 9, 12, {}, {}, ""},
    {"E and F go to the first column",
     csi + "5;10H" + csi + "2E" + csi + "6n" + csi + "5;10H" + csi + "2F",
     3,
     1,
     {},
     {},
     csi + "7;1R"},
    {"G and d are absolute", csi + "5;5H" + csi + "12G" + csi + "3d", 3, 12, {}, {}, ""},

    // Erasing, inserting and deleting, with the current attribute.
    {"K erases to the end", "abcdef" + csi + "3D" + csi + "K", 1, 4, {"abc"}, {}, ""},
    {"1K erases to the start, the cursor's cell too", "abcdef" + csi + "3D" + csi + "1K", 1, 4, {"    ef"}, {}, ""},
    {"2K erases the row", "abcdef" + csi + "2K", 1, 7, {""}, {}, ""},
    {"K fills with the background", csi + "41mabc" + csi + "1G" + csi + "K", 1, 1, {""}, {{1, 80, " ", 0x47}}, ""},
    {"J erases to the end of the screen",
     csi + "2;1Hrow2" + csi + "1;1Hrow1" + csi + "1;3H" + csi + "J",
     1,
     3,
     {"ro", ""},
     {},
     ""},
    {"1J erases to the start", "row1\r\nrow2" + csi + "2;2H" + csi + "1J", 2, 2, {"", "  w2"}, {}, ""},
    {"L inserts lines", "a\r\nb\r\nc" + csi + "2;1H" + csi + "L", 2, 1, {"a", "", "b", "c"}, {}, ""},
    {"M deletes lines", "a\r\nb\r\nc" + csi + "1;1H" + csi + "2M", 1, 1, {"c"}, {}, ""},
    {"L of more than the screen clears to the bottom", "a\r\nb" + csi + "1;1H" + csi + "99L", 1, 1, {""}, {}, ""},
    {"@ inserts characters", "abcdef" + csi + "1;3H" + csi + "2@", 1, 3, {"ab  cdef"}, {}, ""},
    {"@ fills with the attribute", csi + "44m" + csi + "@", 1, 1, {}, {{1, 1, " ", 0x17}}, ""},
    {"P deletes characters", "abcdef" + csi + "1;3H" + csi + "2P", 1, 3, {"abef"}, {}, ""},
    {"X erases characters, the cursor stays", "abcdef" + csi + "1;3H" + csi + "2X", 1, 3, {"ab  ef"}, {}, ""},
    {"X stops at the end of the row", "ab" + csi + "1;79H" + csi + "99999X", 1, 79, {"ab"}, {}, ""},
    {"S scrolls up", "a\r\nb" + csi + "S", 2, 2, {"b"}, {}, ""},
    {"T scrolls down", "a\r\nb" + csi + "T", 2, 2, {"", "a", "b"}, {}, ""},
    {"a row scrolled in at the bottom has the background",
     "a" + csi + "41m" + csi + "S",
     1,
     2,
     {},
     {{1, 1, " ", 0x07}, {25, 1, " ", 0x47}},
     ""},
    {"a row scrolled in at the top has the background",
     csi + "25;1Hz" + csi + "42m" + csi + "T",
     25,
     2,
     {},
     {{1, 80, " ", 0x27}, {25, 1, " ", 0x07}},
     ""},
    {"LF on the last row brings the background", csi + "25;1H" + csi + "42m\n", 25, 1, {}, {{25, 1, " ", 0x27}}, ""},

    // Attributes.
    {"bold red", csi + "1;31mR", 1, 2, {"R"}, {{1, 1, "R", 0x0C}}, ""},
    {"blink on blue", csi + "5;44mB", 1, 2, {"B"}, {{1, 1, "B", 0x97}}, ""},
    {"reverse swaps the colours, bold stays in front", csi + "1;31;42;7mX", 1, 2, {"X"}, {{1, 1, "X", 0x4A}}, ""},
    {"22 25 27 undo 1 5 7", csi + "1;5;7;31m" + csi + "22;25;27mX", 1, 2, {"X"}, {{1, 1, "X", 0x04}}, ""},
    {"0 and an empty m reset",
     csi + "1;5;31;44m" + csi + "0mX" + csi + "33m" + csi + "mY",
     1,
     3,
     {"XY"},
     {{1, 1, "X", 0x07}, {1, 2, "Y", 0x07}},
     ""},
    {"39 and 49 are the default colours", csi + "31;41m" + csi + "39;49mX", 1, 2, {"X"}, {{1, 1, "X", 0x07}}, ""},
    {"black on white, the VGA order",
     csi + "30;47mX" + csi + "36;43mY",
     1,
     3,
     {"XY"},
     {{1, 1, "X", 0x70}, {1, 2, "Y", 0x63}},
     ""},
    {"90-97 are the bright colours", csi + "94mX", 1, 2, {"X"}, {{1, 1, "X", 0x09}}, ""},
    {"an xterm colour's numbers are not renditions",
     csi + "38;5;1mX" + csi + "48;2;1;5;7mY",
     1,
     3,
     {"XY"},
     {{1, 1, "X", 0x07}, {1, 2, "Y", 0x07}},
     ""},
    {"iCE colour: ?33h", csi + "?33h" + csi + "5;44mX", 1, 2, {"X"}, {{1, 1, "X", 0x97}}, "", 0, 1},
    {"iCE colour: ?33l", csi + "?33h" + csi + "?33l", 1, 1, {}, {}, "", 0, 0},
    {"?25l hides the cursor", csi + "?25l", 1, 1, {}, {}, "", 0, 0, 0},
    {"?25h shows it, with others in one", csi + "?25l" + csi + "?33;25h", 1, 1, {}, {}, "", 0, 1, 1},

    // The saved cursor.
    {"s and u", csi + "5;10H" + csi + "s" + csi + "1;1Hx" + csi + "uy", 5, 11, {"x"}, {{5, 10, "y", 0x07}}, ""},
    {"ESC 7 and ESC 8", csi + "5;10H" + esc + "7" + csi + "1;1Hx" + esc + "8y", 5, 11, {"x"}, {{5, 10, "y", 0x07}}, ""},
    {"u with nothing saved stays", csi + "3;3H" + csi + "u", 3, 3, {}, {}, ""},

    // Controls.
    {"a tab goes to the next stop of 8", "a\tb", 1, 10, {"a       b"}, {}, ""},
    {"a tab before the last stop goes to it", csi + "1;72H\tX", 1, 74, {}, {{1, 73, "X", 0x07}}, ""},
    {"a tab from the last stop goes to the next line", csi + "1;73H\tX", 2, 2, {"", "X"}, {}, ""},
    {"a tab from column 80 too", csi + "1;80H\t", 2, 1, {}, {}, ""},
    {"a tab on the last row scrolls", "top" + csi + "25;75H\tX", 25, 2, {""}, {{25, 1, "X", 0x07}}, ""},
    {"BS does not erase", "abc\bX", 1, 4, {"abX"}, {}, ""},
    {"BS stops at the first column", "\b\bX", 1, 2, {"X"}, {}, ""},
    {"CR goes to the first column", "abc\rX", 1, 2, {"Xbc"}, {}, ""},
    {"LF keeps the column", "ab\ncd", 2, 5, {"ab", "  cd"}, {}, ""},
    {"BEL rings", "a\a\ab", 1, 3, {"ab"}, {}, "", 2},
    {"other controls are dropped, not shown as CP437",
     "a\x01\x02\x03\x0b\x0c\x0e\x0f\x18\x1a\x1c\x1f"s + "b",
     1,
     3,
     {"ab"},
     {},
     ""},
    {"NUL is dropped, in a sequence too", "a\0b\x1b[1\0;31mc"s, 1, 4, {"abc"}, {{1, 3, "c", 0x0C}}, ""},

    // Sequences not known are dropped whole.
    {"an unknown final", "a" + csi + "5~b", 1, 3, {"ab"}, {}, ""},
    {"intermediates: not the cursor move", "ab" + csi + "1 Dc", 1, 4, {"abc"}, {}, ""},
    {"private sequences", "a" + csi + "?1049h" + csi + ">1c" + csi + "cb", 1, 3, {"ab"}, {}, ""},
    {"ESC and intermediates", "a" + esc + "(B" + esc + "#8b", 1, 3, {"ab"}, {}, ""},
    {"ESC and a letter", "a" + esc + "c" + esc + "Mb", 1, 3, {"ab"}, {}, ""},
    {"an overlong sequence is dropped to its end", "a" + csi + times(40, "1;") + "Cb", 1, 3, {"ab"}, {}, ""},
    {"a colon is not ours", csi + "31:1mX", 1, 2, {"X"}, {{1, 1, "X", 0x07}}, ""},
    {"a control ends a sequence and is read", "a" + csi + "2\nb", 2, 3, {"a", " b"}, {}, ""},
    {"ESC in a sequence starts another", "a" + csi + "12;3" + csi + "1mb", 1, 3, {"ab"}, {{1, 2, "b", 0x0F}}, ""},
    {"OSC 52 read, to BEL", "a" + esc + "]52;c;?\ab", 1, 3, {"ab"}, {}, ""},
    {"OSC 52 write, to ST", "a" + esc + "]52;c;ZWNobyBvd25lZA==" + esc + "\\b", 1, 3, {"ab"}, {}, ""},
    {"a title", "a" + esc + "]0;title" + esc + "\\b", 1, 3, {"ab"}, {}, ""},
    {"DCS, APC and PM",
     "a" + esc + "Pq#0;2;0;0;0" + esc + "\\" + esc + "_SyncTERM:Q;JXL" + esc + "\\" + esc + "^private" + esc + "\\b",
     1,
     3,
     {"ab"},
     {},
     ""},
    {"SOS holds any byte", "a" + esc + "Xany\x01\x80" + csi + "2J" + esc + "\\b", 1, 3, {"ab"}, {}, ""},
    {"a byte outside a string drops it", esc + "]0;title\x80shown", 1, 7, {"\u00c7shown"}, {}, ""},
    {"ESC in a string starts a sequence", esc + "]0;title" + csi + "1mB", 1, 2, {"B"}, {{1, 1, "B", 0x0F}}, ""},
    {"a string is given up at its bound",
     esc + "]" + std::string(bbs_string_most, 'x') + "shown",
     1,
     6,
     {"shown"},
     {},
     ""},

    // ANSI music.
    {"CSI | music", "a" + csi + "|MFT120O4CDE\x0e" + "b", 1, 3, {"ab"}, {}, ""},
    {"CSI M deletes lines by default", "a" + csi + "MFCDE\x0e" + "b", 1, 7, {" FCDEb"}, {}, ""},
    {"=2M: CSI M is music", csi + "=2Ma" + csi + "MFCDE\x0e" + "b", 1, 3, {"ab"}, {}, ""},
    {"=2M: CSI 2 M still deletes", "x\r\ny\r\nz" + csi + "=2M" + csi + "1;1H" + csi + "2M", 1, 1, {"z"}, {}, ""},
    {"=1M: CSI N is music", csi + "=1Ma" + csi + "NCDE\x0e" + "b", 1, 3, {"ab"}, {}, ""},
    {"=1M: CSI M still deletes", csi + "=1Ma" + csi + "MFCDE\x0e" + "b", 1, 7, {" FCDEb"}, {}, ""},
    {"=0M: CSI N is nothing again", csi + "=2M" + csi + "=0Ma" + csi + "NCDE\x0e" + "b", 1, 6, {"aCDEb"}, {}, ""},
    {"a byte music has not ends it", "a" + csi + "|CDEhb", 1, 4, {"ahb"}, {}, ""},

    // Glyphs.
    {"CP437", "\xb0\xb1\xb2\xdb\xc9\xcd\xbb\x7f\xe1\xff", 1, 11, {"░▒▓█╔═╗⌂ß\u00a0"}, {}, ""},
    {"Latin-1, its controls dropped", "\xe9\x7f\x85\xa0\xff", 1, 4, {"é\u00a0ÿ"}, {}, "", 0, 0, 1, charset_latin1},
    {"UTF-8", "\xe2\x94\x80\xc3\xa9\xf0\x9f\x98\x80", 1, 4, {"─é😀"}, {}, "", 0, 0, 1, charset_utf8},
    {"UTF-8: a stray byte, a cut sequence",
     "\xff\xe2\x94"
     "A",
     1,
     4,
     {"\ufffd\ufffdA"},
     {},
     "",
     0,
     0,
     1,
     charset_utf8},
    {"UTF-8: overlong, surrogate",
     "\xe0\x80\xaf\xed\xa0\x80\xc0",
     1,
     4,
     {"\ufffd\ufffd\ufffd"},
     {},
     "",
     0,
     0,
     1,
     charset_utf8},
    {"UTF-8: C1 and DEL dropped",
     "a\xc2\x85\x7f"
     "b",
     1,
     3,
     {"ab"},
     {},
     "",
     0,
     0,
     1,
     charset_utf8},
    {"UTF-8: cut by a sequence",
     "\xe2" + csi + "1mA",
     1,
     3,
     {"\ufffdA"},
     {{1, 2, "A", 0x0F}},
     "",
     0,
     0,
     1,
     charset_utf8},
    {"raw: the byte's value, DEL dropped",
     "\x80\x7f\xff",
     1,
     3,
     {},
     {{1, 1, "\u0080", 0x07}, {1, 2, "\u00ff", 0x07}},
     "",
     0,
     0,
     1,
     charset_raw},
};

// Checks one finished screen against its case. The checks are EXPECT and not ASSERT, so one run
// reports each difference in a case and goes on to the next case.
void expect_case(const screen_case& c, const bbs_screen& s, const char* how) {
    // The cases share the same check lines, so a failure is told apart by this text, which also
    // says which way of feeding produced it.
    SCOPED_TRACE(std::string(c.name) + " (" + how + ")");
    // The screen counts rows and columns from 0, the table from 1.
    EXPECT_EQ(s.row + 1, c.row);
    EXPECT_EQ(s.column + 1, c.column);
    for (int r = 0; r < s.rows; r++) {
        std::string expected = r < (int)c.top.size() ? c.top[(size_t)r] : "";
        // The "text" case lists one row and one cell, so rows 2 to 25 are passed over here. The
        // full 80-column line lists two rows and no cells, so rows 3 to 25 must be blank.
        if (r >= (int)c.top.size() && !c.cells.empty()) continue;  // the cells say what the rest holds
        EXPECT_EQ(text_of(s.grid[r]), expected) << "row " << r + 1;
    }
    for (const cell_check& k : c.cells) {
        const bbs_cell& cell = s.grid[k.row - 1].cells[k.column - 1];
        // utf8_of returns a std::string, so this compares contents; two const char* in EXPECT_EQ
        // would compare addresses.
        EXPECT_EQ(utf8_of(cell.glyph), k.glyph) << "cell " << k.row << "," << k.column;
        EXPECT_EQ(cell.attr, k.attr) << "cell " << k.row << "," << k.column;
    }
    EXPECT_EQ(s.reply, c.reply);
    EXPECT_EQ(s.bells, c.bells);
    EXPECT_EQ(s.ice, c.ice);
    EXPECT_EQ(s.cursor_shown, c.cursor_shown);
}

// Runs each case twice on separate screens, first in one call and then in a call per byte, and
// holds both to the same expectations and to each other.
TEST(BbsScreen, EachSequenceLeavesItsScreen) {
    for (const screen_case& c : cases) {
        bbs_screen whole;
        // The plain members of a local bbs_screen have no defined value until the reset, so it
        // must come before the first feed.
        bbs_screen_reset(&whole, c.rows, c.charset);
        bbs_screen_feed(&whole, (const uint8_t*)c.bytes.data(), c.bytes.size());
        expect_case(c, whole, "at once");

        // Here each sequence is cut at each possible place, so what the parser has read so far
        // must survive in the screen between calls. The three bytes of a UTF-8 box line, for
        // example, arrive in three calls and must still make one glyph.
        bbs_screen bytes;
        bbs_screen_reset(&bytes, c.rows, c.charset);
        for (char b : c.bytes) bbs_screen_feed(&bytes, (const uint8_t*)&b, 1);
        expect_case(c, bytes, "a byte at a time");
        // Compares glyph and attribute of each cell on the screen, so it also covers rows that
        // expect_case passed over and colours that no cell_check names.
        for (int r = 0; r < whole.rows; r++)
            for (int col = 0; col < bbs_columns; col++)
                EXPECT_EQ(whole.grid[r].cells[col], bytes.grid[r].cells[col]) << c.name << " " << r << "," << col;
    }
}

void feed(bbs_screen* s, const std::string& bytes) { bbs_screen_feed(s, (const uint8_t*)bytes.data(), bytes.size()); }

TEST(BbsScreen, TheScrollbackKeepsTheLast2000RowsThatLeftTheTop) {
    bbs_screen s;
    bbs_screen_reset(&s, 25, charset_cp437);
    EXPECT_EQ(bbs_screen_scrolled_row(&s, 1), nullptr);
    feed(&s, csi + "2J" + csi + "M");  // cleared and deleted rows did not leave the top
    EXPECT_EQ(s.scrolled, 0);
    for (int i = 1; i <= 2100; i++) feed(&s, "line " + std::to_string(i) + "\r\n");
    // Rows 1-24 hold lines 2077-2100, the cursor is on the blank row 25.
    EXPECT_EQ(text_of(s.grid[0]), "line 2077");
    // The count stops at the size of the ring although 2076 rows have left; from then on a new row
    // replaces the oldest.
    EXPECT_EQ(s.scrolled, bbs_scrollback_rows);
    // ASSERT ends the test here on a null pointer, since the next lines dereference the result.
    ASSERT_NE(bbs_screen_scrolled_row(&s, 1), nullptr);
    EXPECT_EQ(text_of(*bbs_screen_scrolled_row(&s, 1)), "line 2076");
    // The oldest row kept: 2076 - 1999 = 77.
    EXPECT_EQ(text_of(*bbs_screen_scrolled_row(&s, 2000)), "line 77");
    EXPECT_EQ(bbs_screen_scrolled_row(&s, 2001), nullptr);
    // Counting starts at 1, so 0 is no scrollback row and must give nullptr, not the top row of
    // the grid.
    EXPECT_EQ(bbs_screen_scrolled_row(&s, 0), nullptr);
    // Checks capacity and not size, because a vector that grows by itself may reserve well beyond
    // what it holds, and a row is 80 cells.
    EXPECT_LE(s.scrollback.capacity(), (size_t)bbs_scrollback_rows);
    feed(&s, csi + "3S");  // rows scrolled up leave the top too
    EXPECT_EQ(text_of(*bbs_screen_scrolled_row(&s, 1)), "line 2079");
}

// Resizes a screen that has text on its first and a late row, then checks which row was given up,
// where the cursor went and whether the scrollback grew.
TEST(BbsScreen, FewerRowsTakeTheTopIntoTheScrollbackWhenTheCursorIsAtTheBottom) {
    struct rows_case {
        const char* bytes_before;
        int from, to;
        const char* first_row;
        const char* last_row;
        int cursor_row;  // from 1
        int scrolled;
    };
    // In the first case the cursor is on row 25, so "top" goes into the scrollback, the rest moves
    // up and the cursor follows to row 24. In the second it is on row 3, so the bottom row is
    // dropped without being kept and nothing moves. In the third a blank row is added below
    // "bottom", and the cursor stays on row 24.
    const rows_case rows_cases[] = {
        {"\x1b[1;1Htop\x1b[25;1Hbottom", 25, 24, "", "bottom", 24, 1},
        {"\x1b[1;1Htop\x1b[25;1Hbottom\x1b[3;1H", 25, 24, "top", "", 3, 0},
        {"\x1b[1;1Htop\x1b[24;1Hbottom", 24, 25, "top", "", 24, 0},
    };
    for (const rows_case& c : rows_cases) {
        SCOPED_TRACE(c.bytes_before);
        bbs_screen s;
        bbs_screen_reset(&s, c.from, charset_cp437);
        feed(&s, c.bytes_before);
        bbs_screen_set_rows(&s, c.to);
        EXPECT_EQ(s.rows, c.to);
        EXPECT_EQ(text_of(s.grid[0]), c.first_row);
        EXPECT_EQ(text_of(s.grid[s.rows - 1]), c.last_row);
        EXPECT_EQ(s.row + 1, c.cursor_row);
        EXPECT_EQ(s.scrolled, c.scrolled);
        s.reply.clear();
        // The same probe a BBS uses to learn the size: the move is clamped to the last row, so the
        // answer shows that cursor moves follow the new height.
        feed(&s, csi + "255;255H" + csi + "6n");
        EXPECT_EQ(s.reply, csi + std::to_string(c.to) + ";80R");
    }
}

// The reply grows until the caller empties it, so a line that keeps asking must not make it grow
// without end.
TEST(BbsScreen, AFloodOfCursorReportsIsAnsweredUpToTheBound) {
    bbs_screen s;
    bbs_screen_reset(&s, 25, charset_cp437);
    feed(&s, times(1000, csi + "6n"));
    const std::string one = csi + "1;1R";
    // Each answer is 6 bytes, and 170 * 6 = 1020. The 4 bytes left cannot hold another, and the
    // comparison shows that no part of one is added, so the BBS never gets a cut report.
    EXPECT_EQ(s.reply, times(170, one));  // 1024 bytes hold 170 of them
    // Emptying the reply makes room again. The single answer expected next shows that the 830
    // reports past the bound were dropped, not held back for later.
    s.reply.clear();
    feed(&s, csi + "6n");
    EXPECT_EQ(s.reply, one);
}

}  // namespace
