// The server side of RFC 2217 over the simulated world: the client's data is
// what the terminal side writes, its port commands are the terminal side's
// DTR, break and speed, and the world's carrier goes back as
// NOTIFY-MODEMSTATE. Every command is answered with its code + 100, as
// most servers do.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/telnet.h"
#include "sim/hopline_sim.h"
#include "sim/world/sim.h"

namespace {

enum : uint8_t { option_off = 0, option_on = 1, option_asked = 2 };
enum { parse_data, parse_iac, parse_verb, parse_sub, parse_sub_iac };

// The modem's other lines: it is switched on (DSR) and always ready (CTS).
const uint8_t modemstate_dsr_cts = 0x30;

int supported(uint8_t option) { return option == option_binary || option == option_sga || option == option_com_port; }

void put_option(rfc2217_session& s, uint8_t verb, uint8_t option) {
    s.out.push_back((char)telnet_iac);
    s.out.push_back((char)verb);
    s.out.push_back((char)option);
}

void put_com_port(rfc2217_session& s, uint8_t code, const uint8_t* value, size_t length) {
    s.out.push_back((char)telnet_iac);
    s.out.push_back((char)telnet_sb);
    s.out.push_back((char)option_com_port);
    s.out.push_back((char)code);
    for (size_t i = 0; i < length; i++) {
        if (value[i] == telnet_iac) s.out.push_back((char)telnet_iac);
        s.out.push_back((char)value[i]);
    }
    s.out.push_back((char)telnet_iac);
    s.out.push_back((char)telnet_se);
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

void take_option(rfc2217_session& s, uint8_t verb, uint8_t option) {
    switch (verb) {
        case telnet_do:
            if (!supported(option) || option == option_com_port) {
                // COM-PORT-OPTION is the client's to do, not the server's.
                put_option(s, telnet_wont, option);
            } else if (s.ours[option] != option_on) {
                if (s.ours[option] != option_asked) put_option(s, telnet_will, option);
                s.ours[option] = option_on;
            }
            break;
        case telnet_dont:
            if (s.ours[option] == option_on) put_option(s, telnet_wont, option);
            s.ours[option] = option_off;
            break;
        case telnet_will:
            if (!supported(option)) {
                put_option(s, telnet_dont, option);
            } else if (s.theirs[option] != option_on) {
                if (s.theirs[option] != option_asked) put_option(s, telnet_do, option);
                s.theirs[option] = option_on;
                if (option == option_com_port) com_port_agreed(s);
            }
            break;
        case telnet_wont:
            if (s.theirs[option] == option_on) put_option(s, telnet_dont, option);
            s.theirs[option] = option_off;
            if (option == option_com_port) s.com_port = 0;
            break;
    }
}

uint32_t big_endian(const std::string& sub, size_t at) {
    uint32_t value = 0;
    for (size_t i = at; i < at + 4 && i < sub.size(); i++) value = value << 8 | (uint8_t)sub[i];
    return value;
}

void set_control(rfc2217_session& s, uint8_t value, int32_t now_ms) {
    switch (value) {
        case 0: reply(s, com_set_control, 1); break;                  // flow control asked: none
        case 4: reply(s, com_set_control, control_break_off); break;  // break state asked: off
        case control_break_on:
        case control_break_off:
            sim_log(now_ms, "break %s", value == control_break_on ? "on" : "off");
            sim_dte_break(value == control_break_on, now_ms);
            reply(s, com_set_control, value);
            break;
        case 7: reply(s, com_set_control, sim_dtr() ? control_dtr_on : control_dtr_off); break;  // DTR asked
        case control_dtr_on:
        case control_dtr_off:
            sim_log(now_ms, "dtr %s", value == control_dtr_on ? "on" : "off");
            sim_dte_dtr(value == control_dtr_on, now_ms);
            reply(s, com_set_control, value);
            break;
        case 10: reply(s, com_set_control, 11); break;  // RTS asked: on
        default: reply(s, com_set_control, value); break;
    }
}

void take_com_port(rfc2217_session& s, int32_t now_ms) {
    if (s.sub.size() < 2 || (uint8_t)s.sub[0] != option_com_port) return;
    com_port_agreed(s);
    uint8_t command = (uint8_t)s.sub[1];
    uint8_t value = s.sub.size() > 2 ? (uint8_t)s.sub[2] : 0;
    switch (command) {
        case com_set_baudrate: {
            uint32_t bps = big_endian(s.sub, 2);
            if (bps != 0) {
                s.bits_per_second = (int32_t)bps;
                sim_log(now_ms, "speed %u", bps);
                sim_dte_speed((int32_t)bps, now_ms);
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
        case com_set_control: set_control(s, value, now_ms); break;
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
                if (sim_dte_readable() > 0) sim_log(now_ms, "purge drops %d bytes", sim_dte_readable());
                sim_dte_purge();
            }
            reply(s, command, value);
            break;
        case com_notify_linestate: reply(s, command, 0x60); break;  // line state: transmitter empty
        case com_set_linestate_mask: reply(s, command, value); break;
        default: break;  // flow control suspend and resume: nothing to hold back
    }
}

void take_data(rfc2217_session& s, uint8_t byte, int32_t now_ms) {
    if (s.after_cr) {
        s.after_cr = 0;
        if (byte == 0) return;
    }
    if (byte == '\r' && s.theirs[option_binary] != option_on) s.after_cr = 1;
    sim_log_bytes(now_ms, "dte", &byte, 1);
    sim_dte_write(byte, now_ms);
}

}  // namespace

void rfc2217_start(rfc2217_session& s, int32_t now_ms) {
    std::memset(s.ours, 0, sizeof s.ours);
    std::memset(s.theirs, 0, sizeof s.theirs);
    s.mode = parse_data;
    s.verb = 0;
    s.sub.clear();
    s.after_cr = 0;
    s.com_port = 0;
    s.modemstate_mask = 0xFF;
    s.reported_carrier = -1;
    if (s.bits_per_second == 0) s.bits_per_second = 2400;
    s.out.clear();
    s.holding = 1;
    s.hold_until_ms = now_ms + rfc2217_answer_wait_ms;
    put_option(s, telnet_will, option_binary);
    put_option(s, telnet_do, option_binary);
    put_option(s, telnet_will, option_sga);
    put_option(s, telnet_do, option_sga);
    put_option(s, telnet_do, option_com_port);
    s.ours[option_binary] = s.ours[option_sga] = option_asked;
    s.theirs[option_binary] = s.theirs[option_sga] = s.theirs[option_com_port] = option_asked;
}

void rfc2217_take(rfc2217_session& s, const uint8_t* bytes, size_t count, int32_t now_ms) {
    for (size_t i = 0; i < count; i++) {
        uint8_t byte = bytes[i];
        switch (s.mode) {
            case parse_data:
                if (byte == telnet_iac) {
                    s.mode = parse_iac;
                } else {
                    take_data(s, byte, now_ms);
                }
                break;
            case parse_iac:
                s.mode = parse_data;
                if (byte == telnet_iac) {
                    take_data(s, byte, now_ms);
                } else if (byte >= telnet_will) {
                    s.verb = byte;
                    s.mode = parse_verb;
                } else if (byte == telnet_sb) {
                    s.sub.clear();
                    s.mode = parse_sub;
                }
                break;
            case parse_verb:
                take_option(s, s.verb, byte);
                s.mode = parse_data;
                break;
            case parse_sub:
                if (byte == telnet_iac) {
                    s.mode = parse_sub_iac;
                } else if (s.sub.size() < 64) {
                    s.sub.push_back((char)byte);
                }
                break;
            case parse_sub_iac:
                if (byte == telnet_iac) {
                    s.sub.push_back((char)byte);
                    s.mode = parse_sub;
                } else {
                    if (byte == telnet_se) take_com_port(s, now_ms);
                    s.mode = parse_data;
                }
                break;
        }
    }
}

void rfc2217_data(rfc2217_session& s, uint8_t byte) {
    if (byte == telnet_iac) s.out.push_back((char)telnet_iac);
    s.out.push_back((char)byte);
    if (byte == '\r' && s.ours[option_binary] != option_on) s.out.push_back(0);
}

int rfc2217_holds_world(rfc2217_session& s, int32_t now_ms) {
    if (!s.holding) return 0;
    if (s.ours[option_binary] == option_asked || s.theirs[option_com_port] == option_asked) {
        if (now_ms - s.hold_until_ms < 0) return 1;
        sim_log(now_ms, "BINARY or COM-PORT-OPTION left unanswered: the world goes to the client now");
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

// The log.

namespace {

FILE* log_file = stderr;
std::string log_prefix;
int log_stamped = -1;  // not yet known

// The journal stamps every line itself: systemd says which stream is its
// own in JOURNAL_STREAM ("DEVICE:INODE"), and a log on that stream leaves
// out our time, which would be a second one.
int log_goes_to_the_journal() {
    const char* named = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    if (named == nullptr || std::sscanf(named, "%llu:%llu", &device, &inode) != 2) return 0;
    struct stat status;
    if (fstat(fileno(log_file), &status) != 0) return 0;
    return (unsigned long long)status.st_dev == device && (unsigned long long)status.st_ino == inode;
}

struct pending_bytes {
    const char* who;
    int32_t since_ms;
    std::string text;
};

pending_bytes pending = {nullptr, 0, {}};

void write_line(int32_t now_ms, const char* text) {
    if (log_stamped == -1) log_stamped = !log_goes_to_the_journal();
    if (log_stamped) std::fprintf(log_file, "%7d.%03d ", now_ms / 1000, now_ms % 1000);
    std::fprintf(log_file, "%s%s\n", log_prefix.c_str(), text);
    std::fflush(log_file);
}

// A connect command carries a password: the log keeps it to itself.
void hide_password(std::string& text) {
    size_t command = text.find("C D/");
    if (command == std::string::npos) return;
    size_t user = text.find(',', command);
    size_t password = user == std::string::npos ? user : text.find(',', user + 1);
    if (password == std::string::npos) return;
    size_t end = text.size();
    if (end >= password + 3 && text.compare(end - 2, 2, "\\r") == 0) end -= 2;
    if (end > password + 1) text.replace(password + 1, end - password - 1, "***");
}

}  // namespace

void sim_log_to(FILE* log) {
    log_file = log;
    log_stamped = -1;
}
void sim_log_prefix(const char* prefix) { log_prefix = prefix; }

void sim_log_flush() {
    if (pending.who == nullptr) return;
    hide_password(pending.text);
    std::string line = std::string(pending.who) + " \"" + pending.text + "\"";
    write_line(pending.since_ms, line.c_str());
    pending.who = nullptr;
    pending.text.clear();
}

void sim_log(int32_t now_ms, const char* format, ...) {
    sim_log_flush();
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    write_line(now_ms, text);
}

void sim_log_bytes(int32_t now_ms, const char* who, const uint8_t* bytes, size_t count) {
    // A session with a real system is the caller's own (its logins and
    // passwords among it): the log keeps only the call's line at its end.
    if (sim_private_session()) return;
    for (size_t i = 0; i < count; i++) {
        if (pending.who != nullptr && (std::strcmp(pending.who, who) != 0 || pending.text.size() > 300))
            sim_log_flush();
        if (pending.who == nullptr) {
            pending.who = who;
            pending.since_ms = now_ms;
        }
        uint8_t b = bytes[i];
        char piece[8];
        if (b == '\r') {
            std::strcpy(piece, "\\r");
        } else if (b == '\n') {
            std::strcpy(piece, "\\n");
        } else if (b == '"' || b == '\\') {
            std::snprintf(piece, sizeof piece, "\\%c", b);
        } else if (b >= 32 && b < 127) {
            std::snprintf(piece, sizeof piece, "%c", b);
        } else {
            std::snprintf(piece, sizeof piece, "\\x%02x", b);
        }
        pending.text += piece;
        // A line ends where its sender ends it: the terminal side with CR.
        if (b == '\n' || (b == '\r' && std::strcmp(who, "dte") == 0)) sim_log_flush();
    }
}
