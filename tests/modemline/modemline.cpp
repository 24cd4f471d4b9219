// modemline: a serial line with modem signals for the real hopline binary.
//
// Linux ptys have no modem control lines, so the program runs under seccomp
// user notification: its ioctls for the modem lines and the break come here,
// and when they are about our pty slave they are answered from the state of
// a modem, the simulated world on the pty master. Everything else goes on to
// the kernel. The line is logged, one event a line with the time in ms:
//
//   <ms> pty <slave path>          <ms> start <pid>
//   <ms> tx <hex byte>             (program to modem)
//   <ms> rx <hex byte>             (modem to program)
//   <ms> dtr 0|1   rts 0|1   carrier 0|1   break 0|1
//   <ms> speed <bps>   hupcl 0|1   purge
//   <ms> exit <status>             <ms> end dtr <0|1> carrier <0|1> stands <0|1>
//
// Usage: modemline [options] -- program [arguments]
//   --log FILE          where the log goes (default: standard error)
//   --dir DIR           the program's working directory
//   --device-into FILE  appends "device <slave path>" to FILE first
//   --set NAME=VALUE    a field of the simulated world's setup
//   --signal N@MS       sends signal N to the program MS ms after start
//   --signal N@cMS      ... or MS ms after carrier first rose
//   --log-checks 1      logs every carrier test: "check <carrier>"
//   --log-us 1          times in the log in microseconds instead of ms
//   --vanish MS         the device goes away MS ms after the program's first
//                       byte with carrier up (a step under way):
//                       the pty is hung up and every call goes to the kernel
//   --tiocmiwait serial TIOCMIWAIT as the serial core answers it: held until
//                       a line in its mask changes (only the carrier does
//                       here), EINTR when a signal comes, EIO once the
//                       device is gone (the default)
//   --tiocmiwait enotty refused with ENOTTY, as a pty or cp210x refuses it
//   --miwait-late MS    a held TIOCMIWAIT counts changes only from MS ms
//                       after it came: one before is missed, as a change
//                       between the caller's last look and the driver's
//                       snapshot of the lines is
//   --dtr 1             DTR and RTS up from the start, as a serial port's
//                       open raises them, for a program that does not
//                       drive the modem lines (chat)
//   --phonebook FILE    the outdial dials the book's real systems over TCP,
//                       as hopline-sim's gateway does
//   --sim-log FILE      the world's and the gateway's own log
//   --stdio-line BPS    the program's standard input and output are the
//                       line, set raw at BPS with HUPCL off before it is
//                       started, as a terminal program would find it (chat)
//
// After the end, "rusage <user us> <system us> <maxrss kB> <voluntary>
// <involuntary>" gives the program's resource use as wait4 reports it.
//
// A held TIOCMIWAIT is logged "miwait <mask>" and its end "miwait-end
// changed|interrupted|gone"; a refused one "miwait-refused".
// The exit status is the program's (128 + the signal when one ended it).
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/clock_host.h"
#include "sim/gateway/gateway.h"
#include "sim/gateway/phonebook.h"
#include "sim/log/sim_log.h"
#include "sim/world/sim.h"

namespace {

// The requests a modem answers; TCSBRK with a nonzero argument is tcdrain
// and goes on to the kernel.
const unsigned int trapped_requests[] = {TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCMSET,  TIOCSBRK,
                                         TIOCCBRK, TCSBRK,   TCSBRKP,  TIOCMIWAIT};
enum { trapped_count = sizeof trapped_requests / sizeof trapped_requests[0] };

struct line_block {
    int64_t zero_ns;
    FILE* log;
    int master;
    int slave;  // held open so the pty outlives the program's own opens
    dev_t slave_rdev;
    char slave_path[64];
    int listener;
    pid_t child;
    int pidfd;

    // The modem lines as the program sees them.
    int dtr, rts, carrier, in_break;
    speed_t speed;
    int hupcl;

    // A timed break (tcsendbreak) whose answer is held back until it ends.
    __u64 break_id;
    int32_t break_ends;  // -1 when none

