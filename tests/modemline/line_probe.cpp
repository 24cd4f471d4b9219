// Exercises the modemline supervisor from inside: the modem ioctls on the
// device that hopline.ini names, and the same ioctls on a pipe, which must
// reach the kernel. Prints one line per call: its name and its result.
// With the argument "miwait", the waits for a modem line to change
// instead: one on the ring line that a timer's signal ends, one on the
// carrier while a dial connects.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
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

void on_alarm(int) {}

int modem_line_waits(int fd) {
    // No SA_RESTART: the signal ends the wait.
    struct sigaction action = {};
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, nullptr);
    itimerval in_a_while = {{0, 0}, {0, 200 * 1000}};
    setitimer(ITIMER_REAL, &in_a_while, nullptr);
    report("miwait-ring", ioctl(fd, TIOCMIWAIT, TIOCM_RNG));
    itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, nullptr);

    // Raw, or the line would echo the modem's answer back into the dial.
    termios raw;
    if (tcgetattr(fd, &raw) != 0) return 6;
    cfmakeraw(&raw);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return 6;
    int dtr = TIOCM_DTR;  // the modem takes commands only with DTR up
    if (ioctl(fd, TIOCMBIS, &dtr) != 0) return 6;
    const char dial[] = "ATDT5551234\r";
    if (write(fd, dial, sizeof dial - 1) != (ssize_t)sizeof dial - 1) return 6;
    report("miwait-carrier", ioctl(fd, TIOCMIWAIT, TIOCM_CD));
    int bits = 0;
    int result = ioctl(fd, TIOCMGET, &bits);
    report("carrier", result < 0 ? result : (bits & TIOCM_CAR) != 0);

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return 5;
    report("pipe-miwait", ioctl(pipe_ends[0], TIOCMIWAIT, TIOCM_CD));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    char path[256];
    if (!device_from_settings(path, sizeof path)) return 3;
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 4;
    if (argc > 1 && std::strcmp(argv[1], "miwait") == 0) return modem_line_waits(fd);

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
