// The network serial port: the RFC 2217 client, one of the two ways of the
// port on this host (line/port_host.h). Also used on its own by the
// simulator's tools and tests.
#pragma once
#include <cstddef>

#include "line/port.h"

extern const port_ops net_port_ops;

// HOST:PORT (after "rfc2217://"), or null with the reason written to
// `reason` and, when `note` is given, what the user may do (port_open).
port* net_open(const char* host_and_port, char* reason, size_t capacity, const char** note = nullptr);
