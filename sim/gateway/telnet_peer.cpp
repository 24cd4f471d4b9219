// The client side of Telnet option negotiation, and the data in between.
#include "sim/gateway/telnet_peer.h"

#include <cstring>

namespace {

int we_do(uint8_t option) { return option == option_binary || option == option_sga; }
int they_may(uint8_t option) { return option == option_binary || option == option_sga || option == option_echo; }

// Where one piece from the server goes.
struct reading {
    telnet_peer* peer;
    std::string* data;
    std::string* answers;
};

void negotiate(void* context, uint8_t verb, uint8_t option) {
    reading& r = *(reading*)context;
    uint8_t answer = telnet_answer(r.peer->options, verb, option);
    if (answer == 0) return;
    r.answers->push_back((char)telnet_iac);
    r.answers->push_back((char)answer);
    r.answers->push_back((char)option);
}

void data_byte(void* context, uint8_t byte) {
    reading& r = *(reading*)context;
    telnet_peer& p = *r.peer;
    int padding = p.after_cr && byte == 0;
    p.after_cr = byte == '\r' && p.options.theirs[option_binary] != telnet_on;
    if (!padding) r.data->push_back((char)byte);
}

// Subnegotiations are only for options we refused: skipped whole.
void skip_subnegotiation(void*, const uint8_t*, int) {}

}  // namespace

void telnet_peer_start(telnet_peer& p) {
    std::memset(&p, 0, sizeof p);
    telnet_options_start(p.options, we_do, they_may, 0);
    telnet_parser_start(p.parser);
}

// Any other command (NOP, GA, AYT...) carries nothing for the caller.
void telnet_from_server(telnet_peer& p, const uint8_t* bytes, size_t count, std::string& data, std::string& answers) {
    reading context = {&p, &data, &answers};
    const telnet_events events = {&context, data_byte, negotiate, skip_subnegotiation, nullptr, nullptr};
    telnet_feed(p.parser, events, bytes, count);
}

void telnet_to_server(const telnet_peer& p, uint8_t byte, std::string& out) {
    out.push_back((char)byte);
    if (byte == telnet_iac) out.push_back((char)telnet_iac);
    if (byte == '\r' && p.options.ours[option_binary] != telnet_on) out.push_back(0);
}
