// The port on this host (port_host.cpp): the host's serial device
// (line/port_tty.h) or a port served over the network (line/port_net.h),
// picked by the device's name when the port opens.
#pragma once
#include <cstddef>

#include "line/port.h"

// The device the options name: their device, else /dev/ttyS<index> (an
// index below 0 is /dev/ttyS0).
void host_device_path(const port_options& options, char* path, size_t capacity);
