// The port on this host: a serial device by its path, or a port served over
// the network when the device is written rfc2217://host:port.
#include "line/port_host.h"

#include <cstdio>
#include <cstring>

#include "line/console_host.h"
#include "line/port.h"
#include "line/port_net.h"
#include "line/port_tty.h"
#include "support/settings.h"

char port_failure_text[256];

namespace {

const char net_scheme[] = "rfc2217://";

const port_ops tty_port = {tty_set_speed, tty_dtr,   tty_carrier, tty_rx_ready, tty_read, tty_write,
                           tty_purge,     tty_break, tty_close,   tty_lost,     tty_idle};

const port_ops net_port = {net_set_speed, net_dtr,   net_carrier, net_rx_ready, net_read, net_write,
                           net_purge,     net_break, net_close,   net_lost,     net_idle};

}  // namespace

void host_device_path(int16_t index, char* path, size_t capacity) {
    if (settings.device[0] != 0) {
        std::snprintf(path, capacity, "%s", settings.device);
    } else {
        // Every index but COM2's is COM1 to the PC's direct driver; here
        // each names its own device, and those below COM1 name COM1.
        std::snprintf(path, capacity, "/dev/ttyS%d", index < 0 ? 0 : index);
    }
}

int port_open(int16_t index) {
    port_failure_text[0] = 0;
    char path[value_capacity + 16];
    host_device_path(index, path, sizeof path);
    int networked = std::strncmp(path, net_scheme, sizeof net_scheme - 1) == 0;
    port_use(networked ? &net_port : &tty_port);
    if (networked) return net_open(path + sizeof net_scheme - 1);
    // Also when it is the default: comport 1 is the console on many machines.
    if (is_system_console(path)) {
        int length = std::snprintf(port_failure_text, sizeof port_failure_text,
                                   " (%s: the system console; name your modem with device in hopline.ini)", path);
        if (length < 0) port_failure_text[0] = 0;
        return 0;
    }
    return tty_open(path);
}

const char* port_failure() { return port_failure_text; }
