// The BBS's screen drawn into the user's terminal as a screen manager does:
// a frame of what the terminal should show is composed (the BBS's rows at
// the top left, the status line or our notes below), and only the cells
// that differ from the copy of what the terminal shows now are written, as
// cursor positioning, SGR and text and nothing else.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "term/bbs_screen.h"

// How the 16 VGA colours are asked of the terminal.
enum draw_colours {
    colours_rgb,   // 24-bit, the VGA's own RGB
    colours_256,   // the nearest of the 256-colour cube and grey ramp
    colours_ansi,  // SGR 30-37 / 90-97: the user's palette
};

// From COLORTERM and TERM as the terminal's environment gives them
// (either may be nullptr).
draw_colours colours_of_environment(const char* colorterm, const char* term);

// The colour of a frame cell: bits 0-3 the foreground, 4-7 the background
// (16 of each: iCE colour is already folded in), then blink, or the
// terminal's own default colours for what lies outside the BBS's screen.
enum : uint16_t { frame_blink = 0x100, frame_default = 0x200 };

struct frame_cell {
    uint32_t glyph;
    uint16_t colour;
};

inline bool operator==(const frame_cell& a, const frame_cell& b) { return a.glyph == b.glyph && a.colour == b.colour; }
inline bool operator!=(const frame_cell& a, const frame_cell& b) { return !(a == b); }

// What the terminal is to show, all of it.
struct draw_frame {
    int rows, columns;  // the terminal's
    std::vector<frame_cell> cells;
    int cursor_row, cursor_column, cursor_shown;
    // The top rows that scroll as one (the BBS's screen): when they have
    // moved up, the terminal scrolls them rather than be written anew.
    int scroll_rows;
};

// The copy of what the terminal shows, kept between updates.
struct draw_state {
    draw_colours colours;
    int utf8;   // the terminal takes UTF-8; otherwise the locale's multibyte
    int raw;    // --charset raw: glyphs 0x80-0xFF are the line's bytes themselves
    int known;  // 0: the next update clears the terminal and draws it all
    int rows, columns;
    std::vector<frame_cell> cells;
    int row, column;   // the terminal's cursor; -1 when not known
    int colour;        // the SGR state; -1 when not known
    int cursor_shown;  // -1 when not known
};

void draw_begin(draw_state* state, draw_colours colours, int utf8, int raw);
// The terminal's contents are no longer known (a new size, after a stop):
// the next update draws everything.
void draw_forget(draw_state* state);
// Appends to `out` what turns the terminal's contents into the frame's.
void draw_update(draw_state* state, const draw_frame& frame, std::string& out);
// The SGR parameters for a frame colour, from the terminal's default state.
std::string draw_sgr(draw_colours colours, uint16_t colour);
// The VGA's RGB of a colour 0-15.
void vga_rgb(int colour, uint8_t rgb[3]);
// The colour of the 256 nearest to a VGA colour, leaving out the 16 of the
// user's palette.
int nearest_of_256(int colour);

// A frame of the terminal's size, blank in the terminal's own colours.
void frame_blank(draw_frame* frame, int rows, int columns);
// The frame colour of a BBS cell's attribute.
uint16_t frame_colour_of(uint8_t attr, int ice);
// Writes text (UTF-8) into row `row` from column `column`, cut at the
// frame's edge; the rest of the row up to its end is blanked in the same
// colour when `fill` is set.
void frame_text(draw_frame* frame, int row, int column, const std::string& text, uint16_t colour, int fill);

// The BBS's rows a frame shows: the live screen, or a page of the
// scrollback view (rows missing beyond what is kept are nullptr).
struct frame_source {
    const bbs_row* rows[bbs_rows_most];
    int count;  // the BBS's screen's rows
    int ice;
    int cursor_row, cursor_column, cursor_shown;  // shown 0 in the view
};

// The frame of the terminal's size: the BBS's rows at the top left;
// `status` is the line for the spare row below them, when the terminal
// has one (empty: the row is left blank); `notes` are our notes of the moment, whose last line goes on
// the spare row and the others cover the screen's last rows, or all of
// them when there is no spare row.
void frame_compose(draw_frame* frame, const frame_source& source, int rows, int columns, const std::string& status,
                   const std::vector<std::string>& notes);

// The colour of the status line and of our notes over the screen.
enum : uint16_t { status_colour = 0x70 };

// The status line's fields.
struct status_fields {
    std::string line;         // the device as the user named it
    long speed_bps;           // 0 when not known
    int32_t seconds_on_line;  // since hopline-term took the line
    const char* capture;      // the capture file, nullptr when off
    uint8_t escape;           // the escape prefix, a control byte
};
std::string status_text(const status_fields& fields);

// When the next update is due, the screen having changed: while bytes keep
// coming every update_every_ms, else once the line has been quiet for
// update_quiet_ms (longer than a byte takes at 2400 bps, so a line at speed
// counts as coming); a byte after a pause is due at once (the moment given
// is past).
enum { update_every_ms = 20, update_quiet_ms = 5 };
int32_t update_due(int32_t last_update, int32_t last_byte);

// The scrollback view: the rows it goes back for a key, within what is
// kept. Returns -1 for a key that leaves the view.
enum view_key { view_page_up, view_page_down, view_line_up, view_line_down, view_other };
int view_move(int back, view_key key, int page, int kept);
