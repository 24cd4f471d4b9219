// The server side of RFC 2217 over the simulated world: one client
// connection's Telnet and COM-PORT-OPTION state, what it takes from the
// client and what it queues for it. hopline-sim's relay and the fuzz
// server use it; its log is sim/log/sim_log.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "line/telnet.h"

// The Telnet and COM-PORT-OPTION state of one client connection.
struct rfc2217_session {
    telnet_options options;
    telnet_parser parser;
    uint8_t after_cr;  // a CR came while the client does not send binary
    int com_port;      // the client agreed to COM-PORT-OPTION
    uint8_t modemstate_mask;
    int reported_carrier;  // -1 before the first report
    int32_t bits_per_second;
    std::string out;  // for the client, already escaped
    // A new client sees the world only once it has answered our WILL
    // BINARY (bytes sent before that would be read by another rule than
    // the one they were written by: CR NUL or CR alone) and our DO
    // COM-PORT-OPTION (so that it learns the carrier before any data).
    int holding;
    int64_t hold_until_us;  // from here a client that has not answered gets the world as things stand
};

// Longest a new client's answers are waited for.
const int64_t rfc2217_answer_wait_us = 1000000;

// Clears the session and queues our own requests.
void rfc2217_start(rfc2217_session& s, int64_t now_us);
// Nonzero while the world's bytes and carrier reports wait for the client's
// answers. When the wait ends, the carrier report goes out first.
int rfc2217_holds_world(rfc2217_session& s, int64_t now_us);
// Takes bytes from the client: data for the world, commands for the port.
void rfc2217_take(rfc2217_session& s, const uint8_t* bytes, size_t count, int64_t now_us);
// One byte of the world's for the client.
void rfc2217_data(rfc2217_session& s, uint8_t byte);
// NOTIFY-MODEMSTATE when the carrier is not what the client was last told.
void rfc2217_report_carrier(rfc2217_session& s);
