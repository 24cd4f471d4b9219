// The port on this host: a serial device by its path, or a port served over
// the network when the device is written rfc2217://host:port.
#include "line/port_host.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "line/console_host.h"
#include "line/port_net.h"
#include "line/port_tty.h"

namespace {

const char net_scheme[] = "rfc2217://";

}  // namespace

void host_device_path(const port_options& options, char* path, size_t capacity) {
    if (options.device != nullptr && options.device[0] != 0) {
        std::snprintf(path, capacity, "%s", options.device);
    } else {
        // Every index but COM2's is COM1 to the PC's direct driver; here
        // each names its own device, and those below COM1 name COM1.
        std::snprintf(path, capacity, "/dev/ttyS%d", options.index < 0 ? 0 : options.index);
    }
}

port* port_open(const port_options& options, char* reason, size_t capacity, const char** note) {
    if (capacity != 0) reason[0] = 0;
    if (note != nullptr) *note = "";
    char path[PATH_MAX + 16];
    host_device_path(options, path, sizeof path);
    port* opened;
    if (std::strncmp(path, net_scheme, sizeof net_scheme - 1) == 0) {
        opened = net_open(path + sizeof net_scheme - 1, reason, capacity, note);
    } else if (is_system_console(path)) {
        // Also when it is the default: comport 1 is the console on many machines.
        if (capacity != 0 &&
            std::snprintf(reason, capacity, " (%s: the system console; name your modem with device in hopline.ini)",
                          path) < 0)
            reason[0] = 0;
        return nullptr;
    } else {
        opened = tty_open(path, options, reason, capacity);
    }
    if (opened != nullptr && options.speed_index >= 0) port_set_speed(opened, options.speed_index);
    return opened;
}
