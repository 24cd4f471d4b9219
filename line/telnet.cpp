/*
 * Turns a Telnet stream into events byte by byte, decides which option requests get an answer, and
 * writes data, options and subnegotiations as stream bytes. telnet_feed runs a state machine whose
 * whole memory is the caller's telnet_parser, so a sequence cut between two calls picks up where
 * it stopped. The option table is separate: the parser never touches it, and verbs reach
 * telnet_answer through the caller. Parser and table each need their start function before first
 * use.
 */
#include "line/telnet.h"

#include <cstring>

namespace {

enum : uint8_t { in_data, in_iac, in_verb, in_sub, in_sub_iac };

// The option and its value share the 64 places, so the 65th byte sets `overlong`. The buffer is
// full by then, so sub[0] holds the option.
void sub_byte(telnet_parser& p, const telnet_events& events, uint8_t byte) {
    if (p.overlong) return;
    if (p.sub_length < telnet_sub_capacity) {
        p.sub[p.sub_length++] = byte;
        return;
    }
    p.overlong = 1;
    if (events.overlong != nullptr) events.overlong(events.context, p.sub[0]);
}

void take(telnet_parser& p, const telnet_events& events, uint8_t byte) {
    switch (p.mode) {
        case in_data:
            if (byte == telnet_iac) {
                p.mode = in_iac;
            } else {
                events.data(events.context, byte);
            }
            break;
        case in_iac:
            // Set first, so a plain command such as 241 falls back to data; a verb or SB overrides
            // it below.
            p.mode = in_data;
            if (byte == telnet_iac) {
                events.data(events.context, byte);
            } else if (byte >= telnet_will) {
                // IAC is ruled out above, so only 251 to 254 get here.
                p.verb = byte;
                p.mode = in_verb;
            } else if (byte == telnet_sb) {
                p.sub_length = 0;
                p.overlong = 0;
                p.mode = in_sub;
            } else if (events.command != nullptr) {
                events.command(events.context, byte);
            }
            break;
        case in_verb:
            p.mode = in_data;
            events.option(events.context, p.verb, byte);
            break;
        case in_sub:
            if (byte == telnet_iac) {
                p.mode = in_sub_iac;
            } else {
                sub_byte(p, events, byte);
            }
            break;
        case in_sub_iac:
            if (byte == telnet_iac) {
                sub_byte(p, events, byte);
                p.mode = in_sub;
                break;
            }
            // IAC SE ends it; any other command breaks it off, and it goes.
            p.mode = in_data;
            // IAC SB IAC SE gets here too, with length 0 and no option byte.
            if (byte == telnet_se && !p.overlong) events.subnegotiation(events.context, p.sub, p.sub_length);
            break;
    }
}

}  // namespace

void telnet_parser_start(telnet_parser& p) { std::memset(&p, 0, sizeof p); }

void telnet_feed(telnet_parser& p, const telnet_events& events, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; i++) take(p, events, bytes[i]);
}

void telnet_options_start(telnet_options& t, int (*we_may)(uint8_t), int (*they_may)(uint8_t), uint8_t most_answers) {
    std::memset(t.ours, telnet_off, sizeof t.ours);
    std::memset(t.theirs, telnet_off, sizeof t.theirs);
    std::memset(t.answers, 0, sizeof t.answers);
    t.most_answers = most_answers;
    t.we_may = we_may;
    t.they_may = they_may;
}

void telnet_ask(telnet_options& t, uint8_t verb, uint8_t option) {
    if (verb == telnet_will) t.ours[option] = telnet_asked;
    if (verb == telnet_do) t.theirs[option] = telnet_asked;
}

int telnet_let_be(const telnet_options& t, uint8_t option) {
    return t.most_answers != 0 && t.answers[option] >= t.most_answers;
}

uint8_t telnet_answer(telnet_options& t, uint8_t verb, uint8_t option) {
    // Past the bound the state is left alone as well.
    if (telnet_let_be(t, option)) return 0;
    int about_ours = verb == telnet_do || verb == telnet_dont;
    uint8_t& state = about_ours ? t.ours[option] : t.theirs[option];
    uint8_t agree = about_ours ? telnet_will : telnet_do;
    uint8_t refuse = about_ours ? telnet_wont : telnet_dont;
    uint8_t answer = 0;
    if (verb == telnet_do || verb == telnet_will) {
        // Refusing leaves the state as it was, so a second DO for a refused option is refused
        // again.
        if (!(about_ours ? t.we_may : t.they_may)(option)) {
            answer = refuse;
        } else if (state != telnet_on) {
            if (state != telnet_asked) answer = agree;
            state = telnet_on;
        }
    } else {
        // Going from asked to off is the peer turning our request down, which needs no reply; only
        // leaving on does.
        if (state == telnet_on) answer = refuse;
        state = telnet_off;
    }
    if (answer != 0 && t.answers[option] < 255) t.answers[option]++;
    return answer;
}

size_t telnet_encode(const uint8_t* data, size_t count, int cr_nul, uint8_t* out) {
    size_t n = 0;
    for (size_t i = 0; i < count; i++) {
        uint8_t byte = data[i];
        out[n++] = byte;
        if (byte == telnet_iac) out[n++] = telnet_iac;
        if (byte == '\r' && cr_nul) out[n++] = 0;
    }
    return n;
}

size_t telnet_option_frame(uint8_t verb, uint8_t option, uint8_t* out) {
    out[0] = telnet_iac;
    out[1] = verb;
    out[2] = option;
    return telnet_option_size;
}

size_t telnet_sub_frame(uint8_t option, const uint8_t* value, size_t length, uint8_t* out) {
    size_t n = 0;
    out[n++] = telnet_iac;
    out[n++] = telnet_sb;
    out[n++] = option;
    for (size_t i = 0; i < length; i++) {
        // Left single, an IAC followed by a value byte of 240 would read as the end of the frame.
        if (value[i] == telnet_iac) out[n++] = telnet_iac;
        out[n++] = value[i];
    }
    out[n++] = telnet_iac;
    out[n++] = telnet_se;
    return n;
}

int telnet_data_byte(uint8_t* after_cr, uint8_t byte, int binary) {
    // Worked out before `after_cr` is overwritten. The NUL itself clears it, so in CR NUL NUL the
    // second NUL is data.
    int padding = *after_cr && byte == 0;
    *after_cr = byte == '\r' && !binary;
    return !padding;
}
