// The Telnet layer: the bytes, the COM-PORT-OPTION commands of RFC 2217
// that the network serial port speaks, one reader of the stream and one
// table of options, shared by the client, the simulator and the gateway.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint8_t {
    telnet_se = 240,
    telnet_sb = 250,
    telnet_will = 251,
    telnet_wont = 252,
    telnet_do = 253,
    telnet_dont = 254,
    telnet_iac = 255,
};

enum : uint8_t {
    option_binary = 0,
    option_echo = 1,
    option_sga = 3,
    option_com_port = 44,
};

// Client to server; the server answers with the same code + 100.
enum : uint8_t {
    com_set_baudrate = 1,
    com_set_datasize = 2,
    com_set_parity = 3,
    com_set_stopsize = 4,
    com_set_control = 5,
    com_notify_linestate = 6,
    com_notify_modemstate = 7,
    com_set_linestate_mask = 10,
    com_set_modemstate_mask = 11,
    com_purge_data = 12,
    com_server_offset = 100,
};

enum : uint8_t {
    control_break_on = 5,
    control_break_off = 6,
    control_dtr_on = 8,
    control_dtr_off = 9,
    parity_none = 1,
    purge_receive = 1,
    purge_both = 3,
    modemstate_carrier = 0x80,
    modemstate_carrier_delta = 0x08,
};

// The Telnet stream, read a byte at a time whatever the pieces it comes
// in: data, option verbs, other commands and subnegotiations go to the
// reader's events. A subnegotiation is held in a fixed buffer; one longer
// than that (a doubled IAC counting as one byte) is dropped whole, so a
// peer cannot make the reader hold more than the buffer.
enum { telnet_sub_capacity = 64 };

struct telnet_parser {
    uint8_t mode;
    uint8_t verb;
    uint8_t overlong;  // the subnegotiation being read passed the bound
    int sub_length;
    uint8_t sub[telnet_sub_capacity];  // the option first, then its bytes
};

struct telnet_events {
    void* context;
    void (*data)(void* context, uint8_t byte);
    void (*option)(void* context, uint8_t verb, uint8_t option);  // WILL, WONT, DO, DONT
    void (*subnegotiation)(void* context, const uint8_t* sub, int length);
    // May be null: an overlong subnegotiation (told once, when it passes
    // the bound), and the other commands (NOP, GA, AYT, ...).
    void (*overlong)(void* context, uint8_t option);
    void (*command)(void* context, uint8_t command);
};

void telnet_parser_start(telnet_parser& p);
void telnet_feed(telnet_parser& p, const telnet_events& events, const uint8_t* bytes, size_t count);

// Each option's state on both sides: ours (WILL/WONT) and theirs (DO/DONT).
enum : uint8_t { telnet_off = 0, telnet_on = 1, telnet_asked = 2 };

// The one rule against negotiation loops: a request that would change an
// option's state is answered (agreed or refused), one that repeats the
// state as it stands, or answers our own request, is not. A peer that
// asks again after every refusal would still keep us answering, so a
// table may also stop answering about an option after a number of answers.
struct telnet_options {
    uint8_t ours[256];
    uint8_t theirs[256];
    uint8_t answers[256];             // answers sent about each option
    uint8_t most_answers;             // 0: no bound
    int (*we_may)(uint8_t option);    // whether we agree to DO it
    int (*they_may)(uint8_t option);  // whether we agree to their WILL
};

void telnet_options_start(telnet_options& t, int (*we_may)(uint8_t), int (*they_may)(uint8_t), uint8_t most_answers);
// Our own request (WILL or DO): the option is asked until the peer answers.
void telnet_ask(telnet_options& t, uint8_t verb, uint8_t option);
// Nonzero once the peer's requests about the option are let be.
int telnet_let_be(const telnet_options& t, uint8_t option);
// The answer to the peer's WILL, WONT, DO or DONT, with the table brought
// up to date; 0 when none is due.
uint8_t telnet_answer(telnet_options& t, uint8_t verb, uint8_t option);

// The writers, shared by every side: each writes into `out` and returns
// the count written.
// Data as the stream carries it: IAC doubled, and a CR sent as CR NUL
// while `cr_nul` (the stream is not binary). `out` holds 2 * count.
size_t telnet_encode(const uint8_t* data, size_t count, int cr_nul, uint8_t* out);
// IAC, the verb, the option: telnet_option_size bytes.
enum { telnet_option_size = 3 };
size_t telnet_option_frame(uint8_t verb, uint8_t option, uint8_t* out);
// IAC SB, the option, the value with IAC doubled, IAC SE: at most
// telnet_sub_frame_size(length) bytes.
constexpr size_t telnet_sub_frame_size(size_t length) { return 5 + 2 * length; }
size_t telnet_sub_frame(uint8_t option, const uint8_t* value, size_t length, uint8_t* out);

// The reader's side of CR NUL: a NUL right after a CR stands for nothing,
// in a stream the peer does not send binary. Nonzero when `byte` is data;
// `after_cr` is the reader's state, 0 at the start.
int telnet_data_byte(uint8_t* after_cr, uint8_t byte, int binary);
