#include "term/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "term/drawing.h"

namespace {

struct keyboard_block {
    int raw;  // the mode below is to come back
    termios before;
    int ended;
};

keyboard_block keys = {0, {}, 0};

void restore_at_exit() { keyboard_restore(); }

// Every signal whose default ends the program, other than the run's own
// (SIGINT, SIGTERM, SIGHUP: the session ends by itself on those), ends it
// with the mode given back: a stray SIGUSR1 must not leave the shell raw.
const int fatal_signals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGTRAP, SIGSYS, SIGUSR1,
                             SIGUSR2, SIGALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGIO,   SIGPWR, SIGSTKFLT};

void on_fatal_signal(int number) {
    keyboard_restore();
    signal(number, SIG_DFL);
    raise(number);
}

}  // namespace

int keyboard_is_terminal() { return isatty(0); }

void keyboard_begin() {
    if (!isatty(0) || tcgetattr(0, &keys.before) != 0) return;
    termios raw = keys.before;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    std::atexit(restore_at_exit);
    for (int number : fatal_signals) signal(number, on_fatal_signal);
    if (tcsetattr(0, TCSANOW, &raw) == 0) keys.raw = 1;
}

void keyboard_restore() {
    drawing_give_back_now();
    if (!keys.raw) return;
    keys.raw = 0;
    tcsetattr(0, TCSAFLUSH, &keys.before);
}

int keyboard_read(unsigned char* bytes, size_t capacity) {
    if (keys.ended) return -1;
    pollfd look = {0, POLLIN, 0};
    if (poll(&look, 1, 0) <= 0) return 0;
    ssize_t n = read(0, bytes, capacity);
    if (n > 0) return (int)n;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    keys.ended = 1;
    return -1;
}
