// HOST:PORT and [HOST]:PORT, as hopline's rfc2217:// device and the
// gateway's phone book name a system: an IPv6 address in brackets, which
// are taken off; the port 1 to 65535 in decimal digits and nothing else.
#pragma once
#include <cstddef>

#include "support/text.h"

enum host_port_fault {
    host_port_ok,
    host_port_not_bracketed,  // "[" without "]:" after the address
    host_port_not_split,      // no colon, or more than one without brackets
    host_port_no_host,
    host_port_no_port,  // none, or not 1 to 65535
};

struct host_port {
    const char* host;  // in the text, not terminated
    size_t host_length;
    int port;
};

inline host_port_fault split_host_port(const char* text, size_t length, host_port* out) {
    const char* end = text + length;
    const char* colon = nullptr;
    if (length > 0 && text[0] == '[') {
        const char* close = text + 1;
        while (close < end && *close != ']') close++;
        if (close + 1 >= end || close[1] != ':') return host_port_not_bracketed;
        out->host = text + 1;
        out->host_length = (size_t)(close - text - 1);
        colon = close + 1;
    } else {
        for (const char* c = text; c < end; c++) {
            if (*c != ':') continue;
            if (colon != nullptr) return host_port_not_split;
            colon = c;
        }
        if (colon == nullptr) return host_port_not_split;
        out->host = text;
        out->host_length = (size_t)(colon - text);
    }
    const char* digits = colon + 1;
    long port = 0;
    if (digits == end || end - digits > 5) return out->host_length == 0 ? host_port_no_host : host_port_no_port;
    for (const char* c = digits; c < end; c++) {
        if (!is_digit(*c)) return out->host_length == 0 ? host_port_no_host : host_port_no_port;
        port = port * 10 + (*c - '0');
    }
    if (out->host_length == 0) return host_port_no_host;
    if (port < 1 || port > 65535) return host_port_no_port;
    out->port = (int)port;
    return host_port_ok;
}
