// The real hopline binary on a serial line with modem signals (modemline)
// and on devices that cannot carry a call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/modemline/line_run.h"
#include "tests/run_program.h"

namespace {

const char settings_text[] = "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\n";
const uid_t nobody_uid = 65534;
const gid_t nobody_gid = 65534;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string pid_text(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", (int)pid);
    return text;
}

std::string fatal_line(const std::string& err) {
    size_t at = err.find("hopline: ");
    return at == std::string::npos ? "" : err.substr(at);
}

// Gaps between consecutive events of one kind from index `from` on.
std::vector<int32_t> gaps(const std::vector<line_event>& events, const std::string& kind, size_t from, size_t count) {
    std::vector<int32_t> result;
    int32_t last = -1;
    for (size_t i = from; i < events.size() && result.size() + 1 < count + 1; i++) {
        if (events[i].kind != kind) continue;
        if (last >= 0) result.push_back(events[i].ms - last);
        last = events[i].ms;
        if (result.size() == count) break;
    }
    return result;
}

class TtyLine : public testing::Test {
   protected:
    void SetUp() override {
        dir = make_temp_dir();
        chmod(dir.c_str(), 0755);  // some runs are made as another user
        write_file(dir + "/hopline.ini", settings_text);
    }
    void TearDown() override { remove_tree(dir); }

    std::vector<line_event> events() const { return read_line_log(dir + "/line.log"); }

