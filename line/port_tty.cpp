// The host's serial device through termios. The line is taken with a UUCP
// lock file, TIOCEXCL and flock, set raw 8N1 with HUPCL off so that no close
// drops DTR, and left as it is at close: a call that stands stays up.
//
// A tty's carrier has no event that poll can sleep on. Where the driver
// has TIOCMIWAIT (the serial core, most USB adapters), a helper thread
// sleeps in it and makes an eventfd readable at each change, so the waits
// sleep until a byte, a change or their deadline. Where the driver refuses
// it (a pty, cp210x), the waits test the carrier every 9 ms instead. The
// helper does nothing else with the line; everything else stays on the
// main thread.
#include "line/port_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/port.h"
#include "line/port_host.h"
#include "platform/clock.h"
#include "platform/socket_wait.h"
#include "support/signals.h"

namespace {

const char lock_dir[] = "/var/lock";

struct tty_block {
    int fd;
    int gone;       // the device went away: no carrier, nothing to read
    int lookahead;  // a byte read by tty_rx_ready, -1 for none
    int locked;     // the lock file below is ours
    char lock_path[PATH_MAX];
    // Bytes read with the lookahead, handed out after it.
    unsigned char held[64];
    int held_at, held_count;
    // How long after its write a byte has surely left the wire, in clock
    // milliseconds at the line's speed: 0 on a pty, which has no wire; -1
    // before the speed is set.
    int32_t gone_after_ms;
    int no_wire;
    // The carrier as tested after the last read, while the bytes that read
    // brought are handed out and nothing else has been done on the line:
    // each of them came before that test.
    int tested_carrier, carrier_known;
};

tty_block tty = {-1, 0, -1, 0, {0}, {0}, 0, 0, -1, 0, 0, 0};

// The helper thread that waits for the carrier to change. Its fields are
// shared with it through atomic loads and stores.
struct carrier_watch {
    int event;  // made readable at each change; -1 while there is no helper
    pthread_t thread;
    int calls;       // TIOCMIWAIT calls begun
    int inside;      // nonzero from just before a call until it returns
    int ended;       // the helper has stopped waiting, for good
    int stopping;    // asked to stop
    int calls_seen;  // main thread: the calls the last idle saw inside, -1 none
};

carrier_watch watch = {-1, {}, 0, 0, 0, 0, -1};

int load(const int* field) { return __atomic_load_n(field, __ATOMIC_SEQ_CST); }
void store(int* field, int value) { __atomic_store_n(field, value, __ATOMIC_SEQ_CST); }

// A real-time signal of the program's own: sent to the helper alone, its
// handler does nothing, and without SA_RESTART it ends the helper's call.
int wake_signal() { return SIGRTMIN; }
void on_wake(int) {}

void signal_event() {
    uint64_t one = 1;
    ssize_t written = write(watch.event, &one, sizeof one);
    (void)written;  // full only after 2^64 - 1 changes unread
}

// Nonzero when changes were signalled since the last look.
int take_events() {
    uint64_t count = 0;
    return read(watch.event, &count, sizeof count) == (ssize_t)sizeof count && count != 0;
}

void* watch_carrier(void*) {
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, wake_signal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    while (!load(&watch.stopping)) {
        store(&watch.calls, load(&watch.calls) + 1);
        store(&watch.inside, 1);
        int changed = ioctl(tty.fd, TIOCMIWAIT, TIOCM_CD) == 0;
        int error = errno;
        store(&watch.inside, 0);
        if (changed) {
            signal_event();
        } else if (error != EINTR) {
            // No such wait on this driver (ENOTTY, EINVAL), or the device
            // failed: the waits test the carrier themselves from now on.
            break;
        }
    }
    store(&watch.ended, 1);
    signal_event();
    return nullptr;
}

// Started once the line is ours. Every signal is blocked in the helper but
// the wake signal, so the run's signals always reach the main thread;
// there the wake signal stays blocked. Without a helper the waits poll.
void start_watch() {
    watch = carrier_watch{-1, {}, 0, 0, 0, 0, -1};
    int event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event < 0) return;
    watch.event = event;
    struct sigaction action = {};
    action.sa_handler = on_wake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(wake_signal(), &action, nullptr);

    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    int started = pthread_create(&watch.thread, &attributes, watch_carrier, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    sigaddset(&before, wake_signal());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) {
        close(event);
        watch.event = -1;
    }
}

// A wake signal that comes just before the helper enters its call is
// spent on nothing, so it is sent again until the helper has ended.
void stop_watch() {
    if (watch.event < 0) return;
    store(&watch.stopping, 1);
    while (!load(&watch.ended)) {
        pthread_kill(watch.thread, wake_signal());
        pollfd ended = {watch.event, POLLIN, 0};
        poll(&ended, 1, 1);  // a run signal only shortens the round
        take_events();
    }
    pthread_join(watch.thread, nullptr);
    close(watch.event);
    watch.event = -1;
}

