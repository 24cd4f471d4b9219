// Reading the test line's log, and a program set up the way load_settings
// leaves it for a call into the default simulated world.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "call/plan.h"
#include "support/settings.h"
#include "tests/sim_line/sim_line.h"

// One event as "<ms>:<what>": a written byte as itself ("0:A", "50:\r",
// "100:\x05"), a read byte as "r<byte>", the rest by name ("dtr1",
// "break0", "speed2", "purge", "open0", "close").
inline std::string describe_byte(int b) {
    if (b == '\r') return "\\r";
    if (b == '\n') return "\\n";
    if (b == '\\') return "\\\\";
    if (b >= 32 && b <= 126) return std::string(1, (char)b);
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", b);
    return text;
}

inline std::string describe(const line_event& e) {
    std::string what;
    switch (e.kind) {
        case line_open: what = "open" + std::to_string(e.value); break;
        case line_close: what = "close"; break;
        case line_write: what = describe_byte(e.value); break;
        case line_read: what = "r" + describe_byte(e.value); break;
        case line_dtr: what = "dtr" + std::to_string(e.value); break;
        case line_break: what = "break" + std::to_string(e.value); break;
        case line_speed: what = "speed" + std::to_string(e.value); break;
        case line_purge: what = "purge"; break;
    }
    return std::to_string(e.ms) + ":" + what;
}

// The events of the given kinds, from the given event on, joined by blanks.
inline std::string trace(std::vector<line_event_kind> kinds, int from = 0) {
    std::string out;
    for (int i = from; i < sim_line_event_count(); i++) {
        const line_event& e = sim_line_events()[i];
        bool wanted = false;
        for (line_event_kind k : kinds) wanted = wanted || k == e.kind;
        if (!wanted) continue;
        if (!out.empty()) out += ' ';
        out += describe(e);
    }
    return out;
}

// What the program wrote, or read, as bytes.
inline std::string bytes_of(line_event_kind kind, int from = 0) {
    std::string out;
    for (int i = from; i < sim_line_event_count(); i++)
        if (sim_line_events()[i].kind == kind) out += (char)sim_line_events()[i].value;
    return out;
}
inline std::string written(int from = 0) { return bytes_of(line_write, from); }

// The times of the events of one kind (and value, when not -1).
inline std::vector<int32_t> times_of(line_event_kind kind, int value = -1) {
    std::vector<int32_t> out;
    for (int i = 0; i < sim_line_event_count(); i++) {
        const line_event& e = sim_line_events()[i];
        if (e.kind == kind && (value == -1 || e.value == value)) out.push_back(e.ms);
    }
    return out;
}

// The settings and run options of "hopline -b2400 GAATL 5550123" with a
// hopline.ini that matches the default world, and its call plan.
inline void set_up_call(call_plan* plan = nullptr) {
    std::strcpy(settings.user_id, "guest");
    std::strcpy(settings.password, "secret");
    std::strcpy(settings.access_number, "5551234");
    settings.dial_prefix_at = 0;
    settings.dial_suffix_at = 60;
    settings.modem_init_at = 120;
    std::strcpy(settings.code_pool + settings.dial_prefix_at, "ATDT");
    std::strcpy(settings.code_pool + settings.dial_suffix_at, "\r");
    std::strcpy(settings.code_pool + settings.modem_init_at, "ATZ\r");
    settings.carrier_wait = 60;
    settings.line_speed = 2;
    settings.port_index = 0;
    run_options.network_speed = 2;
    run_options.city = "GAATL";
    run_options.number = "5550123";
    if (plan != nullptr) compose_call_plan(plan);
}
