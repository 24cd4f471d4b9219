// hopline-sim: a simulated world served to one client at a time, over
// RFC 2217 (the client is the terminal side of a serial port) or over plain
// TCP (the connection is the call a modem emulator made).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "line/telnet.h"
#include "sim/sim_log.h"

// The Telnet and COM-PORT-OPTION state of one client connection.
struct rfc2217_session {
    telnet_options options;
    telnet_parser parser;
    int after_cr;  // a CR came while the client does not send binary
    int com_port;  // the client agreed to COM-PORT-OPTION
    uint8_t modemstate_mask;
    int reported_carrier;  // -1 before the first report
    int32_t bits_per_second;
    std::string out;  // for the client, already escaped
    // A new client sees the world only once it has answered our WILL
    // BINARY (bytes sent before that would be read by another rule than
    // the one they were written by: CR NUL or CR alone) and our DO
    // COM-PORT-OPTION (so that it learns the carrier before any data).
    int holding;
    int32_t hold_until_ms;  // from here a client that has not answered gets the world as things stand
};

// Longest a new client's answers are waited for.
const int32_t rfc2217_answer_wait_ms = 1000;

// Clears the session and queues our own requests.
void rfc2217_start(rfc2217_session& s, int32_t now_ms);
// Nonzero while the world's bytes and carrier reports wait for the client's
// answers. When the wait ends, the carrier report goes out first.
int rfc2217_holds_world(rfc2217_session& s, int32_t now_ms);
// Takes bytes from the client: data for the world, commands for the port.
void rfc2217_take(rfc2217_session& s, const uint8_t* bytes, size_t count, int32_t now_ms);
// One byte of the world's for the client.
void rfc2217_data(rfc2217_session& s, uint8_t byte);
// NOTIFY-MODEMSTATE when the carrier is not what the client was last told.
void rfc2217_report_carrier(rfc2217_session& s);