    std::string dir;
};

// The calls run on both kinds of tty driver: one with TIOCMIWAIT, whose
// waits sleep until the carrier changes, and one that refuses it as a pty
// does, whose waits test the carrier every 9 ms.
class TtyCall : public TtyLine, public testing::WithParamInterface<const char*> {
   protected:
    line_run start(std::vector<std::string> options, const std::vector<std::string>& args,
                   const std::string& program = HOPLINE_BINARY) {
        options.push_back("--tiocmiwait");
        options.push_back(GetParam());
        return start_line(dir, options, args, program);
    }
    bool polling() const { return std::string(GetParam()) == "enotty"; }
};

INSTANTIATE_TEST_SUITE_P(Drivers, TtyCall, testing::Values("serial", "enotty"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The carrier tests made from one event to the next.
int checks_between(const std::vector<line_event>& events, size_t from, size_t to) {
    int checks = 0;
    for (size_t i = from; i < to && i < events.size(); i++) checks += events[i].kind == "check";
    return checks;
}

// ---- the line itself, with nobody answering: signals, pacing, purges ----

TEST_P(TtyCall, OpensRawRaisesDtrSetsSpeedAndPacesTheDial) {
    program_result r =
        finish_line(start({"--set", "never_carrier=1", "--signal", "15@3000", "--log-checks", "1"}, {"-f", "X", "1"}));
    std::vector<line_event> e = events();
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(fatal_line(r.err), "");

    // HUPCL off and DTR up as the port opens, the speed before the first byte.
    size_t hupcl_off = index_of(e, find_event(e, "hupcl", "0"));
    size_t dtr_up = index_of(e, find_event(e, "dtr", "1"));
    size_t speed = index_of(e, find_event(e, "speed", "300"));
    size_t first_tx = index_of(e, find_event(e, "tx"));
    ASSERT_LT(first_tx, e.size());
    EXPECT_LT(hupcl_off, dtr_up);
    EXPECT_LT(index_of(e, find_event(e, "rts", "1")), first_tx);
    EXPECT_LT(dtr_up, speed);
    EXPECT_LT(speed, first_tx);

    // The dial, then after the signal the carriage return of a hang-up
    // without carrier.
    EXPECT_EQ(line_bytes(e, "tx"), "ATDT5551234\r\r");
    std::vector<int32_t> spacing = gaps(e, "tx", first_tx, 11);
    ASSERT_EQ(spacing.size(), 11u);
    // Loose, for a loaded machine (precision belongs to the benchmark): the
    // line is read late now and then, which shortens one gap and stretches
    // another, so the typical gap and the whole dial are looked at.
    std::vector<int32_t> sorted = spacing;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_GE(sorted[sorted.size() / 2], 45);
    EXPECT_LE(sorted[sorted.size() / 2], 150);
    int32_t span = 0;
    for (int32_t gap : spacing) span += gap;
    // One late read can take most of a gap off the span, never the pacing:
    // a burst would span a few milliseconds.
    EXPECT_GE(span, 11 * 50 - 250);

    // While it waits for carrier it purges what the modem sends, at every
    // test of the carrier; polling, it tests every 9 ms, and with the
    // driver's wait only when something came.
    size_t dial_end = index_of(e, find_event(e, "tx", "0d"));
    size_t signal = index_of(e, find_event(e, "signal"));
    ASSERT_LT(signal, e.size());
    int purges = 0;
    for (size_t i = dial_end; i < signal; i++) purges += e[i].kind == "purge";
    int checks = checks_between(e, dial_end, signal);
    EXPECT_GE(purges, checks - 1);
    if (polling()) {
        EXPECT_GE(purges, 10);
        EXPECT_GE(checks, 50);
    } else {
        EXPECT_GE(purges, 1);
        EXPECT_LE(checks, 10);
    }

    // No hang-up by DTR without carrier; the port closed with HUPCL off.
    EXPECT_EQ(find_event(e, "dtr", "0"), nullptr);
    EXPECT_EQ(last_value(e, "hupcl"), "0");
    EXPECT_EQ(last_value(e, "end"), "dtr 1 carrier 0 stands 0");
    EXPECT_FALSE(lock_left_behind(e));
}

// ---- the test line itself ----

TEST_F(TtyLine, ModemlineAnswersTheModemCallsOnItsDeviceOnly) {
    program_result r = finish_line(start_line(dir, {}, {}, PROBE_BINARY));
    std::vector<line_event> e = events();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "tiocmset 0\n"
              "tiocmget-dtr-rts " +
                  std::to_string(TIOCM_DTR | TIOCM_RTS) +
                  "\n"
                  "tiocmbic 0\n"
                  "tiocmget-dtr-rts " +
                  std::to_string(TIOCM_DTR) +
                  "\n"
                  "tcsendbreak 0\n"
                  "tcdrain 0\n"
                  "tcsbrkp 0\n"
                  "pipe-tiocmget -1 Inappropriate ioctl for device\n"
                  "pipe-tiocsbrk -1 Inappropriate ioctl for device\n");

    // DTR and RTS as set, then RTS alone dropped; the breaks timed by the
    // line: 250 ms for tcsendbreak, three tenths for TCSBRKP 3.
    EXPECT_LT(index_of(e, find_event(e, "dtr", "1")), index_of(e, find_event(e, "rts", "0")));
    std::vector<int32_t> lengths;
    for (size_t i = 0; i < e.size(); i++) {
        if (e[i].kind != "break" || e[i].value != "1") continue;
        const line_event* off = find_event(e, "break", "0", i);
        ASSERT_NE(off, nullptr);
        lengths.push_back(off->ms - e[i].ms);
    }
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_GE(lengths[0], 249);
    EXPECT_LE(lengths[0], 1000);
    EXPECT_GE(lengths[1], 299);
    EXPECT_LE(lengths[1], 1000);
    // The pty was opened with a serial port's defaults and kept them.
    EXPECT_EQ(last_value(e, "hupcl"), "");
    EXPECT_EQ(last_value(e, "end"), "dtr 0 carrier 0 stands 0");  // HUPCL at the last close
}

// TIOCMIWAIT as a serial port's driver answers it (held until the carrier
// changes, ended by a signal) and as a pty refuses it.
struct miwait_case {
    const char* driver;
    std::string out;
    bool held;
};

class TtyModemWait : public TtyLine, public testing::WithParamInterface<miwait_case> {};

TEST_P(TtyModemWait, ModemlineAnswersTheWaitForAModemLine) {
    const miwait_case& c = GetParam();
    program_result r = finish_line(
        start_line(dir, {"--tiocmiwait", c.driver, "--set", "carrier_delay_ms=300"}, {"miwait"}, PROBE_BINARY));
    std::vector<line_event> e = events();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (!c.held) {
        EXPECT_EQ(find_event(e, "miwait"), nullptr);
        EXPECT_NE(find_event(e, "miwait-refused"), nullptr);
        return;
    }
    // The wait on the ring line ends by the signal, the one on the carrier
    // as the carrier rises.
    size_t ring = index_of(e, find_event(e, "miwait", std::to_string(TIOCM_RNG)));
    size_t interrupted = index_of(e, find_event(e, "miwait-end", "interrupted", ring));
    size_t carrier_wait = index_of(e, find_event(e, "miwait", std::to_string(TIOCM_CD)));
    size_t rise = index_of(e, find_event(e, "carrier", "1"));
    size_t changed = index_of(e, find_event(e, "miwait-end", "changed"));
    ASSERT_LT(changed, e.size());
    EXPECT_LT(ring, interrupted);
    EXPECT_LT(interrupted, carrier_wait);
    EXPECT_LT(carrier_wait, rise);
    EXPECT_EQ(changed, rise + 1);
}

const char refused[] = " -1 Inappropriate ioctl for device\n";

INSTANTIATE_TEST_SUITE_P(
    Drivers, TtyModemWait,
    testing::Values(miwait_case{"serial",
                                "miwait-ring -1 Interrupted system call\nmiwait-carrier 0\ncarrier 1\n"
                                "pipe-miwait" +
                                    std::string(refused),
                                true},
                    miwait_case{"enotty",
                                "miwait-ring" + std::string(refused) + "miwait-carrier" + refused +
                                    "carrier 0\npipe-miwait" + refused,
                                false}),
    [](const testing::TestParamInfo<miwait_case>& info) { return std::string(info.param.driver); });

// ---- taking the line: lock file, TIOCEXCL, flock ----

TEST_F(TtyLine, LockFileHeldWhileRunningAndOthersRefused) {
    line_run run = start_line(dir, {"--set", "never_carrier=1"}, {"-f", "X", "1"});
    ASSERT_TRUE(wait_for_event(run, "dtr", "1", 20000));
    std::vector<line_event> e = events();
    std::string device = slave_path(e);
    pid_t hopline = program_pid(e);
    std::string lock = lock_path_for(device);

    EXPECT_EQ(read_file(lock), pid_text(hopline));
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A second hopline on the same device.
    program_result second = run_program({HOPLINE_BINARY, "-f", "X", "1"}, dir);
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(fatal_line(second.err),
              "hopline: Cannot init COM1 (" + device + ": locked by process " + std::to_string(hopline) + ").\n");
    EXPECT_EQ(read_file(lock), pid_text(hopline));

    // Any other opener that is not root: the device is open exclusively.
    chmod(device.c_str(), 0666);
    std::fflush(nullptr);
    pid_t opener = fork();
    if (opener == 0) {
        if (setgid(nobody_gid) != 0 || setuid(nobody_uid) != 0) _exit(100);
        int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 2);
    }
    int raw = 0;
    waitpid(opener, &raw, 0);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << "open as nobody: " << raw;

    kill(hopline, SIGTERM);
    program_result r = finish_line(run);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_FALSE(lock_left_behind(e));
}

TEST_F(TtyLine, FlockRefusesAUserThatIgnoredTheLockFile) {
    line_run run = start_line(dir, {"--set", "never_carrier=1"}, {"-f", "X", "1"});
    ASSERT_TRUE(wait_for_event(run, "dtr", "1", 20000));
    std::vector<line_event> e = events();
    std::string device = slave_path(e);
    std::string lock = lock_path_for(device);
    ASSERT_EQ(unlink(lock.c_str()), 0);

    program_result second = run_program({HOPLINE_BINARY, "-f", "X", "1"}, dir);
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(fatal_line(second.err), "hopline: Cannot init COM1 (" + device + ": locked by another process).\n");
    EXPECT_FALSE(exists(lock)) << "the refused run left its lock behind";

    kill(program_pid(e), SIGTERM);
    EXPECT_EQ(finish_line(run).status, 128 + SIGTERM);
}

// ---- devices that cannot carry a call, and locks in the way ----

struct refusal_case {
    const char* name;
    std::string device;     // "" for a fresh pty without modemline, "link" for a link to one
    std::string lock_text;  // written to the device's lock file first
    bool as_nobody;
    std::string reason;  // after "<device>: "; "%pid" is the lock's PID
    bool lock_kept;      // the lock file is still there, untouched
};

class TtyRefusal : public TtyLine, public testing::WithParamInterface<refusal_case> {};

TEST_P(TtyRefusal, EndsWithTheReason) {
    const refusal_case& c = GetParam();
    int master = -1;
    std::string device = c.device;
    std::string real_device;
    if (device.empty() || device == "link") {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        real_device = ptsname(master);
        if (device == "link") {
            device = dir + "/modem";
            ASSERT_EQ(symlink(real_device.c_str(), device.c_str()), 0);
        } else {
            device = real_device;
        }
    } else if (device == "plain") {
        // Named after the test's own directory: the lock's name is the
        // file's, and another build's run of this test may be beside it.
        device = dir + "/plain-file-" + dir.substr(dir.rfind('/') + 1);
        write_file(device, "");
    }
    write_file(dir + "/hopline.ini", std::string(settings_text) + "device " + device + "\n");
    // The user's own settings, readable by that user alone.
    if (c.as_nobody) {
        ASSERT_EQ(0, chown((dir + "/hopline.ini").c_str(), nobody_uid, nobody_gid));
    }
    // A link is locked under the name of the device it leads to.
    std::string lock = lock_path_for(real_device.empty() ? device : real_device);
    std::string lock_text = c.lock_text;
    if (lock_text == "%self") lock_text = pid_text(getpid());
    if (lock_text == "%dead") {
        pid_t gone = fork();
        if (gone == 0) _exit(0);
        waitpid(gone, nullptr, 0);
        lock_text = pid_text(gone);
    }
    if (!lock_text.empty()) write_file(lock, lock_text);

    std::string program = HOPLINE_BINARY;
    if (c.as_nobody) {
        // The build tree may lie in a folder only its owner may enter (a
        // clone in mktemp -d): the other user runs a copy from the test's own.
        program = dir + "/hopline";
        std::filesystem::copy_file(HOPLINE_BINARY, program);
        chmod(program.c_str(), 0755);
    }
    std::vector<std::string> argv = {program, "-f", "X", "1"};
    program_result r = c.as_nobody ? run_program_as(nobody_uid, nobody_gid, argv, dir) : run_program(argv, dir);
    std::string reason = c.reason;
    size_t at = reason.find("%pid");
    if (at != std::string::npos) reason.replace(at, 4, std::to_string(getpid()));
    if (reason.find("%lock") != std::string::npos) reason.replace(reason.find("%lock"), 5, lock);

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fatal_line(r.err), "hopline: Cannot init COM1 (" + device + ": " + reason + ").\n");
    if (c.lock_kept) {
        EXPECT_EQ(read_file(lock), lock_text);
    } else {
        EXPECT_FALSE(exists(lock));
    }
    unlink(lock.c_str());
    if (master >= 0) close(master);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, TtyRefusal,
    testing::Values(refusal_case{"PtyWithoutModemLines", "", "", false, "not a serial line with modem control", false},
                    refusal_case{"PlainFile", "plain", "", false, "not a serial line with modem control", false},
                    refusal_case{"MissingDevice", "/dev/hopline-test-no-such-device", "", false,
                                 "No such file or directory", false},
                    refusal_case{"NoPermission", "", "", true, "Permission denied", false},
                    refusal_case{"LockedByLiveProcess", "", "%self", false, "locked by process %pid", true},
                    refusal_case{"LockedThroughASymlink", "link", "%self", false, "locked by process %pid", true},
                    refusal_case{"UnreadableLock", "", "garbage\n", false, "locked, unreadable lock file %lock", true},
                    // The stale lock is broken; the run gets as far as the device.
                    refusal_case{"StaleLockBroken", "", "%dead", false, "not a serial line with modem control", false}),
    [](const testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

// ---- whole calls through the simulated world ----

const std::vector<std::string> quick_world = {"--set", "carrier_delay_ms=300", "--set", "answer_delay_ms=20"};

std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

TEST_P(TtyCall, SuccessfulCallLeavesTheLineUp) {
    // The number carries a break before its digits.
    program_result r = finish_line(start(quick_world, {"-f", "-b2400", "GAATL", "\\b5550123"}));
    std::vector<line_event> e = events();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fatal_line(r.err), "");

    std::string sent = line_bytes(e, "tx");
    EXPECT_EQ(sent, "ATDT5551234\r@\r\rC D/GAATL/24,guest,secret\rATZ I\r\x05\rD5550123\r");
    EXPECT_NE(find_event(e, "speed", "2400"), nullptr);
    EXPECT_NE(line_bytes(e, "rx").find("WER TO"), std::string::npos);

    // The break comes after the D of the dial text and lasts half a second.
    const line_event* on = find_event(e, "break", "1");
    const line_event* off = find_event(e, "break", "0");
    ASSERT_NE(on, nullptr);
    ASSERT_NE(off, nullptr);
    EXPECT_GE(off->ms - on->ms, 450);
    EXPECT_LE(off->ms - on->ms, 1500);
    std::string before_break;
    for (size_t i = 0; i < index_of(e, on); i++)
        if (e[i].kind == "tx") before_break.push_back((char)std::strtol(e[i].value.c_str(), nullptr, 16));
    EXPECT_EQ(before_break.back(), 'D');

    EXPECT_EQ(find_event(e, "dtr", "0"), nullptr);
    EXPECT_EQ(last_value(e, "hupcl"), "0");
    EXPECT_EQ(last_value(e, "end"), "dtr 1 carrier 1 stands 1");
    EXPECT_FALSE(lock_left_behind(e));
}

TEST_P(TtyCall, FailingStepHangsUpByDtr) {
    // No connect tries: step 2 fails at once with the carrier up.
    program_result r = finish_line(start(quick_world, {"-f", "-r0", "GAATL", "5550123"}));
    std::vector<line_event> e = events();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(fatal_line(r.err), "");
    EXPECT_EQ(line_bytes(e, "tx").find("C D/"), std::string::npos);

    size_t carrier = index_of(e, find_event(e, "carrier", "1"));
    size_t dropped = index_of(e, find_event(e, "dtr", "0", carrier));
    size_t lost = index_of(e, find_event(e, "carrier", "0", carrier));
    size_t raised = index_of(e, find_event(e, "dtr", "1", dropped));
    ASSERT_LT(raised, e.size());
    EXPECT_LT(carrier, dropped);
    EXPECT_LT(dropped, lost);
    EXPECT_LT(lost, raised);
    EXPECT_EQ(last_value(e, "end"), "dtr 1 carrier 0 stands 0");
    EXPECT_FALSE(lock_left_behind(e));
}

TEST_P(TtyCall, InterruptInTheMiddleHangsUpAndUnlocks) {
    program_result r = finish_line(start(with(quick_world, {"--signal", "2@c400"}), {"-f", "GAATL", "5550123"}));
    std::vector<line_event> e = events();
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(fatal_line(r.err), "");

    size_t signal = index_of(e, find_event(e, "signal", "2"));
    size_t dropped = index_of(e, find_event(e, "dtr", "0", signal));
    size_t lost = index_of(e, find_event(e, "carrier", "0", signal));
    ASSERT_LT(signal, e.size());
    EXPECT_LT(dropped, lost);
    EXPECT_LT(lost, e.size());
    EXPECT_EQ(line_bytes(e, "tx").find("D5550123"), std::string::npos);
    EXPECT_EQ(last_value(e, "end"), "dtr 1 carrier 0 stands 0");
    EXPECT_FALSE(lock_left_behind(e));
}

TEST_P(TtyCall, DeviceGoneMidCallCountsAsCarrierLost) {
    program_result r = finish_line(start(with(quick_world, {"--vanish", "20"}), {"-f", "GAATL", "5550123"}));
    std::vector<line_event> e = events();
    ASSERT_NE(find_event(e, "vanish"), nullptr);
    // Step 1 was under way; it fails, and the hang-up finds no carrier.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fatal_line(r.err), "");
    EXPECT_FALSE(lock_left_behind(e));
}

// A modem told to keep quiet (ATQ1) raises and drops its carrier with no
// CONNECT or NO CARRIER: only the carrier itself tells. The rise comes
// during the dial's wait, the fall in the middle of step 1's answer; with
// the driver's wait neither is polled for, and the step does not wait out
// its 5 s for the fall.
TEST_P(TtyCall, CarrierChangesWithNoTextAreSeen) {
    write_file(dir + "/hopline.ini", "userid guest\npassword secret\naccess 5551234\ndialprefix ATQ1DT\n");
    program_result r = finish_line(start({"--set", "carrier_delay_ms=1000", "--set", "answer_delay_ms=20", "--set",
                                          "carrier_lost_at_byte=5", "--log-checks", "1"},
                                         {"-f", "GAATL", "5550123"}));
    std::vector<line_event> e = events();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fatal_line(r.err), "");
    std::string received = line_bytes(e, "rx");
    EXPECT_EQ(received.find("CONNECT"), std::string::npos) << received;
    EXPECT_EQ(received.find("NO CARRIER"), std::string::npos) << received;

