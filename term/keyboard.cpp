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
    termios raw_mode;
    volatile sig_atomic_t resumed;
};

keyboard_block keys = {0, {}, 0, {}, 0};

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

// Stopped by the shell's job control: the terminal goes back to the mode
// it had for the shell (and its colours and cursor, below the BBS's screen),
// and comes back raw on SIGCONT. Both only call tcsetattr and write, which
// a handler may.
void on_stop(int number) {
    int saved = errno;
    drawing_pause();
    if (keys.raw) tcsetattr(0, TCSANOW, &keys.before);
    signal(number, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, number);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(number);
    // Continued: the handler is ours again.
    signal(number, on_stop);
    errno = saved;
}

void on_continue(int) {
    int saved = errno;
    if (keys.raw) {
        tcsetattr(0, TCSANOW, &keys.raw_mode);
        keys.resumed = 1;
    }
    errno = saved;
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
    keys.raw_mode = raw;
    if (tcsetattr(0, TCSANOW, &raw) == 0) keys.raw = 1;
    signal(SIGTSTP, on_stop);
    struct sigaction cont = {};
    cont.sa_handler = on_continue;
    sigemptyset(&cont.sa_mask);
    cont.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &cont, nullptr);
}

int keyboard_resumed() {
    if (!keys.resumed) return 0;
    keys.resumed = 0;
    return 1;
}

void keyboard_wait(int ms) {
    pollfd look = {0, POLLIN, 0};
    poll(&look, 1, ms);
}

void keyboard_restore() {
    drawing_give_back_now();
    if (!keys.raw) return;
    keys.raw = 0;
    tcsetattr(0, TCSAFLUSH, &keys.before);
    signal(SIGTSTP, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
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

int keyboard_fd() { return keys.ended ? -1 : 0; }
