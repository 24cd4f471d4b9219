// The server side of RFC 2217 over the simulated world: the client's data is
// what the terminal side writes, its port commands are the terminal side's
// DTR, break and speed, and the world's carrier goes back as
// NOTIFY-MODEMSTATE. Every command is answered with its code + 100, as
// most servers do.
#include "sim/rfc2217_server.h"

#include <cstring>

#include "line/telnet.h"
#include "sim/log/sim_log.h"
#include "sim/world/sim.h"

namespace {

// The modem's other lines: it is switched on (DSR) and always ready (CTS).
const uint8_t modemstate_dsr_cts = 0x30;

// COM-PORT-OPTION is the client's to do, not the server's.
int we_may(uint8_t option) { return option == option_binary || option == option_sga; }
int they_may(uint8_t option) { return option == option_binary || option == option_sga || option == option_com_port; }

// What the parser's events need: the session, and the time its bytes came.
struct taking {
    rfc2217_session* session;
    int64_t now_us;
};

void put_option(rfc2217_session& s, uint8_t verb, uint8_t option) {
    uint8_t frame[telnet_option_size];
    s.out.append((const char*)frame, telnet_option_frame(verb, option, frame));
}

// The values a server sends are at most four bytes (a speed).
void put_com_port(rfc2217_session& s, uint8_t code, const uint8_t* value, size_t length) {
    enum { most_value = 4 };
    uint8_t sub[1 + most_value];
    sub[0] = code;
    if (length > most_value) length = most_value;
    for (size_t i = 0; i < length; i++) sub[1 + i] = value[i];
    uint8_t frame[telnet_sub_frame_size(sizeof sub)];
    s.out.append((const char*)frame, telnet_sub_frame(option_com_port, sub, 1 + length, frame));
}

void reply(rfc2217_session& s, uint8_t command, uint8_t value) {
    put_com_port(s, com_server_offset + command, &value, 1);
}

void com_port_agreed(rfc2217_session& s) {
    if (s.com_port) return;
    s.com_port = 1;
    s.reported_carrier = -1;
    rfc2217_report_carrier(s);
}

void take_option(void* context, uint8_t verb, uint8_t option) {
    rfc2217_session& s = *((taking*)context)->session;
    uint8_t answer = telnet_answer(s.options, verb, option);
    if (answer != 0) put_option(s, answer, option);
    if (option != option_com_port) return;
    if (s.options.theirs[option] == telnet_on) com_port_agreed(s);
    if (verb == telnet_wont) s.com_port = 0;
}

uint32_t big_endian(const uint8_t* sub, int length, int at) {
    uint32_t value = 0;
    for (int i = at; i < at + 4 && i < length; i++) value = value << 8 | sub[i];
    return value;
}

void set_control(rfc2217_session& s, uint8_t value, int64_t now_us) {
    switch (value) {
        case 0: reply(s, com_set_control, 1); break;                  // flow control asked: none
        case 4: reply(s, com_set_control, control_break_off); break;  // break state asked: off
        case control_break_on:
        case control_break_off:
            sim_log(now_us, "break %s", value == control_break_on ? "on" : "off");
            sim_dte_break_us(value == control_break_on, now_us);
            reply(s, com_set_control, value);
            break;
        case 7: reply(s, com_set_control, sim_dtr() ? control_dtr_on : control_dtr_off); break;  // DTR asked
        case control_dtr_on:
        case control_dtr_off:
            sim_log(now_us, "dtr %s", value == control_dtr_on ? "on" : "off");
            sim_dte_dtr_us(value == control_dtr_on, now_us);
            reply(s, com_set_control, value);
            break;
        case 10: reply(s, com_set_control, 11); break;  // RTS asked: on
        default: reply(s, com_set_control, value); break;
    }
}

void take_com_port(void* context, const uint8_t* sub, int length) {
    rfc2217_session& s = *((taking*)context)->session;
    int64_t now_us = ((taking*)context)->now_us;
    if (length < 2 || sub[0] != option_com_port) return;
    com_port_agreed(s);
    uint8_t command = sub[1];
    uint8_t value = length > 2 ? sub[2] : 0;
    switch (command) {
        case com_set_baudrate: {
            uint32_t bps = big_endian(sub, length, 2);
            // 0 asks for the speed in force. A speed no modem line has is
            // refused: the answer is the speed that stays.
            if (bps >= sim_slowest_bps && bps <= sim_fastest_bps) {
                s.bits_per_second = (int32_t)bps;
                sim_log(now_us, "speed %u", bps);
                sim_dte_speed_us((int32_t)bps, now_us);
            } else if (bps != 0) {
                sim_log(now_us, "speed %u refused: a modem line has %d to %d", bps, (int)sim_slowest_bps,
                        (int)sim_fastest_bps);
            }
            uint32_t now_bps = (uint32_t)s.bits_per_second;
            uint8_t answer[4] = {(uint8_t)(now_bps >> 24), (uint8_t)(now_bps >> 16), (uint8_t)(now_bps >> 8),
                                 (uint8_t)now_bps};
            put_com_port(s, com_server_offset + com_set_baudrate, answer, 4);
            break;
        }
        case com_set_datasize: reply(s, command, value == 0 ? 8 : value); break;
        case com_set_parity: reply(s, command, value == 0 ? (uint8_t)parity_none : value); break;
        case com_set_stopsize: reply(s, command, value == 0 ? 1 : value); break;
        case com_set_control: set_control(s, value, now_us); break;
        case com_notify_modemstate:  // a poll of the modem lines
            s.reported_carrier = -1;
            rfc2217_report_carrier(s);
            break;
        case com_set_modemstate_mask:
            s.modemstate_mask = value;
            reply(s, command, value);
            s.reported_carrier = -1;
            rfc2217_report_carrier(s);
            break;
        case com_purge_data:
            if (value == purge_receive || value == purge_both) {
                // The carrier wait purges on every pass: only a purge that drops something is news.
                if (sim_dte_readable() > 0) sim_log(now_us, "purge drops %d bytes", sim_dte_readable());
                sim_dte_purge();
            }
            reply(s, command, value);
            break;
        case com_notify_linestate: reply(s, command, 0x60); break;  // line state: transmitter empty
        case com_set_linestate_mask: reply(s, command, value); break;
        default: break;  // flow control suspend and resume: nothing to hold back
    }
}

// Dropped unread: no COM-PORT-OPTION command is that long.
void take_overlong(void* context, uint8_t option) {
    sim_log(((taking*)context)->now_us, "subnegotiation of option %u longer than %d bytes: dropped", option,
            (int)telnet_sub_capacity);
}

void take_data(void* context, uint8_t byte) {
    rfc2217_session& s = *((taking*)context)->session;
    int64_t now_us = ((taking*)context)->now_us;
    if (!telnet_data_byte(&s.after_cr, byte, s.options.theirs[option_binary] == telnet_on)) return;
    sim_log_bytes(now_us, "dte", &byte, 1);
    sim_dte_write_us(byte, now_us);
}

}  // namespace

