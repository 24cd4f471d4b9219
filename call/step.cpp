#include "call/step.h"

#include <cstring>

#include "line/modem.h"
#include "line/port.h"
#include "support/clock.h"
#include "support/report.h"
#include "support/settings.h"
#include "support/signals.h"
#include "support/text.h"

step_record last_step;

namespace {

// How the last wait_for_text ended when it gave 0.
step_ending wait_ending = step_silent;

int wait_fails(step_ending why) {
    wait_ending = why;
    return 0;
}

// -1 from recv_timed.
int wait_ends_unanswered() {
    switch (recv_timed_ending()) {
        case recv_no_carrier: return wait_fails(step_carrier_lost);
        case recv_cut_short: return wait_fails(step_cut_short);
        default: return wait_fails(step_silent);
    }
}

int step_fails(step_ending why) {
    last_step.ending = why;
    return 0;
}

// The per-character timeout starts again with every byte, so a line that
// never stops talking (noise, a wrong speed, a system that streams) would
// keep a try going for ever: the try also ends, as a timeout, once it has
// waited ten of them in all.
struct try_clock {
    int16_t per_character;
    int bounded;
    int32_t ends;
};

try_clock start_try(uint16_t timeout) {
    try_clock t;
    t.per_character = (int16_t)timeout;
    int32_t limit = 1000 * (int32_t)t.per_character;
    t.bounded = limit > 0;
    t.ends = clock_after(clock_ms(), 10 * limit);
    return t;
}

int next_char(port* line, const try_clock& t) {
    return t.bounded ? recv_timed_until(line, t.per_character, t.ends) : recv_timed(line, t.per_character);
}

void echo_received(int c) {
    if (run_options.verbosity > 1) echo_char(c);
}

// The far end's answers, a line at a time, beside the match and never part
// of it: the last whole line that holds a letter is the step's answer. An
// echo of what the step sent is none, and a line that holds the password
// is never kept. Longer lines keep their start; a prompt before the line
// is no part of it.
const char* step_sent = "";
char line_text[step_answer_size];
size_t line_length = 0;

int contains(const char* text, const char* piece) {
    size_t n = std::strlen(piece);
    for (; *text != 0; text++)
        if (std::strncmp(text, piece, n) == 0) return 1;
    return n == 0;
}

void end_answer_line() {
    while (line_length > 0 && line_text[line_length - 1] == ' ') line_length--;
    line_text[line_length] = 0;
    const char* line = line_text;
    while (*line == ' ' || *line == '@') line++;  // after the network's prompt
    int letters = 0;
    for (const char* p = line; *p != 0; p++)
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) letters = 1;
    if (letters && !contains(step_sent, line) && !(settings.password[0] != 0 && contains(line, settings.password)))
        std::strcpy(last_step.answer, line);
    line_length = 0;
}

void note_answer(int c) {
    if (c == '\r' || c == '\n') {
        end_answer_line();
    } else if (c >= 32 && c < 127 && line_length < sizeof line_text - 1) {
        line_text[line_length++] = (char)c;
    }
}

}  // namespace

int run_step(port* line, const char* send, const char* expect, uint16_t timeout, int16_t tries) {
    run_options.stage++;
    last_step = step_record{expect, tries, 0, step_untried, {0}};
    step_sent = send;
    line_length = 0;
    while (tries > 0) {
        tries--;
        if (waits_cut_short()) return step_fails(step_cut_short);
        // A wait that ended on the carrier's loss ends the step here.
        if (!port_carrier(line))
            return step_fails(last_step.ending == step_carrier_lost ? step_carrier_lost : step_no_carrier);
        send_text(line, send);
        last_step.tries_made++;
        progress_wait(clock_ms(), " s since the last character", "step %d, try %d of %d, ", run_options.stage,
                      last_step.tries_made, last_step.tries);
        int answered = wait_for_text(line, expect, timeout);
        progress_end();
        if (answered) {
            last_step.ending = step_answered;
            return 1;
        }
        last_step.ending = wait_ending;
    }
    return 0;
}

void send_text(port* line, const char* text) {
    int return_due = 1;
    const unsigned char* p = (const unsigned char*)text;
    while (*p != 0 && !sending_cut_short()) {
        if (*p == '\\' && p[1] != 0) {
            p++;
            if (is_digit(*p)) {
                uint16_t value = 0;
                while (is_digit(*p)) value = (uint16_t)(value * 10 + (*p++ - '0'));
                modem_out(line, value);
            } else {
                switch (*p++) {
                    case 'b': send_break(line); break;
                    case 'c': return_due = 0; break;
                    case 'd': delay_cs(100); break;
                    case 'r': modem_out(line, 13); break;
                    case 's': modem_out(line, 32); break;
                    default: modem_out(line, p[-1]); break;
                }
            }
        } else {
            modem_out(line, *p++);
        }
        delay_cs(5);
    }
    if (return_due && !sending_cut_short()) modem_out(line, 13);
}

void send_break(port* line) {
    port_break(line, 1);
    delay_cs(50);
    port_break(line, 0);
}

int wait_for_text(port* line, const char* expect, uint16_t timeout) {
    try_clock limits = start_try(timeout);
    size_t length = std::strlen(expect);
    if (length == 1) {
        for (;;) {
            int c = next_char(line, limits);
            if (c == -1) return wait_ends_unanswered();
            if (!port_carrier(line)) return wait_fails(step_carrier_lost);
            c &= 0x7F;
            echo_received(c);
            note_answer(c);
            if (c == (unsigned char)expect[0]) return 1;
        }
    }
    char window[128];
    if (length > sizeof window - 1) length = sizeof window - 1;
    size_t held = 0;
    for (;;) {
        if (held == length && std::memcmp(window, expect, length) == 0) return 1;
        int c = next_char(line, limits);
        if (c == -1) return wait_ends_unanswered();
        if (!port_carrier(line)) return wait_fails(step_carrier_lost);
        c &= 0x7F;
        if (held == length) {
            std::memmove(window, window + 1, length - 1);
            held--;
        }
        window[held++] = (char)c;
        window[held] = 0;
        echo_received(c);
        note_answer(c);
    }
}