    size_t dialled = index_of(e, find_event(e, "tx", "0d"));
    size_t rise = index_of(e, find_event(e, "carrier", "1"));
    size_t step = index_of(e, find_event(e, "tx", "40", rise));  // "@"
    size_t fall = index_of(e, find_event(e, "carrier", "0", rise));
    size_t answer = index_of(e, find_event(e, "tx", "", fall));  // the hang-up's CR
    ASSERT_LT(answer, e.size());
    EXPECT_LT(dialled, rise);
    EXPECT_LT(step, fall);
    EXPECT_EQ(e[answer].value, "0d");
    EXPECT_LT(e[answer].ms - e[fall].ms, 2500);
    if (polling()) {
        EXPECT_GE(checks_between(e, dialled, rise), 30);
    } else {
        EXPECT_LE(checks_between(e, dialled, rise), 5);
        EXPECT_LE(checks_between(e, fall, answer), 3);
    }
    EXPECT_FALSE(lock_left_behind(e));
}

}  // namespace

namespace {

// The driver's wait for a carrier change counts from its own snapshot of
// the lines; a change between the helper's entry into the call and that
// snapshot wakes nobody. The line takes its snapshots 3 s late here, so a
// fall in step 1's silent wait (the modem quiet, ATQ1), 1.5 s after the
// rise, comes before the helper's wait counts: the step still sees it
// within about a second, not at the end of its 5 s.
TEST_F(TtyLine, ACarrierChangeTheDriversWaitMissedIsSeenWithinASecond) {
    write_file(dir + "/hopline.ini", "userid guest\npassword secret\naccess 5551234\ndialprefix ATQ1DT\n");
    program_result r =
        finish_line(start_line(dir,
                               {"--tiocmiwait", "serial", "--miwait-late", "3000", "--set", "carrier_delay_ms=4000",
                                "--set", "silent_step=1", "--set", "carrier_lost_after_ms=1500"},
                               {"-f", "GAATL", "5550123"}));
    std::vector<line_event> e = events();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fatal_line(r.err), "");
    size_t rise = index_of(e, find_event(e, "carrier", "1"));
    size_t fall = index_of(e, find_event(e, "carrier", "0", rise));
    size_t answer = index_of(e, find_event(e, "tx", "", fall));  // the hang-up's CR
    ASSERT_LT(answer, e.size());
    EXPECT_EQ(e[answer].value, "0d");
    EXPECT_GT(index_of(e, find_event(e, "rx", "", fall)), answer) << "nothing came to wake the wait";
    // The helper's wait did not end for the fall: it was missed.
    EXPECT_GT(index_of(e, find_event(e, "miwait-end", "changed", fall)), answer);
    EXPECT_LT(e[answer].ms - e[fall].ms, 2000);
    EXPECT_FALSE(lock_left_behind(e));
}

}  // namespace

