// Telnet toward a BBS: the gateway is the client. It agrees to BINARY and
// SUPPRESS-GO-AHEAD both ways and to the server's ECHO, refuses every other
// option, and answers only requests: a reply that confirms what already
// holds, or one that answers nothing we asked, gets no answer, so two
// peers can never keep each other talking. What reaches the caller is the
// data alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "line/telnet.h"

struct telnet_peer {
    telnet_options options;
    telnet_parser parser;
    uint8_t after_cr;  // the server sent CR in NVT text: a NUL after it is padding
};

void telnet_peer_start(telnet_peer& p);
// Bytes from the server: the data for the caller is appended to `data`, the
// answers to the server to `answers`.
void telnet_from_server(telnet_peer& p, const uint8_t* bytes, size_t count, std::string& data, std::string& answers);
// The caller's bytes, as the server must get them: 0xFF doubled, and CR
// followed by NUL unless we send binary.
void telnet_to_server(const telnet_peer& p, const uint8_t* bytes, size_t count, std::string& out);
