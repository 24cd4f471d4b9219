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
#include "platform/clock.h"
#include "platform/socket_wait.h"
#include "support/signals.h"

namespace {

const char lock_dir[] = "/var/lock";

struct tty_block {
    port base;
    int fd;
    int gone;    // the device went away: no carrier, nothing to read
    int locked;  // the lock file below is ours
    char lock_path[PATH_MAX];
    // Bytes read from the device, not yet taken.
    unsigned char held[256];
    int held_at, held_count;
    // The line's speed, 0 before it is set; a pty has no wire.
    int32_t bps;
    int no_wire;
    // The carrier as tested after the last read, while the bytes that read
    // brought are handed out and nothing else has been done on the line:
    // each of them came before that test.
    int tested_carrier, carrier_known;
    // With the helper inside its call, a test holds until the helper signals
    // a change or the next look for one it missed is due: a busy line need
    // not ask the driver on every pass. trusted_call is the helper's call
    // the test was made in, -1 for none.
    int trusted_call;
    int32_t trusted_until;
    // Where an open writes why it failed.
    char* reason;
    size_t reason_capacity;
};

tty_block tty;

tty_block* of(port* p) { return (tty_block*)p; }

// The helper thread that waits for the carrier to change. Its fields are
// shared with it through atomic loads and stores.
struct carrier_watch {
    int event;  // made readable at each change; -1 while there is no helper
    pthread_t thread;
    int calls;        // TIOCMIWAIT calls begun
    int inside;       // nonzero from just before a call until it returns
    int ended;        // the helper has stopped waiting, for good
    int stopping;     // asked to stop
    int calls_seen;   // main thread: the calls the last idle saw inside, -1 none
    int32_t seen_at;  // main thread: when that call was first seen inside
};

carrier_watch watch = {-1, {}, 0, 0, 0, 0, -1, 0};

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

void* watch_carrier(void* block) {
    tty_block* t = (tty_block*)block;
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, wake_signal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    while (!load(&watch.stopping)) {
        store(&watch.calls, load(&watch.calls) + 1);
        store(&watch.inside, 1);
        int changed = ioctl(t->fd, TIOCMIWAIT, TIOCM_CD) == 0;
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
// 0 with errno set when the wake signal cannot be caught: sent to a helper,
// it would end the program.
int start_watch(tty_block* t) {
    watch = carrier_watch{-1, {}, 0, 0, 0, 0, -1, 0};
    struct sigaction action = {};
    action.sa_handler = on_wake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(wake_signal(), &action, nullptr) != 0) return 0;
    int event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event < 0) return 1;
    watch.event = event;

    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    int started = pthread_create(&watch.thread, &attributes, watch_carrier, t) == 0;
    pthread_attr_destroy(&attributes);
    sigaddset(&before, wake_signal());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) {
        close(event);
        watch.event = -1;
    }
    return 1;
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
void fail(tty_block* t, const char* path, const char* reason) {
    if (t->reason_capacity == 0) return;
    int length = std::snprintf(t->reason, t->reason_capacity, " (%s: %s)", path, reason);
    if (length < 0) t->reason[0] = 0;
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
int take_lock(tty_block* t, const char* path, const char* resolved) {
    // No path-sized buffers on the stack: a frame of several pages has
    // every page touched as it is entered, and they stay for the run. The
    // name goes straight into place; the reasons, static, only on failure.
    int prefix = std::snprintf(t->lock_path, sizeof t->lock_path, "%s/LCK..", lock_dir);
    int name_length = lock_name_for(resolved, t->lock_path + prefix, sizeof t->lock_path - (size_t)prefix);
    int length = name_length < 0 ? -1 : prefix + name_length;
    if (length < 0 || (size_t)length >= sizeof t->lock_path) {
        fail(t, path, "device name too long for a lock file");
        return 0;
    }

    char temp_path[sizeof lock_dir + 16];
    std::snprintf(temp_path, sizeof temp_path, "%s/LTMP.XXXXXX", lock_dir);
    int fd = mkstemp(temp_path);
    if (fd < 0) {
        static char reason[PATH_MAX + 64];
        std::snprintf(reason, sizeof reason, "cannot lock: %s: %s", lock_dir, std::strerror(errno));
        fail(t, path, reason);
        return 0;
    }
    char text[16];
    int text_length = std::snprintf(text, sizeof text, "%10d\n", (int)getpid());
    int written = fchmod(fd, 0644) == 0 && write(fd, text, (size_t)text_length) == text_length;
    written = close(fd) == 0 && written;
    if (!written) {
        unlink(temp_path);
        fail(t, path, "cannot lock: writing the lock file failed");
        return 0;
    }

    // A stale lock is broken and the link tried again; a few rounds are
    // enough unless another process keeps taking it.
    for (int round = 0; round < 3; round++) {
        if (link(temp_path, t->lock_path) == 0) {
            unlink(temp_path);
            t->locked = 1;
            return 1;
        }
        if (errno != EEXIST) {
            static char reason[PATH_MAX + 64];
            std::snprintf(reason, sizeof reason, "cannot lock: %s: %s", t->lock_path, std::strerror(errno));
            unlink(temp_path);
            fail(t, path, reason);
            return 0;
        }
        long pid = lock_owner(t->lock_path);
        if (pid < 0) continue;
        if (pid == 0) {
            // Perhaps being written by a tool that does not link into place;
            // leave it to its owner or to the user.
            static char reason[PATH_MAX + 64];
            std::snprintf(reason, sizeof reason, "locked, unreadable lock file %s", t->lock_path);
            unlink(temp_path);
            fail(t, path, reason);
            return 0;
        }
        if (pid != (long)getpid() && !(kill((pid_t)pid, 0) != 0 && errno == ESRCH)) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "locked by process %ld", pid);
            unlink(temp_path);
            fail(t, path, reason);
            return 0;
        }
        unlink(t->lock_path);  // its process is gone
    }
    unlink(temp_path);
    fail(t, path, "locked, the lock file keeps coming back");
    return 0;
}

