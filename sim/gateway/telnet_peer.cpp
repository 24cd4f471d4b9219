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
    uint8_t frame[telnet_option_size];
    r.answers->append((const char*)frame, telnet_option_frame(answer, option, frame));
}

void data_byte(void* context, uint8_t byte) {
    reading& r = *(reading*)context;
    telnet_peer& p = *r.peer;
    if (telnet_data_byte(&p.after_cr, byte, p.options.theirs[option_binary] == telnet_on))
        r.data->push_back((char)byte);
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

void telnet_to_server(const telnet_peer& p, const uint8_t* bytes, size_t count, std::string& out) {
    size_t at = out.size();
    out.resize(at + 2 * count);
    size_t coded = telnet_encode(bytes, count, p.options.ours[option_binary] != telnet_on, (uint8_t*)&out[at]);
    out.resize(at + coded);
}
