// Received or written bytes as readable text for test messages and
// comparisons: CR, LF, backspace and the backslash by name, other control
// and 8-bit bytes in hex. Two texts read the same only when they are the same.
#pragma once
#include <cstdio>
#include <string>

inline std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c >= 32 && c < 127) {
            out += (char)c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}
