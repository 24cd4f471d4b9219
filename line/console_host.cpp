#include "line/console_host.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

const char* console_list_path = "/sys/class/tty/console/active";

namespace {

int is_virtual_console(const char* path) {
    const char prefix[] = "/dev/tty";
    if (std::strncmp(path, prefix, sizeof prefix - 1) != 0) return 0;
    const char* digits = path + sizeof prefix - 1;
    if (*digits == 0) return 0;  // /dev/tty is the caller's own terminal, not a console
    for (const char* p = digits; *p != 0; p++)
        if (*p < '0' || *p > '9') return 0;
    return 1;
}

int is_listed(const char* path) {
    // Not a device: a list that cannot be read names nothing.
    int fd = open(console_list_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return 0;
    char list[1024];
    ssize_t got = read(fd, list, sizeof list - 1);
    close(fd);
    if (got <= 0) return 0;
    list[got] = 0;
    for (char* name = std::strtok(list, " \t\n"); name != nullptr; name = std::strtok(nullptr, " \t\n")) {
        char device[PATH_MAX];
        int length = std::snprintf(device, sizeof device, "/dev/%s", name);
        if (length > 0 && length < (int)sizeof device && std::strcmp(device, path) == 0) return 1;
    }
    return 0;
}

}  // namespace

int is_system_console(const char* path) {
    char resolved[PATH_MAX];
    const char* device = realpath(path, resolved) != nullptr ? resolved : path;
    return std::strcmp(device, "/dev/console") == 0 || is_virtual_console(device) || is_listed(device);
}
