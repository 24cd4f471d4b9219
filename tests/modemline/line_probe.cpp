// Exercises the modemline supervisor from inside: the modem ioctls on the
// device that hopline.ini names, and the same ioctls on a pipe, which must
// reach the kernel. Prints one line per call: its name and its result.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void report(const char* what, int result) {
    if (result < 0)
        std::printf("%s -1 %s\n", what, std::strerror(errno));
    else
        std::printf("%s %d\n", what, result);
}

int device_from_settings(char* path, size_t capacity) {
    FILE* ini = std::fopen("hopline.ini", "r");
    if (ini == nullptr) return 0;
    char text[512];
    int found = 0;
    while (std::fgets(text, sizeof text, ini) != nullptr) {
        if (std::strncmp(text, "device ", 7) != 0) continue;
        text[std::strcspn(text, "\n")] = 0;
        found = std::snprintf(path, capacity, "%s", text + 7) < (int)capacity;
    }
    std::fclose(ini);
    return found;
}

}  // namespace

int main() {
    char path[256];
    if (!device_from_settings(path, sizeof path)) return 3;
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 4;

    int bits = TIOCM_DTR | TIOCM_RTS;
    report("tiocmset", ioctl(fd, TIOCMSET, &bits));
    bits = 0;
    int result = ioctl(fd, TIOCMGET, &bits);
    report("tiocmget-dtr-rts", result < 0 ? result : bits & (TIOCM_DTR | TIOCM_RTS));
    bits = TIOCM_RTS;
    report("tiocmbic", ioctl(fd, TIOCMBIC, &bits));
    result = ioctl(fd, TIOCMGET, &bits);
    report("tiocmget-dtr-rts", result < 0 ? result : bits & (TIOCM_DTR | TIOCM_RTS));
    report("tcsendbreak", tcsendbreak(fd, 0));
    report("tcdrain", tcdrain(fd));
    report("tcsbrkp", ioctl(fd, TCSBRKP, 3));

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return 5;
    report("pipe-tiocmget", ioctl(pipe_ends[0], TIOCMGET, &bits));
    report("pipe-tiocsbrk", ioctl(pipe_ends[0], TIOCSBRK));
    close(fd);
    return 0;
}