// Removes the lock file only while it still names us.
void release_lock(tty_block* t) {
    if (!t->locked) return;
    if (lock_owner(t->lock_path) == (long)getpid()) unlink(t->lock_path);
    t->locked = 0;
}

int modem_bits(tty_block* t, int* bits) {
    if (t->gone) return 0;
    if (ioctl(t->fd, TIOCMGET, bits) == 0) return 1;
    if (device_lost(errno)) t->gone = 1;
    return 0;
}

void modem_ioctl(tty_block* t, unsigned long request, int value) {
    if (t->gone) return;
    if (ioctl(t->fd, request, &value) != 0 && device_lost(errno)) t->gone = 1;
}

void plain_ioctl(tty_block* t, unsigned long request) {
    if (t->gone) return;
    if (ioctl(t->fd, request) != 0 && device_lost(errno)) t->gone = 1;
}

port* open_failed(tty_block* t, const char* path, const char* reason) {
    fail(t, path, reason);
    if (t->fd >= 0) close(t->fd);
    t->fd = -1;
    release_lock(t);
    return nullptr;
}

const speed_t speed_codes[6] = {B300, B1200, B2400, B9600, B19200, B38400};

// The longest stretch between two carrier tests, less the time a pass takes.
const int32_t carrier_test_ms = 9;
// The first look for a change the driver's wait missed, into its call.
const int32_t missed_change_ms = 1000;

// The next look, after `now`, for a change the helper's call missed:
// 1, 2, 4, 8 ... s after the call was first seen. Such a change comes
// before the driver's own look at the lines, near the call's start, so it
// is seen within the call's age at it (a second at least), and an idle
// line is left to sleep.
int32_t next_look(int32_t now) {
    int32_t age = now - watch.seen_at;
    int32_t next = missed_change_ms;
    while (next <= age && next < (1 << 30)) next *= 2;
    return watch.seen_at + next;
}