    int signal_number;
    int32_t signal_at;             // ms after start, -1 when none
    int32_t signal_after_carrier;  // ms after carrier, -1 when none
    int32_t carrier_first;         // -1 until carrier rose
    int signal_sent;
    int log_checks;
    int log_us;
    int32_t vanish_after_online;  // -1 when never
    int32_t first_online_tx;      // -1 until the program sent with carrier up
    int vanished;

    // TIOCMIWAIT calls held until their lines change, as the serial core
    // holds them; answered with ENOTTY instead when refused.
    int refuse_miwait;
    int32_t miwait_late_ms;
    struct held_wait {
        __u64 id;
        int mask;
        int32_t counts_from;  // changes before this moment are missed
    } waits[8];
    int wait_count;
};

line_block line;

// Nanoseconds from zero, for waking at the world's moments exactly.
int64_t now_ns() { return monotonic_ns() - line.zero_ns; }

int32_t now_ms() { return (int32_t)(now_ns() / 1000000); }

void log_event(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_event(const char* format, ...) {
    if (line.log_us) {
        std::fprintf(line.log, "%lld ", (long long)(now_ns() / 1000));
    } else {
        std::fprintf(line.log, "%d ", (int)now_ms());
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(line.log, format, args);
    va_end(args);
    std::fputc('\n', line.log);
    std::fflush(line.log);
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "modemline: %s: %s\n", what, std::strerror(errno));
    if (line.child > 0) kill(line.child, SIGKILL);
    std::exit(125);
}

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "modemline: %s\nusage: modemline [--log FILE] [--dir DIR] [--device-into FILE] "
                 "[--set NAME=VALUE]... [--signal N@MS|N@cMS] [--log-checks 1] [--log-us 1] [--vanish MS] "
                 "[--tiocmiwait serial|enotty] [--miwait-late MS] [--dtr 1] -- program [arguments]\n",
                 why);
    std::exit(125);
}

int speed_bps(speed_t code) {
    switch (code) {
        case B300: return 300;
        case B1200: return 1200;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        default: return 0;
    }
}

// ---- the simulated world's setup from the command line ----

int set_world_field(const char* assignment) {
    const char* equals = std::strchr(assignment, '=');
    if (equals == nullptr) return 0;
    size_t length = (size_t)(equals - assignment);
    const char* value = equals + 1;
    long number = std::strtol(value, nullptr, 10);
    sim_setup* w = &sim_world_setup;
    struct text_field {
        const char* name;
        char* field;
        size_t capacity;
    };
    const text_field texts[] = {
        {"access_number", w->access_number, sizeof w->access_number},
        {"user_id", w->user_id, sizeof w->user_id},
        {"password", w->password, sizeof w->password},
    };
    for (const text_field& t : texts) {
        if (std::strlen(t.name) == length && std::strncmp(assignment, t.name, length) == 0) {
            std::snprintf(t.field, t.capacity, "%s", value);
            return 1;
        }
    }
    struct number_field {
        const char* name;
        int32_t* wide;
        int* plain;
    };
    const number_field numbers[] = {
        {"carrier_delay_ms", &w->carrier_delay_ms, nullptr},
        {"carrier_lost_after_ms", &w->carrier_lost_after_ms, nullptr},
        {"answer_delay_ms", &w->answer_delay_ms, nullptr},
        {"carrier_lost_at_byte", &w->carrier_lost_at_byte, nullptr},
        {"silent_step", nullptr, &w->silent_step},
        {"never_carrier", nullptr, &w->never_carrier},
        {"split_reads", nullptr, &w->split_reads},
        {"eight_bit_noise", nullptr, &w->eight_bit_noise},
        {"line_noise", nullptr, &w->line_noise},
        {"wrap_answers", nullptr, &w->wrap_answers},
        {"carrier_stays_on_hangup", nullptr, &w->carrier_stays_on_hangup},
        {"wrong_city_answer", nullptr, &w->wrong_city_answer},
        {"no_answer_ms", &w->no_answer_ms, nullptr},
        {"hangup_delay_ms", &w->hangup_delay_ms, nullptr},
        {"split_gap_ms", &w->split_gap_ms, nullptr},
        {"byte_pacing", nullptr, &w->byte_pacing},
    };
    for (const number_field& n : numbers) {
        if (std::strlen(n.name) == length && std::strncmp(assignment, n.name, length) == 0) {
            if (n.wide != nullptr) *n.wide = (int32_t)number;
            if (n.plain != nullptr) *n.plain = (int)number;
            return 1;
        }
    }
    // answer_after_tries.N=VALUE
    const char prefix[] = "answer_after_tries.";
    if (std::strncmp(assignment, prefix, sizeof prefix - 1) == 0) {
        int step = std::atoi(assignment + sizeof prefix - 1);
        if (step < 1 || step > 5) return 0;
        w->answer_after_tries[step] = (int)number;
        return 1;
    }
    return 0;
}

