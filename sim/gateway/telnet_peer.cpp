// The client side of Telnet option negotiation, and the data in between.
#include "sim/gateway/telnet_peer.h"

#include <cstring>

#include "line/telnet.h"

namespace {

enum { parse_data, parse_iac, parse_verb, parse_sub, parse_sub_iac };

int we_do(uint8_t option) { return option == option_binary || option == option_sga; }
int they_may(uint8_t option) { return option == option_binary || option == option_sga || option == option_echo; }

void put(std::string& out, uint8_t verb, uint8_t option) {
    out.push_back((char)telnet_iac);
    out.push_back((char)verb);
    out.push_back((char)option);
}

void negotiate(telnet_peer& p, uint8_t verb, uint8_t option, std::string& answers) {
    switch (verb) {
        case telnet_do:
            if (!we_do(option)) {
                put(answers, telnet_wont, option);
            } else if (!p.ours[option]) {
                p.ours[option] = 1;
                put(answers, telnet_will, option);
            }
            break;
        case telnet_dont:
            if (p.ours[option]) {
                p.ours[option] = 0;
                put(answers, telnet_wont, option);
            }
            break;
        case telnet_will:
            if (!they_may(option)) {
                put(answers, telnet_dont, option);
            } else if (!p.theirs[option]) {
                p.theirs[option] = 1;
                put(answers, telnet_do, option);
            }
            break;
        case telnet_wont:
            if (p.theirs[option]) {
                p.theirs[option] = 0;
                put(answers, telnet_dont, option);
            }
            break;
    }
}

void data_byte(telnet_peer& p, uint8_t byte, std::string& data) {
    int padding = p.after_cr && byte == 0;
    p.after_cr = byte == '\r' && !p.theirs[option_binary];
    if (!padding) data.push_back((char)byte);
}

}  // namespace

void telnet_peer_start(telnet_peer& p) { std::memset(&p, 0, sizeof p); }

void telnet_from_server(telnet_peer& p, const uint8_t* bytes, size_t count, std::string& data, std::string& answers) {
    for (size_t i = 0; i < count; i++) {
        uint8_t byte = bytes[i];
        switch (p.mode) {
            case parse_data:
                if (byte == telnet_iac) {
                    p.mode = parse_iac;
                } else {
                    data_byte(p, byte, data);
                }
                break;
            case parse_iac:
                p.mode = parse_data;
                if (byte == telnet_iac) {
                    data_byte(p, byte, data);
                } else if (byte >= telnet_will) {
                    p.verb = byte;
                    p.mode = parse_verb;
                } else if (byte == telnet_sb) {
                    p.mode = parse_sub;
                }
                // Any other command (NOP, GA, AYT...) carries nothing for the caller.
                break;
            case parse_verb:
                negotiate(p, p.verb, byte, answers);
                p.mode = parse_data;
                break;
            case parse_sub:
                // Subnegotiations are only for options we refused: skipped whole.
                if (byte == telnet_iac) p.mode = parse_sub_iac;
                break;
            case parse_sub_iac: p.mode = byte == telnet_se ? parse_data : parse_sub; break;
        }
    }
}

void telnet_to_server(const telnet_peer& p, uint8_t byte, std::string& out) {
    out.push_back((char)byte);
    if (byte == telnet_iac) out.push_back((char)telnet_iac);
    if (byte == '\r' && !p.ours[option_binary]) out.push_back(0);
}
