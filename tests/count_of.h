// How many times a piece stands in a text, overlapping ones too: for tests
// that count what a log or a line said.
#pragma once
#include <string>

inline int count_of(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
    return n;
}