void tty_set_speed(port* p, int speed_index) {
    tty_block* t = of(p);
    t->carrier_known = 0;
    t->trusted_call = -1;
    if (t->gone) return;
    termios line;
    if (tcgetattr(t->fd, &line) != 0) {
        if (device_lost(errno)) t->gone = 1;
        return;
    }
    cfsetispeed(&line, speed_codes[speed_index]);
    cfsetospeed(&line, speed_codes[speed_index]);
    if (tcsetattr(t->fd, TCSANOW, &line) != 0 && device_lost(errno)) t->gone = 1;
    t->bps = speed_bps[speed_index];
}

void tty_dtr(port* p, int on) {
    tty_block* t = of(p);
    t->carrier_known = 0;
    t->trusted_call = -1;
    modem_ioctl(t, on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR);
}

int tty_carrier(port* p) {
    tty_block* t = of(p);
    // An answer read in one piece costs one test, not one a byte.
    if (t->carrier_known) return t->tested_carrier;
    // The helper's call and whether it is inside, read before the test: a
    // change after it ends that call or moves the helper out of it.
    int32_t now = platform_clock_ms();
    int calls = -1;
    if (watching() && load(&watch.inside)) calls = load(&watch.calls);
    int seen = calls >= 0 && calls == watch.calls_seen;
    if (seen && !t->gone && calls == t->trusted_call && now - t->trusted_until < 0) return t->tested_carrier;
    int bits;
    t->tested_carrier = modem_bits(t, &bits) && (bits & TIOCM_CAR) != 0;
    t->carrier_known = t->held_at < t->held_count;
    t->trusted_call = seen ? calls : -1;
    t->trusted_until = next_look(now);
    return t->tested_carrier;
}

int tty_lost(port* p) { return of(p)->gone; }

// What has come in one read: an answer in one piece costs one call.
int fill(tty_block* t) {
    if (t->held_at < t->held_count) return 1;
    if (t->gone) return 0;
    t->carrier_known = 0;
    ssize_t n = read(t->fd, t->held, sizeof t->held);
    if (n >= 1) {
        t->held_at = 0;
        t->held_count = (int)n;
        return 1;
    }
    // End of file on a tty is a hang-up: the device is no longer there.
    if (n == 0 || device_lost(errno)) t->gone = 1;
    return 0;
}

int tty_rx_ready(port* p) { return fill(of(p)); }

int tty_take(port* p, uint8_t* bytes, int capacity) {
    tty_block* t = of(p);
    int count = 0;
    while (count < capacity && fill(t)) {
        int n = t->held_count - t->held_at;
        if (n > capacity - count) n = capacity - count;
        std::memcpy(bytes + count, t->held + t->held_at, (size_t)n);
        t->held_at += n;
        count += n;
        // Only a read that filled the buffer may have more behind it.
        if (t->held_at < t->held_count || t->held_count < (int)sizeof t->held) break;
    }
    return count;
}