void rfc2217_start(rfc2217_session& s, int64_t now_us) {
    telnet_options_start(s.options, we_may, they_may, 0);
    telnet_parser_start(s.parser);
    s.after_cr = 0;
    s.com_port = 0;
    s.modemstate_mask = 0xFF;
    s.reported_carrier = -1;
    if (s.bits_per_second == 0) s.bits_per_second = 2400;
    s.out.clear();
    s.holding = 1;
    s.hold_until_us = now_us + rfc2217_answer_wait_us;
    const uint8_t requests[][2] = {{telnet_will, option_binary},
                                   {telnet_do, option_binary},
                                   {telnet_will, option_sga},
                                   {telnet_do, option_sga},
                                   {telnet_do, option_com_port}};
    for (const auto& r : requests) {
        put_option(s, r[0], r[1]);
        telnet_ask(s.options, r[0], r[1]);
    }
}

void rfc2217_take(rfc2217_session& s, const uint8_t* bytes, size_t count, int64_t now_us) {
    taking context = {&s, now_us};
    const telnet_events events = {&context, take_data, take_option, take_com_port, take_overlong, nullptr};
    telnet_feed(s.parser, events, bytes, count);
}

void rfc2217_data(rfc2217_session& s, uint8_t byte) {
    uint8_t coded[2];
    s.out.append((const char*)coded, telnet_encode(&byte, 1, s.options.ours[option_binary] != telnet_on, coded));
}

int rfc2217_holds_world(rfc2217_session& s, int64_t now_us) {
    if (!s.holding) return 0;
    if (s.options.ours[option_binary] == telnet_asked || s.options.theirs[option_com_port] == telnet_asked) {
        if (now_us - s.hold_until_us < 0) return 1;
        sim_log(now_us, "BINARY or COM-PORT-OPTION left unanswered: the world goes to the client now");
    }
    s.holding = 0;
    rfc2217_report_carrier(s);
    return 0;
}

void rfc2217_report_carrier(rfc2217_session& s) {
    // A new client's first report waits for the end of the hold, and then
    // goes ahead of the data.
    if (!s.com_port || s.holding) return;
    int carrier = sim_carrier() != 0;
    if (carrier == s.reported_carrier) return;
    uint8_t state = modemstate_dsr_cts | (carrier ? modemstate_carrier : 0);
    if (s.reported_carrier != -1) state |= modemstate_carrier_delta;
    s.reported_carrier = carrier;
    state &= s.modemstate_mask;
    put_com_port(s, com_server_offset + com_notify_modemstate, &state, 1);
}