// ---- the pty ----

void open_pty() {
    line.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.master < 0) die("posix_openpt");
    if (grantpt(line.master) != 0 || unlockpt(line.master) != 0) die("grantpt");
    if (ptsname_r(line.master, line.slave_path, sizeof line.slave_path) != 0) die("ptsname");
    line.slave = open(line.slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.slave < 0) die("open slave");
    struct stat st;
    if (fstat(line.slave, &st) != 0) die("fstat slave");
    line.slave_rdev = st.st_rdev;
    int on = 1;
    if (ioctl(line.master, TIOCPKT, &on) != 0) die("TIOCPKT");
    int flags = fcntl(line.master, F_GETFL);
    fcntl(line.master, F_SETFL, flags | O_NONBLOCK);
    // A serial port comes up at 9600 bps with HUPCL set and CLOCAL clear; a
    // pty has neither, so it is given them.
    termios t;
    if (tcgetattr(line.slave, &t) != 0) die("tcgetattr");
    t.c_cflag = (t.c_cflag & ~(tcflag_t)CLOCAL) | HUPCL;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(line.slave, TCSANOW, &t) != 0) die("tcsetattr");
    if (tcgetattr(line.master, &t) != 0) die("tcgetattr");
    line.speed = cfgetospeed(&t);
    line.hupcl = (t.c_cflag & HUPCL) != 0;
}

// The slave's settings show through the master: speed and HUPCL.
void watch_settings() {
    termios t;
    if (tcgetattr(line.master, &t) != 0) return;
    speed_t speed = cfgetospeed(&t);
    if (speed != line.speed) {
        line.speed = speed;
        log_event("speed %d", speed_bps(speed));
        sim_dte_speed(speed_bps(speed), now_ms());
    }
    int hupcl = (t.c_cflag & HUPCL) != 0;
    if (hupcl != line.hupcl) {
        line.hupcl = hupcl;
        log_event("hupcl %d", hupcl);
    }
}

// ---- the modem lines ----

void set_dtr(int on) {
    if (on == line.dtr) return;
    line.dtr = on;
    log_event("dtr %d", on);
    sim_dte_dtr(on, now_ms());
}

void set_rts(int on) {
    if (on == line.rts) return;
    line.rts = on;
    log_event("rts %d", on);
}

void set_break(int on) {
    if (on == line.in_break) return;
    line.in_break = on;
    log_event("break %d", on);
    sim_dte_break(on, now_ms());
}

int modem_status() {
    int bits = TIOCM_DSR | TIOCM_CTS;
    if (line.dtr) bits |= TIOCM_DTR;
    if (line.rts) bits |= TIOCM_RTS;
    if (line.carrier) bits |= TIOCM_CAR;
    return bits;
}

void apply_modem_bits(unsigned int request, int bits) {
    int dtr = line.dtr, rts = line.rts;
    if (request == TIOCMBIS) {
        if (bits & TIOCM_DTR) dtr = 1;
        if (bits & TIOCM_RTS) rts = 1;
    } else if (request == TIOCMBIC) {
        if (bits & TIOCM_DTR) dtr = 0;
        if (bits & TIOCM_RTS) rts = 0;
    } else {
        dtr = (bits & TIOCM_DTR) != 0;
        rts = (bits & TIOCM_RTS) != 0;
    }
    set_rts(rts);
    set_dtr(dtr);
}

void run_world();

// ---- seccomp ----

