// The port on this host (port_host.cpp): the host's serial device
// (line/port_tty.h) or a port served over the network (line/port_net.h),
// picked by the device's name when the port opens.
#pragma once
#include <cstddef>
#include <cstdint>

// The device a port index names: the settings' device, else /dev/ttyS<index>
// (an index below 0 is /dev/ttyS0).
void host_device_path(int16_t index, char* path, size_t capacity);

// The reason the last open failed, for port_failure(); tty_open and
// net_open write it.
extern char port_failure_text[256];
