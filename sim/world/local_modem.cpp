// The local Hayes modem between the terminal side and the telephone line.
#include <cstdio>
#include <cstring>

#include "sim/world/world.h"
#include "support/text.h"

namespace {

void result(const char* text) {
    if (!sim_world.quiet) sim_emit_text(text, sim_world.now_us, 0);
}

void digits_of(const char* text, char* out, int capacity) {
    int n = 0;
    for (; *text != 0 && n < capacity - 1; text++)
        if (is_digit(*text)) out[n++] = *text;
    out[n] = 0;
}

void connect_text(char* text, int capacity) {
    int32_t bps = sim_world.bits_per_second > 2400 ? 2400 : sim_world.bits_per_second;
    if (bps <= 300)
        std::snprintf(text, capacity, "\r\nCONNECT\r\n");
    else
        std::snprintf(text, capacity, "\r\nCONNECT %d\r\n", (int)bps);
}

// The CONNECT message goes out so that its last byte is on the line as the
// carrier rises, carrier_delay_ms after the dial.
void schedule_connect() {
    char text[40];
    connect_text(text, sizeof text);
    int64_t byte_us = 0;
    if (sim_world_setup.byte_pacing && sim_world.bits_per_second > 0)
        byte_us = 10 * (int64_t)1000000 / sim_world.bits_per_second;
    int64_t message_us = sim_whole_ms_up((int64_t)std::strlen(text) * byte_us);
    int64_t delay = sim_world_setup.carrier_delay_ms > 0 ? sim_world_setup.carrier_delay_ms : 0;
    sim_world.carrier_due_at = sim_world.now_us + delay * 1000;
    sim_world.dial_answer_at = sim_world.carrier_due_at - message_us;
    if (sim_world.dial_answer_at < sim_world.now_us) sim_world.dial_answer_at = sim_world.now_us;
}

void dial(const char* rest) {
    digits_of(rest, sim_world.dialled, sizeof sim_world.dialled);
    char wanted[sizeof sim_world_setup.access_number];
    digits_of(sim_world_setup.access_number, wanted, sizeof wanted);
    sim_world.dial_connects =
        !sim_world_setup.never_carrier && wanted[0] != 0 && std::strcmp(wanted, sim_world.dialled) == 0;
    if (sim_world.dial_connects) {
        schedule_connect();
    } else {
        int64_t wait = sim_world_setup.no_answer_ms > 0 ? sim_world_setup.no_answer_ms : 0;
        sim_world.dial_answer_at = sim_world.now_us + wait * 1000;
    }
    sim_world.modem = modem_dialing;
    sim_world.stage = sim_dialing;
}

// One command line, "AT" already seen. Only what a dialer needs is
// understood; the rest is taken and answered OK like a modem that ignores
// settings it does not have.
void at_command(const char* line) {
    const char* p = line;
    while (*p != 0) {
        char c = upper_ascii(*p++);
        if (c == 'D') {
            dial(p);
            return;
        }
        if (c == '&' && *p != 0) p++;  // &F, &C1, &D2: the letter after the ampersand
        if (c == 'S') {                // S7=30, S0?
            while (is_digit(*p)) p++;
            if (*p == '=' || *p == '?') p++;
        }
        if (c == 'E') sim_world.echo = *p == '1';
        if (c == 'Q') sim_world.quiet = *p == '1';
        if (c == 'Z') {
            sim_world.echo = 1;
            sim_world.quiet = 0;
        }
        while (is_digit(*p)) p++;
    }
    result("\r\nOK\r\n");
}

void end_of_command() {
    const char* line = sim_world.command.text;
    while (*line == ' ') line++;
    if (upper_ascii(line[0]) == 'A' && upper_ascii(line[1]) == 'T') at_command(line + 2);
}

void command_byte(uint8_t byte) {
    if (!sim_world.dtr) return;  // commands need DTR
    if (sim_world.echo) sim_emit((const char*)&byte, 1, sim_world.now_us, 0);
    if (sim_line_edit(sim_world.command, byte)) end_of_command();
}

// Any key, or DTR falling, ends a dial that has not connected.
void abort_dial() {
    sim_world.dial_answer_at = sim_never;
    sim_world.carrier_rise_at = sim_never;
    sim_drop_pending();
    sim_world.modem = modem_command_mode;
    sim_world.stage = sim_idle;
    result("\r\nNO CARRIER\r\n");
}

}  // namespace

void sim_modem_input(uint8_t byte) {
    switch (sim_world.modem) {
        case modem_command_mode: command_byte(byte); break;
        case modem_dialing:
        case modem_connecting: abort_dial(); break;
        case modem_online: sim_network_input(byte); break;
    }
}

void sim_modem_dtr(int on) {
    if (on == sim_world.dtr) return;
    sim_world.dtr = on;
    if (on) return;
    if (sim_world.modem == modem_dialing || sim_world.modem == modem_connecting) {
        abort_dial();
    } else if (sim_world.modem == modem_online && !sim_world_setup.carrier_stays_on_hangup) {
        // Sooner than a hang-up already due once the queued bytes are out.
        int64_t delay = sim_world_setup.hangup_delay_ms > 0 ? sim_world_setup.hangup_delay_ms : 0;
        int64_t at = sim_world.now_us + delay * 1000;
        if (at < sim_world.hangup_at) sim_world.hangup_at = at;
    }
}

void sim_carrier_lost(int64_t now_us) {
    if (now_us > sim_world.now_us) sim_world.now_us = now_us;
    sim_world.carrier = 0;
    sim_world.babbling = 0;
    sim_world.hangup_at = sim_never;
    sim_outdial_ended();
    sim_world.private_session = 0;
    sim_world.modem = modem_command_mode;
    sim_world.stage = sim_idle;
    sim_world.command.length = 0;
    sim_drop_pending();
    if (!sim_world_setup.modem_is_the_callers) result("\r\nNO CARRIER\r\n");
}

void sim_modem_timers(int64_t now_us) {
    if (sim_world.dial_answer_at <= now_us) {
        sim_world.dial_answer_at = sim_never;
        if (sim_world.dial_connects) {
            char text[40];
            connect_text(text, sizeof text);
            uint32_t before = sim_world.tail;
            result(text);
            sim_world.modem = modem_connecting;
            // With the message's last byte (due within the millisecond of
            // its time, or later on a busy line); at its time when nothing
            // is said.
            sim_world.carrier_rise_at = sim_world.carrier_due_at;
            if (sim_world.tail != before)
                sim_world.carrier_rise_at = sim_world.due_us[(sim_world.tail - 1) % sim_queue_size];
        } else {
            sim_world.modem = modem_command_mode;
            sim_world.stage = sim_idle;
            result("\r\nNO CARRIER\r\n");
        }
    }
    if (sim_world.carrier_rise_at <= now_us) {
        sim_world.carrier_rise_at = sim_never;
        sim_world.carrier = 1;
        sim_world.modem = modem_online;
        sim_network_start();
        // The line drops in the middle of whatever is said then.
        if (sim_world_setup.carrier_lost_after_ms > 0)
            sim_world.hangup_at = now_us + sim_world_setup.carrier_lost_after_ms * (int64_t)1000;
    }
    if (sim_world.hangup_at <= now_us) {
        sim_world.hangup_at = sim_never;
        sim_carrier_lost(now_us);
    }
}
