// --passthrough: the line's bytes go to the user's terminal much as they
// came, for those who want their terminal's own screen, but only text,
// SGR, cursor moves and erasing: strings (OSC, DCS, APC, PM, SOS: the
// title, the clipboard), mode changes, character set shifts and queries
// other than the cursor report are taken out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct passthrough_filter {
    int state;
    std::string sequence;  // the CSI being read, bounded
};

// Appends to `out` what of `bytes` may reach the terminal.
void passthrough_bytes(passthrough_filter* filter, const uint8_t* bytes, size_t count, std::string& out);
// Takes C1 controls (U+0080 to U+009F) out of UTF-8 text.
void drop_c1_of_utf8(std::string& text);
