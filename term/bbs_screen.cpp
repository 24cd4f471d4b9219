// The BBS's screen as ANSI.SYS and the BBS terminals keep it: the parser
// of the line's bytes and what each control does to the cells. A sequence
// it does not know is read to its end and dropped, so nothing of it shows.
#include "term/bbs_screen.h"

#include <cstdio>
#include <cstring>

namespace {

const int last_column = bbs_columns - 1;

// CP437 from 0x80 on, as Unicode.
const uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

const uint32_t house = 0x2302;        // CP437's 0x7F
const uint32_t replacement = 0xFFFD;  // bytes that are not UTF-8

// The SGR colour numbers (black, red, green, yellow, blue, magenta, cyan,
// white) in the VGA order the attribute keeps.
const uint8_t vga_of_sgr[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What may stand in an ANSI music string (the PLAY statement's letters).
const char music_letters[] = "aAbBcCdDeEfFgGlLmMnNoOpPsStT0123456789.-+#<> ";

int clamp(int value, int least, int most) { return value < least ? least : value > most ? most : value; }

void update_attr(bbs_screen* s) {
    uint8_t fg = s->reverse ? s->bg : s->fg;
    uint8_t bg = s->reverse ? s->fg : s->bg;
    s->attr = (uint8_t)(fg | (s->bold ? 0x08 : 0) | bg << 4 | (s->blink ? 0x80 : 0));
}

bbs_cell blank(const bbs_screen* s) { return bbs_cell{' ', s->attr}; }

void fill(bbs_cell* cells, int count, bbs_cell with) {
    for (int i = 0; i < count; i++) cells[i] = with;
}

void fill_rows(bbs_screen* s, int first, int count, bbs_cell with) {
    for (int r = first; r < first + count; r++) fill(s->grid[r].cells, bbs_columns, with);
}

void keep_scrolled(bbs_screen* s, const bbs_row& row) {
    if (s->scrollback.size() < (size_t)bbs_scrollback_rows) {
        if (s->scrollback.capacity() < (size_t)bbs_scrollback_rows) s->scrollback.reserve(bbs_scrollback_rows);
        s->scrollback.push_back(row);
    } else {
        s->scrollback[(size_t)s->scroll_head] = row;
    }
    s->scroll_head = (s->scroll_head + 1) % bbs_scrollback_rows;
    if (s->scrolled < bbs_scrollback_rows) s->scrolled++;
}

// The top `count` rows leave the screen, into the scrollback.
void scroll_up(bbs_screen* s, int count) {
    count = clamp(count, 1, s->rows);
    for (int r = 0; r < count; r++) keep_scrolled(s, s->grid[r]);
    std::memmove(&s->grid[0], &s->grid[count], sizeof(bbs_row) * (size_t)(s->rows - count));
    fill_rows(s, s->rows - count, count, blank(s));
}

void scroll_down(bbs_screen* s, int count) {
    count = clamp(count, 1, s->rows);
    std::memmove(&s->grid[count], &s->grid[0], sizeof(bbs_row) * (size_t)(s->rows - count));
    fill_rows(s, 0, count, blank(s));
}

void insert_lines(bbs_screen* s, int count) {
    count = clamp(count, 1, s->rows - s->row);
    std::memmove(&s->grid[s->row + count], &s->grid[s->row], sizeof(bbs_row) * (size_t)(s->rows - s->row - count));
    fill_rows(s, s->row, count, blank(s));
}

void delete_lines(bbs_screen* s, int count) {
    count = clamp(count, 1, s->rows - s->row);
    std::memmove(&s->grid[s->row], &s->grid[s->row + count], sizeof(bbs_row) * (size_t)(s->rows - s->row - count));
    fill_rows(s, s->rows - count, count, blank(s));
}

void line_feed(bbs_screen* s) {
    s->last_column_pending = 0;
    if (s->row < s->rows - 1) {
        s->row++;
    } else {
        scroll_up(s, 1);
    }
}

void put_glyph(bbs_screen* s, uint32_t glyph) {
    if (s->last_column_pending) {
        s->column = 0;
        line_feed(s);
    }
    s->grid[s->row].cells[s->column] = bbs_cell{glyph, s->attr};
    if (s->column < last_column) {
        s->column++;
    } else if (!s->wrap) {
        // Stays, and the next glyph overwrites this one.
    } else if (s->last_column_mode) {
        s->last_column_pending = 1;
    } else {
        s->column = 0;
        line_feed(s);
    }
}

void tab(bbs_screen* s) {
    s->last_column_pending = 0;
    int next = (s->column / 8 + 1) * 8;
    if (next > last_column) {
        s->column = 0;
        line_feed(s);
    } else {
        s->column = next;
    }
}

void save_cursor(bbs_screen* s) {
    s->saved_row = s->row;
    s->saved_column = s->column;
}

void restore_cursor(bbs_screen* s) {
    if (s->saved_row < 0) return;
    s->row = clamp(s->saved_row, 0, s->rows - 1);
    s->column = s->saved_column;
}

// The longest report, ESC [ 25 ; 80 R.
const size_t report_most = 8;

void report(bbs_screen* s, int row, int column) {
    // Once the answers waiting are near their bound, none is added (not
    // even a shorter one) until the caller takes them, so what goes out
    // is always the first ones, in order.
    if (s->reply.size() + report_most > (size_t)bbs_reply_most) return;
    char text[32];
    int length = std::snprintf(text, sizeof text, "\x1b[%d;%dR", row + 1, column + 1);
    s->reply.append(text, (size_t)length);
}

// The glyph of a byte from 0x7F on in a one-byte character set; 0 for none.
uint32_t high_glyph(term_charset charset, uint8_t byte) {
    switch (charset) {
        case charset_cp437: return byte == 0x7F ? house : cp437_high[byte - 0x80];
        case charset_latin1: return byte < 0xA0 ? 0 : byte;  // DEL and the C1 controls
        case charset_raw: return byte == 0x7F ? 0 : byte;
        case charset_utf8: break;
    }
    return 0;
}

void put_utf8(bbs_screen* s, uint32_t code) {
    if (code < s->utf8_least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = replacement;
    if (code >= 0x80 && code < 0xA0) return;  // C1 controls
    put_glyph(s, code);
}

// ---- control sequences ----

enum { params_most = 32 };

struct csi_params {
    int values[params_most];
    int count;
};

const int param_most = 1000000;  // bigger numbers are clamped to this first

// The parameters of the sequence read; 0 when they are not plain numbers
// with at most a private marker in front (such a sequence is dropped).
int parse_params(const std::string& text, char* marker, csi_params* p) {
    size_t at = 0;
    *marker = 0;
    if (!text.empty() && text[0] >= '<' && text[0] <= '?') *marker = text[at++];
    p->count = 0;
    int value = 0, any = 0;
    for (; at < text.size(); at++) {
        char c = text[at];
        if (c >= '0' && c <= '9') {
            value = value >= param_most / 10 ? param_most : value * 10 + (c - '0');
            any = 1;
        } else if (c == ';') {
            if (p->count < params_most) p->values[p->count++] = value;
            value = 0;
            any = 1;
        } else {
            return 0;  // intermediates, ':' or a marker inside
        }
    }
    if (any && p->count < params_most) p->values[p->count++] = value;
    return 1;
}

int param(const csi_params& p, int index, int absent) {
    return index < p.count && p.values[index] != 0 ? p.values[index] : absent;
}

void select_rendition(bbs_screen* s, const csi_params& p) {
    if (p.count == 0) {
        s->fg = 7, s->bg = 0, s->bold = s->blink = s->reverse = 0;
    }
    for (int i = 0; i < p.count; i++) {
        int v = p.values[i];
        if (v == 0) {
            s->fg = 7, s->bg = 0, s->bold = s->blink = s->reverse = 0;
        } else if (v == 1) {
            s->bold = 1;
        } else if (v == 2 || v == 22) {
            s->bold = 0;
        } else if (v == 5 || v == 6) {
            s->blink = 1;
        } else if (v == 25) {
            s->blink = 0;
        } else if (v == 7) {
            s->reverse = 1;
        } else if (v == 27) {
            s->reverse = 0;
        } else if (v >= 30 && v <= 37) {
            s->fg = vga_of_sgr[v - 30];
        } else if (v == 39) {
            s->fg = 7;
        } else if (v >= 40 && v <= 47) {
            s->bg = vga_of_sgr[v - 40];
        } else if (v == 49) {
            s->bg = 0;
        } else if (v >= 90 && v <= 97) {
            s->fg = vga_of_sgr[v - 90], s->bold = 1;
        } else if (v >= 100 && v <= 107) {
            s->bg = vga_of_sgr[v - 100], s->blink = 1;
        } else if (v == 38 || v == 48) {
            // An xterm colour: its own parameters are skipped, not read as
            // renditions of their own; the 16 colours cannot show it.
            if (i + 1 < p.count && p.values[i + 1] == 5)
                i += 2;
            else if (i + 1 < p.count && p.values[i + 1] == 2)
                i += 4;
        }
    }
    update_attr(s);
}

void erase_display(bbs_screen* s, int how) {
    bbs_row& row = s->grid[s->row];
    if (how == 0) {
        fill(row.cells + s->column, bbs_columns - s->column, blank(s));
        fill_rows(s, s->row + 1, s->rows - s->row - 1, blank(s));
    } else if (how == 1) {
        fill_rows(s, 0, s->row, blank(s));
        fill(row.cells, s->column + 1, blank(s));
    } else if (how == 2) {
        fill_rows(s, 0, s->rows, blank(s));
        s->row = s->column = 0;  // as ANSI.SYS does, and BBSes expect
    }
}

void erase_line(bbs_screen* s, int how) {
    bbs_row& row = s->grid[s->row];
    if (how == 0) fill(row.cells + s->column, bbs_columns - s->column, blank(s));
    if (how == 1) fill(row.cells, s->column + 1, blank(s));
    if (how == 2) fill(row.cells, bbs_columns, blank(s));
}

void insert_characters(bbs_screen* s, int count) {
    bbs_cell* cells = s->grid[s->row].cells;
    count = clamp(count, 1, bbs_columns - s->column);
    std::memmove(cells + s->column + count, cells + s->column,
                 sizeof(bbs_cell) * (size_t)(bbs_columns - s->column - count));
    fill(cells + s->column, count, blank(s));
}

void delete_characters(bbs_screen* s, int count) {
    bbs_cell* cells = s->grid[s->row].cells;
    count = clamp(count, 1, bbs_columns - s->column);
    std::memmove(cells + s->column, cells + s->column + count,
                 sizeof(bbs_cell) * (size_t)(bbs_columns - s->column - count));
    fill(cells + bbs_columns - count, count, blank(s));
}

void set_modes(bbs_screen* s, char marker, const csi_params& p, int on) {
    for (int i = 0; i < p.count; i++) {
        int v = p.values[i];
        if (marker == '?' && v == 7) {
            s->wrap = on;
            if (!on) s->last_column_pending = 0;
        } else if (marker == '?' && v == 25) {
            s->cursor_shown = on;
        } else if (marker == '?' && v == 33) {
            s->ice = on;
        } else if (marker == '=' && v == 4 && s->last_column_mode != 2) {
            s->last_column_mode = on;
            if (!on) s->last_column_pending = 0;
        } else if (marker == '=' && v == 5 && on) {
            s->last_column_mode = 2;
        }
    }
}

// The final byte of a control sequence came: what it does.
void control_sequence(bbs_screen* s, uint8_t final) {
    s->state = bbs_ground;
    if (s->sequence_overlong) return;
    char marker;
    csi_params p;
    if (!parse_params(s->sequence, &marker, &p)) return;
    if (marker == '?' || marker == '=') {
        if (final == 'h' || final == 'l') set_modes(s, marker, p, final == 'h');
        if (marker == '=' && final == 'M' && param(p, 0, 0) <= 2) s->music_mode = param(p, 0, 0);
        return;
    }
    if (marker != 0) return;
    if (final == 'm') {
        select_rendition(s, p);
        return;
    }
    if (final == 'n') {
        if (param(p, 0, 0) == 6) report(s, s->row, s->column);
        if (param(p, 0, 0) == 255) report(s, s->rows - 1, last_column);  // the size, as BananaCom asks it
        return;
    }
    if (final == '|' || (final == 'N' && s->music_mode >= 1) ||
        (final == 'M' && s->music_mode == 2 && s->sequence.empty())) {
        s->state = bbs_music;  // taken off the screen up to its SO
        return;
    }
    int n = param(p, 0, 1);
    int rows = s->rows;
    switch (final) {
        case 'A': s->row = clamp(s->row - n, 0, rows - 1); break;
        case 'B': s->row = clamp(s->row + n, 0, rows - 1); break;
        case 'C': s->column = clamp(s->column + n, 0, last_column); break;
        case 'D': s->column = clamp(s->column - n, 0, last_column); break;
        case 'E': s->row = clamp(s->row + n, 0, rows - 1), s->column = 0; break;
        case 'F': s->row = clamp(s->row - n, 0, rows - 1), s->column = 0; break;
        case 'G': s->column = clamp(n - 1, 0, last_column); break;
        case 'd': s->row = clamp(n - 1, 0, rows - 1); break;
        case 'H':
        case 'f':
            s->row = clamp(n - 1, 0, rows - 1);
            s->column = clamp(param(p, 1, 1) - 1, 0, last_column);
            break;
        case 'J': erase_display(s, param(p, 0, 0)); break;
        case 'K': erase_line(s, param(p, 0, 0)); break;
        case 'L': insert_lines(s, n); break;
        case 'M': delete_lines(s, n); break;
        case '@': insert_characters(s, n); break;
        case 'P': delete_characters(s, n); break;
        case 'X': fill(s->grid[s->row].cells + s->column, clamp(n, 1, bbs_columns - s->column), blank(s)); break;
        case 'S': scroll_up(s, n); break;
        case 'T': scroll_down(s, n); break;
        case 's':
            if (p.count == 0) save_cursor(s);
            return;
        case 'u':
            if (p.count == 0) restore_cursor(s);
            break;
        default: return;  // not one of ours: dropped
    }
    s->last_column_pending = 0;
}

void take(bbs_screen* s, uint8_t b);

void control_byte(bbs_screen* s, uint8_t b) {
    switch (b) {
        case 0x07: s->bells++; break;
        case 0x08:
            s->last_column_pending = 0;
            if (s->column > 0) s->column--;
            break;
        case 0x09: tab(s); break;
        case 0x0A: line_feed(s); break;
        case 0x0D:
            s->last_column_pending = 0;
            s->column = 0;
            break;
        case 0x1B: s->state = bbs_escape; break;
        default: break;  // the other controls show nothing and do nothing
    }
}

void ground(bbs_screen* s, uint8_t b) {
    if (s->utf8_left > 0) {
        if ((b & 0xC0) == 0x80) {
            s->utf8_code = s->utf8_code << 6 | (b & 0x3F);
            if (--s->utf8_left == 0) put_utf8(s, s->utf8_code);
            return;
        }
        s->utf8_left = 0;  // cut short: shown as such, and the byte read anew
        put_glyph(s, replacement);
    }
    if (b < 0x20) {
        control_byte(s, b);
    } else if (b < 0x7F) {
        put_glyph(s, b);
    } else if (s->charset != charset_utf8) {
        uint32_t glyph = high_glyph(s->charset, b);
        if (glyph != 0) put_glyph(s, glyph);
    } else if (b >= 0xC2 && b <= 0xDF) {
        s->utf8_code = b & 0x1F, s->utf8_left = 1, s->utf8_least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        s->utf8_code = b & 0x0F, s->utf8_left = 2, s->utf8_least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        s->utf8_code = b & 0x07, s->utf8_left = 3, s->utf8_least = 0x10000;
    } else if (b != 0x7F) {
        put_glyph(s, replacement);
    }
}

void escape(bbs_screen* s, uint8_t b) {
    s->state = bbs_ground;
    switch (b) {
        case 0x00:
        case 0x7F:
        case 0x1B: s->state = bbs_escape; return;
        case '[':
            s->state = bbs_csi;
            s->sequence.clear();
            s->sequence_overlong = 0;
            return;
        case ']':
        case 'P':
        case '_':
        case '^':
            s->state = bbs_string;
            s->string_length = 0;
            return;
        case 'X':
            s->state = bbs_sos;
            s->string_length = 0;
            return;
        case '7': save_cursor(s); return;
        case '8':
            restore_cursor(s);
            s->last_column_pending = 0;
            return;
        default: break;
    }
    if (b >= 0x20 && b <= 0x2F) {
        s->state = bbs_escape_nf;
        s->string_length = 1;
    } else if (b < 0x20 || b >= 0x80) {
        take(s, b);  // ESC and a byte that ends it: the ESC is dropped
    }
    // Any other ESC and letter is dropped whole.
}

// One byte of the line, whatever the parser is in.
void take(bbs_screen* s, uint8_t b) {
    switch (s->state) {
        case bbs_ground: ground(s, b); return;
        case bbs_escape: escape(s, b); return;
        case bbs_escape_nf:
            if (b == 0x00 || b == 0x7F) return;
            if (b >= 0x20 && b <= 0x2F && ++s->string_length <= bbs_sequence_most) return;
            s->state = bbs_ground;
            if (b == 0x1B)
                s->state = bbs_escape;
            else if (b < 0x20 || b >= 0x7F)
                take(s, b);
            return;
        case bbs_csi:
            if (b >= 0x40 && b <= 0x7E) {
                control_sequence(s, b);
            } else if (b >= 0x20 && b <= 0x3F) {
                if (s->sequence.size() < (size_t)bbs_sequence_most) {
                    s->sequence.push_back((char)b);
                } else {
                    s->sequence_overlong = 1;
                }
            } else if (b == 0x1B) {
                s->state = bbs_escape;
            } else if (b != 0x00 && b != 0x7F) {
                s->state = bbs_ground;  // a byte no sequence holds: dropped with it, and read
                take(s, b);
            }
            return;
        case bbs_string:
            if (b == 0x1B) {
                s->state = bbs_string_escape;
            } else if (b == 0x07) {
                s->state = bbs_ground;
            } else if (((b >= 0x08 && b <= 0x0D) || (b >= 0x20 && b <= 0x7E)) && s->string_length < bbs_string_most) {
                s->string_length++;
            } else if (b != 0x00) {
                // A byte no string holds, or one too many: the string is
                // given up, and the byte is read as it comes.
                s->state = bbs_ground;
                take(s, b);
            }
            return;
        case bbs_string_escape:
            s->state = bbs_ground;
            if (b != '\\') escape(s, b);  // not ST: the string is dropped, a new sequence begins
            return;
        case bbs_sos:
            if (b == 0x1B) {
                s->state = bbs_sos_escape;
            } else if (b == 0x07) {
                s->state = bbs_ground;
            } else if (s->string_length < bbs_string_most) {
                s->string_length++;
            } else {
                s->state = bbs_ground;
                take(s, b);
            }
            return;
        case bbs_sos_escape:
            if (b == '\\') {
                s->state = bbs_ground;
            } else if (b == 'X') {
                s->state = bbs_sos;  // SOS may not hold another; this one goes on from here
                s->string_length = 0;
            } else {
                s->state = bbs_sos;
            }
            return;
        case bbs_music:
            if (b == 0x0E) {
                s->state = bbs_ground;
            } else if (b != 0x00 && std::memchr(music_letters, b, sizeof music_letters - 1) == nullptr) {
                s->state = bbs_ground;  // not music after all: the rest is the screen's
                take(s, b);
            }
            return;
        default: s->state = bbs_ground; return;
    }
}

}  // namespace

void bbs_screen_reset(bbs_screen* s, int rows, term_charset charset) {
    s->rows = clamp(rows, bbs_rows_least, bbs_rows_most);
    s->charset = charset;
    s->fg = 7, s->bg = 0, s->bold = s->blink = s->reverse = 0;
    update_attr(s);
    fill_rows(s, 0, bbs_rows_most, bbs_cell{' ', bbs_attr_default});
    s->row = s->column = 0;
    s->cursor_shown = 1;
    s->wrap = 1;
    s->ice = 0;
    s->last_column_mode = s->last_column_pending = 0;
    s->saved_row = s->saved_column = -1;
    s->scrollback.clear();
    s->scrolled = 0;
    s->scroll_head = 0;
    s->reply.clear();
    s->bells = 0;
    s->state = bbs_ground;
    s->sequence.clear();
    s->sequence_overlong = 0;
    s->string_length = 0;
    s->music_mode = 0;
    s->utf8_code = 0;
    s->utf8_left = 0;
    s->utf8_least = 0;
}

void bbs_screen_feed(bbs_screen* s, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; i++) {
        uint8_t b = bytes[i];
        // Text, nearly all of what a BBS sends, goes straight to its cell.
        if (s->state != bbs_ground || s->utf8_left != 0 || b < 0x20) {
            take(s, b);
        } else if (b < 0x7F) {
            put_glyph(s, b);
        } else if (s->charset != charset_utf8) {
            uint32_t glyph = high_glyph(s->charset, b);
            if (glyph != 0) put_glyph(s, glyph);
        } else {
            take(s, b);
        }
    }
}

const bbs_row* bbs_screen_scrolled_row(const bbs_screen* s, int back) {
    if (back < 1 || back > s->scrolled) return nullptr;
    return &s->scrollback[(size_t)((s->scroll_head - back + bbs_scrollback_rows) % bbs_scrollback_rows)];
}

void bbs_screen_set_rows(bbs_screen* s, int rows) {
    rows = clamp(rows, bbs_rows_least, bbs_rows_most);
    while (s->rows > rows) {
        if (s->row == s->rows - 1) {
            scroll_up(s, 1);
            s->row--;
        }
        s->rows--;
    }
    while (s->rows < rows) {
        fill(s->grid[s->rows].cells, bbs_columns, bbs_cell{' ', bbs_attr_default});
        s->rows++;
    }
    s->last_column_pending = 0;
}