// Nonzero while the helper waits for the carrier's changes.
int watching() { return watch.event >= 0 && !load(&watch.ended); }

// A long path or reason is cut to fit the message.
void fail(const char* path, const char* reason) {
    int length = std::snprintf(port_failure_text, sizeof port_failure_text, " (%s: %s)", path, reason);
    if (length < 0) port_failure_text[0] = 0;
}

int device_lost(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

// "pts/3" under /dev becomes "pts_3": the lock name must be one file name.
// The name's whole length, also when it was cut to fit.
int lock_name_for(const char* resolved, char* name, size_t capacity) {
    const char* rest = std::strncmp(resolved, "/dev/", 5) == 0 ? resolved + 5 : std::strrchr(resolved, '/');
    if (rest == nullptr) rest = resolved;
    if (*rest == '/') rest++;
    int length = std::snprintf(name, capacity, "%s", rest);
    for (char* p = name; *p != 0; p++)
        if (*p == '/') *p = '_';
    return length;
}

// The PID a lock file holds: 0 when it holds none that can be read.
long lock_owner(const char* lock_path) {
    int fd = open(lock_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;  // gone meanwhile
    char text[32];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    char* end;
    long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0 || pid > INT_MAX) return 0;
    return pid;
}

// Writes our PID to a private file and links it into place, so the lock
// file is never seen half written. Returns 1 when the lock is ours.
int take_lock(const char* path, const char* resolved) {
    // No path-sized buffers on the stack: a frame of several pages has
    // every page touched as it is entered, and they stay for the run. The
    // name goes straight into place; the reasons, static, only on failure.
    int prefix = std::snprintf(tty.lock_path, sizeof tty.lock_path, "%s/LCK..", lock_dir);
    int name_length = lock_name_for(resolved, tty.lock_path + prefix, sizeof tty.lock_path - (size_t)prefix);
    int length = name_length < 0 ? -1 : prefix + name_length;
    if (length < 0 || (size_t)length >= sizeof tty.lock_path) {
        fail(path, "device name too long for a lock file");
        return 0;
    }

    char temp_path[sizeof lock_dir + 16];
    std::snprintf(temp_path, sizeof temp_path, "%s/LTMP.XXXXXX", lock_dir);
    int fd = mkstemp(temp_path);
    if (fd < 0) {
        static char reason[PATH_MAX + 64];
        std::snprintf(reason, sizeof reason, "cannot lock: %s: %s", lock_dir, std::strerror(errno));
        fail(path, reason);
        return 0;
    }
    char text[16];
    int text_length = std::snprintf(text, sizeof text, "%10d\n", (int)getpid());
    int written = fchmod(fd, 0644) == 0 && write(fd, text, (size_t)text_length) == text_length;
    written = close(fd) == 0 && written;
    if (!written) {
        unlink(temp_path);
        fail(path, "cannot lock: writing the lock file failed");
        return 0;
    }

    // A stale lock is broken and the link tried again; a few rounds are
    // enough unless another process keeps taking it.
    for (int round = 0; round < 3; round++) {
        if (link(temp_path, tty.lock_path) == 0) {
            unlink(temp_path);
            tty.locked = 1;
            return 1;
        }
        if (errno != EEXIST) {
            static char reason[PATH_MAX + 64];
            std::snprintf(reason, sizeof reason, "cannot lock: %s: %s", tty.lock_path, std::strerror(errno));
            unlink(temp_path);
            fail(path, reason);
            return 0;
        }
        long pid = lock_owner(tty.lock_path);
        if (pid < 0) continue;
        if (pid == 0) {
            // Perhaps being written by a tool that does not link into place;
            // leave it to its owner or to the user.
            static char reason[PATH_MAX + 64];
            std::snprintf(reason, sizeof reason, "locked, unreadable lock file %s", tty.lock_path);
            unlink(temp_path);
            fail(path, reason);
            return 0;
        }
        if (pid != (long)getpid() && !(kill((pid_t)pid, 0) != 0 && errno == ESRCH)) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "locked by process %ld", pid);
            unlink(temp_path);
            fail(path, reason);
            return 0;
        }
        unlink(tty.lock_path);  // its process is gone
    }
    unlink(temp_path);
    fail(path, "locked, the lock file keeps coming back");
    return 0;
}

// Removes the lock file only while it still names us.
void release_lock() {
    if (!tty.locked) return;
    if (lock_owner(tty.lock_path) == (long)getpid()) unlink(tty.lock_path);
    tty.locked = 0;
}

