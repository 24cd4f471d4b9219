#include "line/console_host.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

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
    const char dev[] = "/dev/";
    if (std::strncmp(path, dev, sizeof dev - 1) != 0) return 0;
    const char* name = path + sizeof dev - 1;
    size_t name_length = std::strlen(name);
    // Not a device: a list that cannot be read names nothing.
    int fd = open(console_list_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return 0;
    // Static, as `resolved` below: a stack array kept across these calls
    // would make the sanitized build need the C++ unwinder.
    static char list[1024];
    ssize_t got = read(fd, list, sizeof list - 1);
    close(fd);
    if (got <= 0) return 0;
    list[got] = 0;
    for (const char* p = list; *p != 0;) {
        while (*p == ' ' || *p == '\t' || *p == '\n') p++;
        const char* end = p;
        while (*end != 0 && *end != ' ' && *end != '\t' && *end != '\n') end++;
        if (end > p && (size_t)(end - p) == name_length && std::memcmp(p, name, name_length) == 0) return 1;
        p = end;
    }
    return 0;
}

}  // namespace

int is_system_console(const char* path) {
    static char resolved[PATH_MAX];
    const char* device = realpath(path, resolved) != nullptr ? resolved : path;
    return std::strcmp(device, "/dev/console") == 0 || is_virtual_console(device) || is_listed(device);
}