void install_filter_and_send(int channel) {
    sock_filter code[8 + 2 * trapped_count];
    int n = 0;
    code[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    code[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    code[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    code[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 1, 0);
    code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    // The request number is 32 bits; its low word on this little-endian machine.
    code[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]));
    for (unsigned int i = 0; i < trapped_count; i++) {
        code[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, trapped_requests[i], 0, 1);
        code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
    }
    code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    sock_fprog program = {(unsigned short)n, code};

    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(126);
    int listener = (int)syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    if (listener < 0) _exit(126);

    char dummy = 'L';
    iovec part = {&dummy, 1};
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &listener, sizeof(int));
    if (sendmsg(channel, &message, 0) != 1) _exit(126);
    close(listener);
}

int receive_listener(int channel) {
    char dummy;
    iovec part = {&dummy, 1};
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(channel, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    return fd;
}

// The line as the program's standard input and output, raw at bps.
void line_as_stdio(int bps) {
    int fd = open(line.slave_path, O_RDWR | O_NOCTTY);
    if (fd < 0) _exit(127);
    termios t;
    if (tcgetattr(fd, &t) != 0) _exit(127);
    cfmakeraw(&t);
    t.c_cflag &= ~(tcflag_t)HUPCL;
    t.c_cflag |= CLOCAL | CREAD;
    speed_t code = bps >= 9600 ? B9600 : bps >= 2400 ? B2400 : bps >= 1200 ? B1200 : B300;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(fd, TCSANOW, &t) != 0 || dup2(fd, 0) != 0 || dup2(fd, 1) != 1) _exit(127);
    close(fd);
}

void start_program(char** argv, const char* dir, int stdio_bps) {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) die("socketpair");
    line.child = fork();
    if (line.child < 0) die("fork");
    if (line.child == 0) {
        close(channel[0]);
        if (dir != nullptr && chdir(dir) != 0) _exit(127);
        if (stdio_bps > 0) line_as_stdio(stdio_bps);
        install_filter_and_send(channel[1]);
        close(channel[1]);
        execv(argv[0], argv);
        _exit(127);
    }
    close(channel[1]);
    line.listener = receive_listener(channel[0]);
    close(channel[0]);
    if (line.listener < 0) {
        int status;
        waitpid(line.child, &status, 0);
        line.child = 0;  // reaped: its pid may already be someone else's
        errno = EPERM;
        die("seccomp listener");
    }
    line.pidfd = (int)syscall(SYS_pidfd_open, line.child, 0);
    if (line.pidfd < 0) die("pidfd_open");
    log_event("start %d", (int)line.child);
}

int is_our_slave(pid_t pid, int fd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", (int)pid, fd);
    struct stat st;
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == line.slave_rdev;
}

int read_child_int(pid_t pid, uint64_t address, int* value) {
    iovec local = {value, sizeof *value};
    iovec remote = {(void*)(uintptr_t)address, sizeof *value};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == (ssize_t)sizeof *value;
}

int write_child_int(pid_t pid, uint64_t address, int value) {
    iovec local = {&value, sizeof value};
    iovec remote = {(void*)(uintptr_t)address, sizeof value};
    return process_vm_writev(pid, &local, 1, &remote, 1, 0) == (ssize_t)sizeof value;
}