int modem_bits(int* bits) {
    if (tty.gone) return 0;
    if (ioctl(tty.fd, TIOCMGET, bits) == 0) return 1;
    if (device_lost(errno)) tty.gone = 1;
    return 0;
}

void modem_ioctl(unsigned long request, int value) {
    if (tty.gone) return;
    if (ioctl(tty.fd, request, &value) != 0 && device_lost(errno)) tty.gone = 1;
}

void plain_ioctl(unsigned long request) {
    if (tty.gone) return;
    if (ioctl(tty.fd, request) != 0 && device_lost(errno)) tty.gone = 1;
}

int open_failed(const char* path, const char* reason) {
    fail(path, reason);
    if (tty.fd >= 0) close(tty.fd);
    tty.fd = -1;
    release_lock();
    return 0;
}

const speed_t speed_codes[6] = {B300, B1200, B2400, B9600, B19200, B38400};

// The longest stretch between two carrier tests, less the time a pass takes.
const int32_t carrier_test_ms = 9;
// The longest a change the driver's wait missed goes unseen.
const int32_t missed_change_ms = 1000;

}  // namespace

int tty_take_over = 0;

int tty_open(const char* path) {
    tty.fd = -1;
    tty.gone = 0;
    tty.lookahead = -1;
    tty.locked = 0;
    tty.held_at = tty.held_count = 0;
    tty.gone_after_ms = -1;
    tty.carrier_known = 0;

    static char resolved[PATH_MAX];  // not on the stack, as in take_lock
    if (realpath(path, resolved) == nullptr) return open_failed(path, std::strerror(errno));
    if (!take_lock(path, resolved)) return 0;

    tty.fd = open(resolved, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty.fd < 0) return open_failed(path, std::strerror(errno));

    // Also catches a user of the device that ignores lock files.
    if (flock(tty.fd, LOCK_EX | LOCK_NB) != 0) {
        return open_failed(path, errno == EWOULDBLOCK ? "locked by another process" : std::strerror(errno));
    }
    // A pty, a pipe or a file has no modem control lines and cannot carry a
    // call; ask before touching the device's settings.
    int bits;
    if (ioctl(tty.fd, TIOCMGET, &bits) != 0) {
        if (errno == ENOTTY || errno == EINVAL) return open_failed(path, "not a serial line with modem control");
        return open_failed(path, std::strerror(errno));
    }
    if (ioctl(tty.fd, TIOCEXCL) != 0) return open_failed(path, std::strerror(errno));
    // A pty's slave (Unix 98 or BSD) hands a byte over as it is written.
    struct stat device;
    unsigned int major_number = fstat(tty.fd, &device) == 0 ? major(device.st_rdev) : 0;
    tty.no_wire = (major_number >= 136 && major_number <= 143) || major_number == 3;

    termios line;
    if (tcgetattr(tty.fd, &line) != 0) return open_failed(path, std::strerror(errno));
    cfmakeraw(&line);
    line.c_cflag &= ~(tcflag_t)(HUPCL | CSTOPB | PARENB | CRTSCTS | CSIZE);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    if (tty_take_over) line.c_cflag &= ~(tcflag_t)CLOCAL;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    if (tcsetattr(tty.fd, TCSANOW, &line) != 0) return open_failed(path, std::strerror(errno));
    // Raised whatever an earlier user of the line left, as the direct UART
    // mode does.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(tty.fd, TIOCMBIS, &lines) != 0) return open_failed(path, std::strerror(errno));
    start_watch();
    return 1;
}

void tty_set_speed(int speed_index) {
    tty.carrier_known = 0;
    if (tty.gone) return;
    termios line;
    if (tcgetattr(tty.fd, &line) != 0) {
        if (device_lost(errno)) tty.gone = 1;
        return;
    }
    cfsetispeed(&line, speed_codes[speed_index]);
    cfsetospeed(&line, speed_codes[speed_index]);
    if (tcsetattr(tty.fd, TCSANOW, &line) != 0 && device_lost(errno)) tty.gone = 1;
    // Ten bits a byte (start, eight data, stop), 4.17 ms at 2400 bps; and a
    // millisecond more, for the part of one the clock's reading leaves out.
    int32_t bits_ms = (10 * 1000 + speed_bps[speed_index] - 1) / speed_bps[speed_index];
    tty.gone_after_ms = tty.no_wire ? 0 : bits_ms + 1;
}

void tty_dtr(int on) {
    tty.carrier_known = 0;
    modem_ioctl(on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR);
}

int tty_carrier() {
    // An answer read in one piece costs one test, not one a byte.
    if (tty.carrier_known) return tty.tested_carrier;
    int bits;
    tty.tested_carrier = modem_bits(&bits) && (bits & TIOCM_CAR) != 0;
    tty.carrier_known = tty.held_at < tty.held_count;
    return tty.tested_carrier;
}

