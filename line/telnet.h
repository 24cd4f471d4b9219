// The Telnet bytes and the COM-PORT-OPTION commands of RFC 2217 that the
// network serial port speaks, shared by the client and the simulator's
// server so both sides use the same numbers.
#pragma once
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