namespace {

// Two hoplines one after the other on the same line, as a shell runs them:
// the first places the call and leaves it up; the second finds the BBS on
// the line. Its status is the program's; the first's is on standard output.
const char two_calls[] = "h=$0; \"$h\" \"$@\"; echo \"first $?\"; exec \"$h\" \"$@\"";
const char first_call_text[] = "ATDT5551234\r@\r\rC D/GAATL/24,guest,secret\rATZ I\r\x05\rD5550123\r";

std::string tx_between(const std::vector<line_event>& events, size_t from, size_t to) {
    std::string bytes;
    for (size_t i = from; i < to && i < events.size(); i++)
        if (events[i].kind == "tx") bytes.push_back((char)std::strtol(events[i].value.c_str(), nullptr, 16));
    return bytes;
}

// The second hopline drops DTR before it sends anything, waits for the
// carrier to go and then places its own call: the BBS never hears the
// password, nor anything else from it.
TEST_P(TtyCall, ACallLeftStandingIsHungUpBeforeTheNextCallSendsAnything) {
    program_result r = finish_line(
        start(quick_world, {"-c", two_calls, HOPLINE_BINARY, "-f", "-x1", "-b2400", "GAATL", "5550123"}, "/bin/sh"));
    std::vector<line_event> e = events();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("first 0\n"), std::string::npos) << r.out;
    size_t dropped = index_of(e, find_event(e, "dtr", "0"));
    ASSERT_LT(dropped, e.size()) << "the standing call was never hung up";
    size_t lost = index_of(e, find_event(e, "carrier", "0", dropped));
    size_t next_tx = index_of(e, find_event(e, "tx", "", dropped));
    EXPECT_EQ(tx_between(e, 0, dropped), first_call_text);
    EXPECT_LT(lost, next_tx) << "sent before the carrier had gone";
    EXPECT_EQ(tx_between(e, dropped, e.size()), first_call_text);
    EXPECT_NE(r.err.find("hopline: carrier already up before dialing: hanging up first...\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(last_value(e, "end"), "dtr 1 carrier 1 stands 1");
}

// A call that does not go when DTR drops (a modem set to ignore DTR): the
// second hopline gives up after the hang-up's 30 s with status 6, having
// sent nothing, and leaves DTR raised again.
TEST_F(TtyLine, ACallLeftStandingThatWillNotHangUpEndsWithNothingSent) {
    program_result r = finish_line(start_line(
        dir, {"--set", "carrier_delay_ms=300", "--set", "answer_delay_ms=20", "--set", "carrier_stays_on_hangup=1"},
        {"-c", two_calls, HOPLINE_BINARY, "-f", "-x1", "-b2400", "GAATL", "5550123"}, "/bin/sh"));
    std::vector<line_event> e = events();
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.out.find("first 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(line_bytes(e, "tx"), first_call_text) << "the second program sent something";
    size_t dropped = index_of(e, find_event(e, "dtr", "0"));
    size_t raised = index_of(e, find_event(e, "dtr", "1", dropped));
    ASSERT_LT(raised, e.size());
    EXPECT_GE(e[raised].ms - e[dropped].ms, 29900);
    const std::string closing =
        "hopline: carrier already up before dialing and still up 30 s after dropping DTR; nothing sent.\n";
    ASSERT_GE(r.err.size(), closing.size());
    EXPECT_EQ(r.err.substr(r.err.size() - closing.size()), closing);
    EXPECT_EQ(last_value(e, "end"), "dtr 1 carrier 1 stands 1");
}

}  // namespace
