// The input of the two walker targets: a flags byte, then the colour
// strings when the flags ask for them, then the text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "line/modem.h"
#include "support/settings.h"

enum {
    walker_colours = 1,        // the colour strings come from the input (the program never fills them)
    walker_tilde_pending = 2,  // an earlier text ended in a tilde
    walker_echo = 4,           // -x above 5
};

struct walker_input {
    int flags;
    std::string text;  // up to its first zero byte
};

inline walker_input take_walker_input(const uint8_t* data, size_t size) {
    walker_input in{0, ""};
    if (size == 0) return in;
    in.flags = data[0];
    data++, size--;
    if (in.flags & walker_colours) {
        size_t n = size < sizeof settings.colour_strings ? size : sizeof settings.colour_strings;
        std::memcpy(settings.colour_strings, data, n);  // entries need not end inside their 20 bytes
        data += n, size -= n;
    }
    const void* zero = std::memchr(data, 0, size);
    in.text.assign((const char*)data, zero ? (size_t)((const uint8_t*)zero - data) : size);
    if (in.flags & walker_echo) run_options.command_echo = 1;
    if (in.flags & walker_tilde_pending) modem_out(record_line_port(), 126);
    return in;
}

// The sum of the values of all digit runs, each taken in 16 bits: no pause
// code or digit escape can be worth more than its digits.
inline int64_t digit_runs_sum(const std::string& text) {
    int64_t sum = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] < '0' || text[i] > '9') {
            i++;
            continue;
        }
        uint16_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = (uint16_t)(value * 10 + (text[i++] - '0'));
        sum += value;
    }
    return sum;
}

inline int64_t count_of(const std::string& text, const char* what) {
    int64_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}
