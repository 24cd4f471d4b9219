// The host's serial device (termios), one of the two ways of the port on
// this host (line/port_host.h).
#pragma once
#include <cstddef>

#include "line/port.h"

extern const port_ops tty_port_ops;

// The device at `path`, or null with the reason written to `reason`.
port* tty_open(const char* path, const port_options& options, char* reason, size_t capacity);