int tty_lost() { return tty.gone; }

int tty_rx_ready() {
    if (tty.lookahead >= 0) return 1;
    if (tty.held_at < tty.held_count) {
        tty.lookahead = tty.held[tty.held_at++];
        return 1;
    }
    if (tty.gone) return 0;
    // What has come in one read: an answer in one piece costs one call.
    tty.carrier_known = 0;
    ssize_t n = read(tty.fd, tty.held, sizeof tty.held);
    if (n >= 1) {
        tty.lookahead = tty.held[0];
        tty.held_at = 1;
        tty.held_count = (int)n;
        return 1;
    }
    // End of file on a tty is a hang-up: the device is no longer there.
    if (n == 0 || device_lost(errno)) tty.gone = 1;
    return 0;
}

int tty_read() {
    while (!tty_rx_ready()) {
        if (tty.gone) return -1;  // nothing will come; guarded callers never get here
        pollfd wait = {tty.fd, POLLIN, 0};
        poll(&wait, 1, 10);
    }
    int byte = tty.lookahead;
    tty.lookahead = -1;
    return byte;
}

void tty_write(uint8_t byte) {
    tty.carrier_known = 0;
    while (!tty.gone) {
        ssize_t n = write(tty.fd, &byte, 1);
        if (n == 1) break;
        if (n < 0 && device_lost(errno)) {
            tty.gone = 1;
            return;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        // Output held up: wait for room, but let a signal end the run (a
        // hang-up makes the next write fail).
        if (platform_wait_socket(tty.fd, 1, platform_clock_ms() + 10) < 0 && waits_cut_short()) return;
    }
    if (tty.gone) return;
    // Back once the byte has left the line, as a FOSSIL driver's wait for
    // its output: slept out from its time on the wire at the line's speed
    // rather than asking the driver after every byte (whose drain sleeps in
    // steps of a kernel tick). Before the speed is set the driver is asked.
    if (tty.gone_after_ms < 0) {
        if (tcdrain(tty.fd) != 0 && device_lost(errno)) tty.gone = 1;
    } else if (tty.gone_after_ms > 0) {
        platform_sleep_until(platform_clock_ms() + tty.gone_after_ms);
    }
}

void tty_purge() {
    tty.lookahead = -1;
    tty.held_at = tty.held_count = tty.carrier_known = 0;
    if (tty.gone) return;
    if (tcflush(tty.fd, TCIFLUSH) != 0 && device_lost(errno)) tty.gone = 1;
}

void tty_break(int on) {
    tty.carrier_known = 0;
    plain_ioctl(on ? TIOCSBRK : TIOCCBRK);
}

void tty_close() {
    stop_watch();
    // Neither DTR nor the line settings are touched: HUPCL is off, so the
    // call stays up for whatever runs next.
    if (tty.fd >= 0) close(tty.fd);
    tty.fd = -1;
    release_lock();
}

void tty_idle(int32_t deadline_ms) {
    tty.carrier_known = 0;
    if (tty.lookahead >= 0) return;
    int32_t left = deadline_ms - platform_clock_ms();
    if (left <= 0) return;
    if (tty.gone) {
        platform_sleep_until(deadline_ms);
        return;
    }
    // Polling, the callers test the carrier on every pass: waking every
    // 9 ms lets them see it change within 10. The wait ends on the clock's
    // own deadline, not whole milliseconds later.
    int32_t wake = platform_clock_ms() + carrier_test_ms;
    if (wake - deadline_ms > 0) wake = deadline_ms;
    if (watching()) {
        // A change signalled since the caller's last test may not have been
        // seen by it.
        if (take_events()) return;
        // A change between the caller's test and the helper's entry into
        // its call would wake nobody; once the helper has been seen inside
        // the same call a wait earlier, it was inside before this test. But
        // inside is set just before the call, and the driver counts changes
        // from its own look at the lines: one in between is missed, so even
        // then the caller looks again every second.
        int calls = load(&watch.calls);
        int inside = load(&watch.inside);
        if (inside && calls == watch.calls_seen) {
            int32_t second = platform_clock_ms() + missed_change_ms;
            wake = second - deadline_ms < 0 ? second : deadline_ms;
        }
        watch.calls_seen = inside ? calls : -1;
        int ready = platform_wait_socket_or_event(tty.fd, watch.event, wake);
        if (ready == 2) take_events();
        if (ready != 1) return;
    } else if (platform_wait_socket(tty.fd, 0, wake) != 1) {
        return;
    }
    // Gone: back to the caller at once, whose carrier test ends its wait
    // (sleeping out the deadline here would let a wait outlast its device).
    pollfd look = {tty.fd, POLLIN, 0};
    if (poll(&look, 1, 0) > 0 && (look.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(look.revents & POLLIN))
        tty.gone = 1;
}