void respond(__u64 id, int error, int continue_to_kernel) {
    seccomp_notif_resp response = {};
    response.id = id;
    response.error = error ? -error : 0;
    response.val = 0;
    response.flags = continue_to_kernel ? SECCOMP_USER_NOTIF_FLAG_CONTINUE : 0;
    // ENOENT: the call was interrupted by a signal and is gone.
    if (ioctl(line.listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0 && errno != ENOENT) die("NOTIF_SEND");
}

// ---- TIOCMIWAIT ----

void end_wait(int index, const char* why, int error) {
    log_event("miwait-end %s", why);
    respond(line.waits[index].id, error, 0);
    line.waits[index] = line.waits[--line.wait_count];
}

// The carrier changed: the waits that watch it end, as the serial core's do.
void carrier_changed() {
    for (int i = line.wait_count - 1; i >= 0; i--)
        if ((line.waits[i].mask & TIOCM_CD) && now_ms() >= line.waits[i].counts_from) end_wait(i, "changed", 0);
}

// A signal to the caller ends its call in the kernel and the notification
// with it; nothing tells us, so the waits are looked at on every pass.
void drop_interrupted_waits() {
    for (int i = line.wait_count - 1; i >= 0; i--) {
        if (ioctl(line.listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &line.waits[i].id) == 0) continue;
        log_event("miwait-end interrupted");
        line.waits[i] = line.waits[--line.wait_count];
    }
}

void hold_wait(__u64 id, int mask) {
    if (line.refuse_miwait) {
        log_event("miwait-refused");
        respond(id, ENOTTY, 0);
        return;
    }
    if (line.wait_count == (int)(sizeof line.waits / sizeof line.waits[0])) {
        respond(id, EBUSY, 0);
        return;
    }
    log_event("miwait %d", mask);
    line.waits[line.wait_count++] = {id, mask, now_ms() + line.miwait_late_ms};
}

void answer_trapped_call() {
    seccomp_notif call = {};
    if (ioctl(line.listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
        if (errno == EINTR || errno == ENOENT) return;
        die("NOTIF_RECV");
    }
    int fd = (int)call.data.args[0];
    unsigned int request = (unsigned int)call.data.args[1];
    uint64_t argument = call.data.args[2];
    if (line.vanished || !is_our_slave((pid_t)call.pid, fd) || (request == TCSBRK && argument != 0)) {
        respond(call.id, 0, 1);
        return;
    }
    // The pid read above must still be the caller's.
    if (ioctl(line.listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &call.id) != 0) return;

    watch_settings();
    pid_t pid = (pid_t)call.pid;
    int bits = 0;
    switch (request) {
        case TIOCMGET:
            run_world();  // the carrier as of now
            if (line.log_checks) log_event("check %d", line.carrier);
            respond(call.id, write_child_int(pid, argument, modem_status()) ? 0 : EFAULT, 0);
            return;
        case TIOCMBIS:
        case TIOCMBIC:
        case TIOCMSET:
            if (!read_child_int(pid, argument, &bits)) {
                respond(call.id, EFAULT, 0);
                return;
            }
            apply_modem_bits(request, bits);
            respond(call.id, 0, 0);
            return;
        case TIOCSBRK:
        case TIOCCBRK:
            set_break(request == TIOCSBRK);
            respond(call.id, 0, 0);
            return;
        case TIOCMIWAIT:
            // Changes are counted from the lines as they stand when the call
            // reaches us; one before it is missed, as in the serial core.
            hold_wait(call.id, (int)argument);
            return;
        default: {
            // tcsendbreak: TCSBRK 0 lasts 250 ms, TCSBRKP n tenths (0: 250 ms).
            // The caller waits for it, so its answer is held back.
            int32_t length = 250;
            if (request == TCSBRKP && argument != 0) length = (int32_t)argument * 100;
            // A break whose caller was interrupted is over.
            if (line.break_ends >= 0 && ioctl(line.listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &line.break_id) != 0) {
                set_break(0);
                line.break_ends = -1;
            }
            if (line.break_ends >= 0) {
                respond(call.id, EBUSY, 0);
                return;
            }
            set_break(1);
            line.break_id = call.id;
            line.break_ends = now_ms() + length;
            return;
        }
    }
}

// ---- the traffic ----

void read_from_program() {
    unsigned char buffer[512];
    for (;;) {
        ssize_t n = read(line.master, buffer, sizeof buffer);
        if (n <= 0) return;
        // Packet mode: a status byte first, data only after a 0.
        if (buffer[0] != 0) {
            if (buffer[0] & TIOCPKT_FLUSHREAD) {
                log_event("purge");
                sim_dte_purge();
            }
            continue;
        }
        watch_settings();  // a new speed comes before the bytes sent at it
        if (line.carrier && line.first_online_tx < 0) line.first_online_tx = now_ms();
        for (ssize_t i = 1; i < n; i++) {
            log_event("tx %02x", buffer[i]);
            sim_dte_write(buffer[i], now_ms());
        }
    }
}

void run_world() {
    int32_t now = now_ms();
    sim_run_until(now);
    unsigned char buffer[256];
    int count = 0;
    while (count < (int)sizeof buffer) {
        int c = sim_dte_read();
        if (c < 0) break;
        buffer[count++] = (unsigned char)c;
        log_event("rx %02x", c);
    }
    for (int done = 0; done < count;) {
        ssize_t n = write(line.master, buffer + done, (size_t)(count - done));
        if (n > 0) {
            done += (int)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN) break;
        pollfd room = {line.master, POLLOUT, 0};
        poll(&room, 1, 10);
    }
    int carrier = sim_carrier() != 0;
    if (carrier != line.carrier) {
        line.carrier = carrier;
        log_event("carrier %d", carrier);
        if (carrier && line.carrier_first < 0) line.carrier_first = now_ms();
        carrier_changed();
    }
}

void vanish() {
    log_event("vanish");
    // A USB adapter pulled out ends the waits on it with EIO.
    while (line.wait_count > 0) end_wait(line.wait_count - 1, "gone", EIO);
    close(line.master);
    close(line.slave);
    line.master = -1;
    line.slave = -1;
    line.vanished = 1;
}

int32_t vanish_time() {
    if (line.vanish_after_online < 0 || line.first_online_tx < 0 || line.vanished) return INT32_MAX;
    return line.first_online_tx + line.vanish_after_online;
}

void timers() {
    int32_t now = now_ms();
    if (now >= vanish_time()) vanish();
    if (line.break_ends >= 0 && now >= line.break_ends) {
        set_break(0);
        line.break_ends = -1;
        respond(line.break_id, 0, 0);
    }
    if (line.signal_number != 0 && !line.signal_sent) {
        int due = (line.signal_at >= 0 && now >= line.signal_at) ||
                  (line.signal_after_carrier >= 0 && line.carrier_first >= 0 &&
                   now >= line.carrier_first + line.signal_after_carrier);
        if (due) {
            log_event("signal %d", line.signal_number);
            kill(line.child, line.signal_number);
            line.signal_sent = 1;
        }
    }
}

int32_t next_wake() {
    int32_t next = now_ms() + 10;
    int32_t world = sim_next_event();
    if (world < next) next = world;
    int64_t gateway_us = gateway_next_event(now_ms() * (int64_t)1000);
    if (gateway_us < (int64_t)next * 1000) next = (int32_t)((gateway_us + 999) / 1000);
    if (line.break_ends >= 0 && line.break_ends < next) next = line.break_ends;
    if (vanish_time() < next) next = vanish_time();
    if (line.signal_number != 0 && !line.signal_sent) {
        if (line.signal_at >= 0 && line.signal_at < next) next = line.signal_at;
        if (line.signal_after_carrier >= 0 && line.carrier_first >= 0 &&
            line.carrier_first + line.signal_after_carrier < next)
            next = line.carrier_first + line.signal_after_carrier;
    }
    return next;
}

int supervise() {
    for (;;) {
        run_world();
        gateway_service(now_ms() * (int64_t)1000);
        timers();
        drop_interrupted_waits();
        pollfd waits[4] = {{line.listener, POLLIN, 0},
                           {line.master, POLLIN, 0},
                           {line.pidfd, POLLIN, 0},
                           gateway_poll_entry(now_ms() * (int64_t)1000)};
        // To the world's next moment itself, not whole milliseconds from now.
        int64_t left = (int64_t)next_wake() * 1000000 - now_ns();
        if (left < 0) left = 0;
        timespec wait = {(time_t)(left / 1000000000), (long)(left % 1000000000)};
        if (ppoll(waits, 4, &wait, nullptr) < 0 && errno != EINTR) die("ppoll");
        watch_settings();
        if (waits[1].revents & POLLIN) read_from_program();
        if (waits[0].revents & POLLIN) answer_trapped_call();
        if (waits[2].revents & POLLIN) break;
    }
    int status;
    rusage used = {};
    if (wait4(line.child, &status, 0, &used) < 0) die("wait4");
    drop_interrupted_waits();
    read_from_program();
    watch_settings();
    // The program's last close of the device: with HUPCL set a real port
    // would drop DTR here.
    if (line.hupcl) set_dtr(0);
    run_world();
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    log_event("exit %d", code);
    log_event("end dtr %d carrier %d stands %d", line.dtr, line.carrier, sim_call_stands() != 0);
    log_event("rusage %lld %lld %ld %ld %ld", (long long)used.ru_utime.tv_sec * 1000000 + used.ru_utime.tv_usec,
              (long long)used.ru_stime.tv_sec * 1000000 + used.ru_stime.tv_usec, used.ru_maxrss, used.ru_nvcsw,
              used.ru_nivcsw);
    return code;
}

int parse_signal(const char* text) {
    char* end;
    line.signal_number = (int)std::strtol(text, &end, 10);
    if (*end != '@' || line.signal_number <= 0) return 0;
    end++;
    if (*end == 'c') {
        line.signal_after_carrier = (int32_t)std::strtol(end + 1, nullptr, 10);
    } else {
        line.signal_at = (int32_t)std::strtol(end, nullptr, 10);
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    line.zero_ns = monotonic_ns();
    line.log = stderr;
    line.child = -1;
    line.break_ends = -1;
    line.signal_at = -1;
    line.signal_after_carrier = -1;
    line.carrier_first = -1;
    line.vanish_after_online = -1;
    line.first_online_tx = -1;
    sim_reset();

    const char* dir = nullptr;
    const char* device_into = nullptr;
    int raise_lines = 0, stdio_bps = 0;
    int i = 1;
    for (; i < argc; i++) {
        const char* option = argv[i];
        if (std::strcmp(option, "--") == 0) {
            i++;
            break;
        }
        if (i + 1 >= argc) usage("option without its value");
        const char* value = argv[++i];
        if (std::strcmp(option, "--log") == 0) {
            line.log = std::fopen(value, "w");
            if (line.log == nullptr) die(value);
        } else if (std::strcmp(option, "--dir") == 0) {
            dir = value;
        } else if (std::strcmp(option, "--device-into") == 0) {
            device_into = value;
        } else if (std::strcmp(option, "--set") == 0) {
            if (!set_world_field(value)) usage("unknown world setting");
        } else if (std::strcmp(option, "--log-checks") == 0) {
            line.log_checks = std::atoi(value);
        } else if (std::strcmp(option, "--log-us") == 0) {
            line.log_us = std::atoi(value);
        } else if (std::strcmp(option, "--tiocmiwait") == 0) {
            if (std::strcmp(value, "serial") != 0 && std::strcmp(value, "enotty") != 0)
                usage("--tiocmiwait takes serial or enotty");
            line.refuse_miwait = std::strcmp(value, "enotty") == 0;
        } else if (std::strcmp(option, "--miwait-late") == 0) {
            line.miwait_late_ms = (int32_t)std::strtol(value, nullptr, 10);
        } else if (std::strcmp(option, "--dtr") == 0) {
            raise_lines = std::atoi(value);
        } else if (std::strcmp(option, "--stdio-line") == 0) {
            stdio_bps = std::atoi(value);
        } else if (std::strcmp(option, "--vanish") == 0) {
            line.vanish_after_online = (int32_t)std::strtol(value, nullptr, 10);
        } else if (std::strcmp(option, "--phonebook") == 0) {
            std::string error;
            if (!phonebook_load(value, error)) usage(error.c_str());
            gateway_hook_world();
        } else if (std::strcmp(option, "--sim-log") == 0) {
            FILE* log = std::fopen(value, "w");
            if (log == nullptr) die(value);
            std::setvbuf(log, nullptr, _IOLBF, 0);
            sim_log_to(log);
        } else if (std::strcmp(option, "--signal") == 0) {
            if (!parse_signal(value)) usage("--signal takes N@MS or N@cMS");
        } else {
            usage("unknown option");
        }
    }
    if (i >= argc) usage("no program to run");

    // A dying program must not take us with it through a broken pipe.
    signal(SIGPIPE, SIG_IGN);
    open_pty();
    log_event("pty %s", line.slave_path);
    log_event("speed %d", speed_bps(line.speed));
    sim_dte_speed(speed_bps(line.speed), now_ms());
    if (raise_lines) {
        set_rts(1);
        set_dtr(1);
    }
    if (device_into != nullptr) {
        FILE* ini = std::fopen(device_into, "a");
        if (ini == nullptr) die(device_into);
        std::fprintf(ini, "device %s\n", line.slave_path);
        std::fclose(ini);
    }
    start_program(argv + i, dir, stdio_bps);
    return supervise();
}
