#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/terminal.h"

int platform_terminal() {
    if (!isatty(2)) return terminal_none;
    struct stat out, err;
    if (isatty(1) && fstat(1, &out) == 0 && fstat(2, &err) == 0 && out.st_rdev == err.st_rdev) return terminal_shared;
    return terminal_stderr;
}

int platform_terminal_columns() {
    winsize size;
    return ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}
