// The port on this host: a serial device by its path, or a port served over
// the network when the device is written rfc2217://host:port.
#include <cstdio>
#include <cstring>

#include "line/console_host.h"
#include "line/port.h"
#include "line/port_tty.h"
#include "support/settings.h"

char port_failure_text[256];

namespace {

int networked = 0;
const char net_scheme[] = "rfc2217://";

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
    networked = std::strncmp(path, net_scheme, sizeof net_scheme - 1) == 0;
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

void port_set_speed(int speed_index) { networked ? net_set_speed(speed_index) : tty_set_speed(speed_index); }
void port_dtr(int on) { networked ? net_dtr(on) : tty_dtr(on); }
int port_carrier() { return networked ? net_carrier() : tty_carrier(); }
int port_lost() { return networked ? net_lost() : tty_lost(); }
int port_rx_ready() { return networked ? net_rx_ready() : tty_rx_ready(); }
int port_read() { return networked ? net_read() : tty_read(); }
void port_write(uint8_t byte) { networked ? net_write(byte) : tty_write(byte); }
void port_purge() { networked ? net_purge() : tty_purge(); }
void port_break(int on) { networked ? net_break(on) : tty_break(on); }
void port_close() { networked ? net_close() : tty_close(); }
void port_idle(int32_t deadline_ms) { networked ? net_idle(deadline_ms) : tty_idle(deadline_ms); }
const char* port_failure() { return port_failure_text; }