// The block in as few writes as the driver takes; back once it has left
// the line, as a FOSSIL driver's wait for its output: slept out from its
// time on the wire at the line's speed (ten bits a byte, and a millisecond
// more for the part of one the clock's reading leaves out) rather than
// asking the driver (whose drain sleeps in steps of a kernel tick). A pty
// has no wire; before the speed is set the driver is asked, once.
void tty_send(port* p, const uint8_t* bytes, int count) {
    tty_block* t = of(p);
    t->carrier_known = 0;
    int sent = 0;
    while (!t->gone && sent < count) {
        ssize_t n = write(t->fd, bytes + sent, (size_t)(count - sent));
        if (n > 0) {
            sent += (int)n;
            continue;
        }
        if (n < 0 && device_lost(errno)) {
            t->gone = 1;
            return;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        // Output held up: wait for room, but let a signal end the run (a
        // hang-up makes the next write fail).
        if (platform_wait_socket(t->fd, 1, platform_clock_ms() + 10) < 0 && waits_cut_short()) return;
    }
    if (t->gone) return;
    if (t->bps == 0) {
        if (tcdrain(t->fd) != 0 && device_lost(errno)) t->gone = 1;
        return;
    }
    if (t->no_wire) return;
    int64_t wire_ms = ((int64_t)count * 10 * 1000 + t->bps - 1) / t->bps + 1;
    platform_sleep_until(platform_clock_ms() + (int32_t)wire_ms);
}

void tty_purge(port* p) {
    tty_block* t = of(p);
    t->held_at = t->held_count = t->carrier_known = 0;
    if (t->gone) return;
    if (tcflush(t->fd, TCIFLUSH) != 0 && device_lost(errno)) t->gone = 1;
}

void tty_break(port* p, int on) {
    tty_block* t = of(p);
    t->carrier_known = 0;
    plain_ioctl(t, on ? TIOCSBRK : TIOCCBRK);
}

void tty_close(port* p) {
    tty_block* t = of(p);
    stop_watch();
    // Neither DTR nor the line settings are touched: HUPCL is off, so the
    // call stays up for whatever runs next.
    if (t->fd >= 0) close(t->fd);
    t->fd = -1;
    release_lock(t);
}

// The device and the caller's descriptors in one poll, with the helper's
// event when there is one. 1 when the device is ready, 2 when only the
// event is, 3 when one of the caller's is; 0 at the deadline, -1 at a
// signal.
int wait_all(tty_block* t, int32_t wake, port_also* also, int count) {
    enum { most_also = 4 };
    pollfd fds[2 + most_also];
    int n = 0;
    fds[n++] = pollfd{t->fd, POLLIN, 0};
    int event_at = watching() ? n++ : -1;
    if (event_at >= 0) fds[event_at] = pollfd{watch.event, POLLIN, 0};
    int first_also = n;
    for (int i = 0; i < count && i < most_also; i++) {
        also[i].ready = 0;
        fds[n++] = pollfd{also[i].fd, (short)(also[i].for_writing ? POLLOUT : POLLIN), 0};
    }
    int ready = platform_wait_fds(fds, n, wake);
    if (ready != 1) return ready;
    int result = 0;
    for (int i = first_also; i < n; i++) {
        if (fds[i].revents == 0) continue;
        also[i - first_also].ready = 1;
        result = 3;
    }
    if (event_at >= 0 && fds[event_at].revents != 0) {
        take_events();
        t->trusted_call = -1;
        if (result == 0) result = 2;
    }
    if (fds[0].revents != 0) result = 1;
    return result;
}

int tty_wait(port* p, int32_t deadline_ms, port_also* also, int count) {
    tty_block* t = of(p);
    t->carrier_known = 0;
    if (t->held_at < t->held_count) return 0;
    int32_t left = deadline_ms - platform_clock_ms();
    if (left <= 0) return 0;
    if (t->gone) {
        platform_sleep_until(deadline_ms);
        return 0;
    }
    // Polling, the callers test the carrier on every pass: waking every
    // 9 ms lets them see it change within 10. The wait ends on the clock's
    // own deadline, not whole milliseconds later.
    int32_t wake = platform_clock_ms() + carrier_test_ms;
    if (wake - deadline_ms > 0) wake = deadline_ms;
    if (watching()) {
        // A change signalled since the caller's last test, not seen by it,
        // ends the wait at once: the event is in the poll.
        // A change between the caller's test and the helper's entry into
        // its call would wake nobody; once the helper has been seen inside
        // the same call a wait earlier, it was inside before this test. But
        // inside is set just before the call, and the driver counts changes
        // from its own look at the lines: one in between is missed, so the
        // caller looks again now and then (next_look).
        int calls = load(&watch.calls);
        int inside = load(&watch.inside);
        int32_t now = platform_clock_ms();
        if (inside && calls == watch.calls_seen) {
            int32_t look = next_look(now);
            wake = look - deadline_ms < 0 ? look : deadline_ms;
        } else if (inside) {
            watch.seen_at = now;
        }
        watch.calls_seen = inside ? calls : -1;
    }
    int ready = wait_all(t, wake, also, count);
    if (ready == 3) return 1;
    // A change signalled, a look due or a signal: the next test asks.
    if (ready != 1) {
        t->trusted_call = -1;
        return 0;
    }
    // Gone: back to the caller at once, whose carrier test ends its wait
    // (sleeping out the deadline here would let a wait outlast its device).
    pollfd look = {t->fd, POLLIN, 0};
    if (poll(&look, 1, 0) > 0 && (look.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(look.revents & POLLIN))
        t->gone = 1;
    return 0;
}

}  // namespace

const port_ops tty_port_ops = {tty_set_speed, tty_dtr,   tty_carrier, tty_rx_ready, tty_take, tty_send,
                               tty_purge,     tty_break, tty_close,   tty_lost,     tty_wait};

port* tty_open(const char* path, const port_options& options, char* reason, size_t capacity) {
    tty_block* t = &tty;
    *t = tty_block{};
    t->base.ops = &tty_port_ops;
    t->fd = -1;
    t->trusted_call = -1;
    t->reason = reason;
    t->reason_capacity = capacity;
    if (capacity != 0) reason[0] = 0;

    static char resolved[PATH_MAX];  // not on the stack, as in take_lock
    if (realpath(path, resolved) == nullptr) return open_failed(t, path, std::strerror(errno));
    if (options.lock && !take_lock(t, path, resolved)) return nullptr;

    t->fd = open(resolved, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (t->fd < 0) return open_failed(t, path, std::strerror(errno));

    // Also catches a user of the device that ignores lock files.
    if (flock(t->fd, LOCK_EX | LOCK_NB) != 0) {
        return open_failed(t, path, errno == EWOULDBLOCK ? "locked by another process" : std::strerror(errno));
    }
    // A pty, a pipe or a file has no modem control lines and cannot carry a
    // call; ask before touching the device's settings.
    int bits;
    if (ioctl(t->fd, TIOCMGET, &bits) != 0) {
        if (errno == ENOTTY || errno == EINVAL) return open_failed(t, path, "not a serial line with modem control");
        return open_failed(t, path, std::strerror(errno));
    }
    if (ioctl(t->fd, TIOCEXCL) != 0) return open_failed(t, path, std::strerror(errno));
    // A pty's slave (Unix 98 or BSD) hands a byte over as it is written.
    struct stat device;
    unsigned int major_number = fstat(t->fd, &device) == 0 ? major(device.st_rdev) : 0;
    t->no_wire = (major_number >= 136 && major_number <= 143) || major_number == 3;

    termios line;
    if (tcgetattr(t->fd, &line) != 0) return open_failed(t, path, std::strerror(errno));
    cfmakeraw(&line);
    line.c_cflag &= ~(tcflag_t)(HUPCL | CSTOPB | PARENB | CRTSCTS | CSIZE);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    if (options.take_over) line.c_cflag &= ~(tcflag_t)CLOCAL;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    if (tcsetattr(t->fd, TCSANOW, &line) != 0) return open_failed(t, path, std::strerror(errno));
    // Raised whatever an earlier user of the line left, as the direct UART
    // mode does.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(t->fd, TIOCMBIS, &lines) != 0) return open_failed(t, path, std::strerror(errno));
    if (!start_watch(t)) {
        char text[96];
        std::snprintf(text, sizeof text, "cannot catch the carrier helper's signal: %s", std::strerror(errno));
        return open_failed(t, path, text);
    }
    t->reason_capacity = 0;  // the caller's buffer is its own again
    return &t->base;
}
