// hopline-term's session on the virtual clock: the call standing on the
// test line, the keys a script with times, the screen a text. What the
// user sees and what reaches the line, with its times.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/world/sim.h"
#include "term/download.h"
#include "term/session.h"
#include "tests/run_program.h"
#include "tests/shown.h"
#include "tests/sim_line/sim_line.h"
#include "tests/term_world/term_world.h"
#include "tests/virtual/virtual_keyboard.h"

namespace {

const std::string zmodem_abort_bytes = "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b";
// The far end's ZRQINIT, as sz sends it.
const std::string zrqinit =
    "**\x18"
    "B00000000000000\r\x8a\x11";

int entries_beginning(const std::string& dir, const std::string& start) {
    int n = 0;
    DIR* folder = opendir(dir.c_str());
    while (dirent* entry = folder ? readdir(folder) : nullptr) n += std::string(entry->d_name).rfind(start, 0) == 0;
    if (folder != nullptr) closedir(folder);
    return n;
}

struct term_session : testing::Test {
    std::string dir;
    std::string saved_path;
    std::string saved_home;
    void SetUp() override {
        dir = make_temp_dir();
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        term_world_start(1);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        setenv("HOME", saved_home.c_str(), 1);
        unsetenv("LOCPATH");
        std::setlocale(LC_ALL, "C");
        remove_tree(dir);
    }
    // PATH without lrzsz.
    void no_lrzsz() {
        mkdir((dir + "/bin").c_str(), 0755);
        setenv("PATH", (dir + "/bin").c_str(), 1);
    }
    int run(const std::vector<std::string>& words) {
        term_options options = term_world_options(words);
        return run_session(sim_line_port(), &options);
    }
    const std::string& screen() { return virtual_screen(); }
};

// The prompt edits by the locale's characters: Backspace takes back a whole
// character (one column, two for a wide one), a byte that begins none, or
// the start of one; nothing typed there can crash it. The answer shows in
// the note about the file that is not there.
struct prompt_case {
    const char* locale;
    std::string typed;   // after Ctrl-A s
    std::string answer;  // as the note names it
    std::string echoed;  // what the prompt showed after "> "
};

const prompt_case prompt_cases[] = {
    {"C.UTF-8", "ab\xc3\xa9\x7fx\r", "abx", "ab\xc3\xa9\b \bx"},
    {"C.UTF-8", "\xb0\x7f\x7f\x7fy\r", "y", "?\b \by"},
    {"C.UTF-8", "\xe6\x97\xa5\x7fz\r", "z", "\xe6\x97\xa5\b \b\b \bz"},
    {"C.UTF-8", "\xe6\x97\x7fq\r", "q", "q"},
    {"C.UTF-8", "\xc3q\r", "\xc3q", "?q"},
    {"C.UTF-8", "\x7f\x08\x7fw\r", "w", "w"},
    {"C", "\xb0\x7f\xb0\xb1\x7fv\r", "\xb0v", "?\b \b??\b \bv"},
};

// A Latin-1 locale of the test's own (localedef), where the degree sign is
// the lone byte 0xB0.
const prompt_case latin1_cases[] = {
    {"en_US.ISO-8859-1", "\xb0\x7fz\r", "z", "\xb0\b \bz"},
    {"en_US.ISO-8859-1", "a\xb0\xe9\x7f\r", "a\xb0", "a\xb0\xe9\b \b"},
};

TEST_F(term_session, ThePromptEditsByTheLocalesCharacters) {
    std::vector<prompt_case> cases(std::begin(prompt_cases), std::end(prompt_cases));
    std::string locales = dir + "/locales";
    program_result made =
        run_program({"/bin/sh", "-c",
                     "mkdir -p " + locales + " && localedef -f ISO-8859-1 -i en_US " + locales +
                         "/en_US.ISO-8859-1 >/dev/null 2>&1; test -e " + locales + "/en_US.ISO-8859-1/LC_CTYPE"},
                    dir);
    if (made.status == 0) {
        setenv("LOCPATH", locales.c_str(), 1);
        cases.insert(cases.end(), std::begin(latin1_cases), std::end(latin1_cases));
    } else {
        std::printf("no Latin-1 locale (localedef failed): its cases are left out\n");
    }
    for (const prompt_case& c : cases) {
        term_world_start(1);
        ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr) << c.locale;
        virtual_keyboard_type(100, "\x01s");
        virtual_keyboard_type(200, c.typed);
        EXPECT_EQ(run({"--for", "1"}), 0) << shown(c.typed);
        EXPECT_NE(screen().find("> " + c.echoed + "\r\n[cannot send " + c.answer + ": "), std::string::npos)
            << c.locale << " " << shown(c.typed) << ": " << shown(screen());
    }
}

// Ctrl-A h: DTR falls and the call is over once the carrier has; on a line
// that ignores DTR and keeps sending, the wait ends a second later (or at
// a signal) with that said and status 7, DTR left down.
struct hang_up_case {
    int carrier_stays;
    int signal_at_ms;  // 0: none
    int status;
    const char* note;
    int32_t ends_by_ms;
    int dtr_at_end;
};

const hang_up_case hang_up_cases[] = {
    {0, 0, 0, "[hanging up]\r\n[call ended]\r\n", 1200, 1},
    {1, 0, 7, "[hanging up]\r\n[hang-up failed: the carrier is still up a second after DTR fell]\r\n", 2100, 0},
    {1, 1300, 7, "[hanging up]\r\n[hang-up failed: stopped by a signal with the carrier still up]\r\n", 1400, 0},
};

TEST_F(term_session, HangingUpEndsWithinASecondAndSaysWhenTheCarrierStays) {
    for (const hang_up_case& c : hang_up_cases) {
        term_world_start(1);
        sim_world_setup.carrier_stays_on_hangup = c.carrier_stays;
        std::string flood(40000, 'x');  // nearly three minutes at 2400 bps
        sim_far_end_send(flood.data(), (int)flood.size(), 0);
        if (c.signal_at_ms > 0) sim_line_signal_at_ms(c.signal_at_ms, SIGTERM);
        virtual_keyboard_type(1000, "\x01h");
        EXPECT_EQ(run({}), c.status) << c.note;
        EXPECT_NE(screen().find(c.note), std::string::npos) << shown(screen().substr(screen().size() - 300));
        EXPECT_LE(platform_clock_ms(), c.ends_by_ms) << c.note;
        EXPECT_EQ(sim_dtr(), c.dtr_at_end) << c.note;
        EXPECT_EQ(screen().find("[call ended]") != std::string::npos, c.status == 0) << c.note;
    }
}

// A transfer that cannot start (no lrzsz, or an rz that cannot be run) is
// cancelled on the line at once, so the BBS's sz or rz stops: asked for,
// begun by the far end, or an upload.
TEST_F(term_session, ATransferThatCannotStartIsCancelledOnTheLine) {
    write_file(dir + "/up.bin", "data");
    struct start_case {
        std::string keys;
        int far_end_starts;
        int broken_rz;  // an rz on PATH whose interpreter is not there
        std::string note;
    } cases[] = {
        {"\x01r", 0, 0, "[rz not found on PATH: install lrzsz for ZMODEM]"},
        {"", 1, 0, "[rz not found on PATH: install lrzsz for ZMODEM]"},
        {"\x01s" + dir + "/up.bin\r", 0, 0, "[sz not found on PATH: install lrzsz for ZMODEM]"},
        {"", 1, 1, "[rz could not be started: No such file or directory]"},
    };
    for (const start_case& c : cases) {
        term_world_start(1);
        no_lrzsz();
        if (c.broken_rz) {
            write_file(dir + "/bin/rz", "#!/nonexistent/interpreter\n");
            chmod((dir + "/bin/rz").c_str(), 0755);
        }
        if (c.far_end_starts) sim_far_end_send(zrqinit.data(), (int)zrqinit.size(), 500);
        if (!c.keys.empty()) virtual_keyboard_type(500, c.keys);
        EXPECT_EQ(run({"--download-dir", dir, "--for", "2"}), 0);
        EXPECT_NE(screen().find(c.note), std::string::npos) << shown(screen());
        int32_t at = term_world_sent_at(zmodem_abort_bytes);
        EXPECT_GE(at, 500) << shown(term_world_sent());
        EXPECT_LE(at, 600) << "at once";
        unlink((dir + "/bin/rz").c_str());
        EXPECT_EQ(entries_beginning(dir, ".hopline-rz-"), 0) << "no private folder left";
    }
}

// An rz that does not end on SIGTERM (lrzsz's own handler can hang on a
// lock) does not hold the session: a cancel ends it all the same.
TEST_F(term_session, AnRzThatIgnoresSigtermStillEndsOnACancel) {
    no_lrzsz();
    write_file(dir + "/bin/rz", "#!/bin/sh\ntrap '' TERM\nexec /bin/sleep 1000\n");
    chmod((dir + "/bin/rz").c_str(), 0755);
    sim_far_end_send(zrqinit.data(), (int)zrqinit.size(), 100);
    virtual_keyboard_type(500, "\x01x");
    EXPECT_EQ(run({"--download-dir", dir, "--for", "2"}), 0);
    EXPECT_NE(screen().find("[zmodem receive cancelled]"), std::string::npos) << shown(screen());
    EXPECT_GE(term_world_sent_at(zmodem_abort_bytes), 500);
}

// ~ in the upload prompt is the home folder, as in the shell.
TEST_F(term_session, TheUploadPromptTakesTildeForTheHomeFolder) {
    no_lrzsz();
    setenv("HOME", dir.c_str(), 1);
    write_file(dir + "/up.bin", "data");
    virtual_keyboard_type(100, "\x01s~/up.bin\r");
    virtual_keyboard_type(500, "\x01s~/none\r");
    virtual_keyboard_type(900, "\x01s~\r");
    EXPECT_EQ(run({"--for", "2"}), 0);
    EXPECT_NE(screen().find("[sz not found on PATH: install lrzsz for ZMODEM]"), std::string::npos)
        << "the file was found: " << shown(screen());
    EXPECT_NE(screen().find("[cannot send " + dir + "/none: No such file or directory]"), std::string::npos)
        << shown(screen());
    EXPECT_NE(screen().find("[cannot send " + dir + ": not a regular file]"), std::string::npos) << shown(screen());
}

// --capture and Ctrl-A c: a new file is made 0600 whatever the umask, an
// existing regular file is appended to, a symlink is never followed.
TEST_F(term_session, TheCaptureIsPrivateAndNeverFollowsASymlink) {
    write_file(dir + "/victim", "kept\n");
    ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/planted").c_str()), 0);
    write_file(dir + "/old", "before\n");
    mode_t mask = umask(022);
    struct capture_case {
        std::vector<std::string> words;
        const char* keys;
        int status;
        std::string file;
        std::string holds;  // "": not made
        const char* said;
    } cases[] = {
        {{"--capture", dir + "/new", "--for", "1"}, "", 0, dir + "/new", "hello\r\n", ""},
        {{"--capture", dir + "/old", "--for", "1"}, "", 0, dir + "/old", "before\nhello\r\n", ""},
        {{"--for", "1"},
         "\x01"
         "c",
         0,
         dir + "/new2",
         "hello\r\n",
         "[capture to "},
        {{"--for", "1"},
         "\x01"
         "c",
         0,
         dir + "/planted",
         "",
         "[cannot capture to "},
    };
    for (const capture_case& c : cases) {
        term_world_start(0);
        sim_far_end_send("hello\r\n", 7, 300);
        if (c.keys[0] != 0) virtual_keyboard_type(200, std::string(c.keys) + c.file + "\r");
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(c.words), c.status) << c.file;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(screen().find(c.said), std::string::npos) << shown(screen());
        if (c.holds.empty()) continue;
        struct stat st;
        ASSERT_EQ(lstat(c.file.c_str(), &st), 0) << c.file;
        if (c.file != dir + "/old") {
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.file;
        }
        EXPECT_NE(read_file(c.file).find(c.holds), std::string::npos) << shown(read_file(c.file));
    }
    // --capture naming the symlink: refused before the session.
    term_world_start(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({"--capture", dir + "/planted", "--for", "1"}), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "hopline-term: cannot capture to " + dir + "/planted: Too many levels of symbolic links\n");
    EXPECT_EQ(read_file(dir + "/victim"), "kept\n") << "nothing written through the symlink";
    umask(mask);
}

// A capture that cannot be written (the file grew past what it may) stops
// with a note; the session goes on showing the line.
TEST_F(term_session, ACaptureWriteErrorIsSaidAndStopsTheCapture) {
    rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    small.rlim_cur = 10;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    term_world_start(0);
    sim_far_end_send("first part of it\r\n", 18, 300);
    sim_far_end_send("second\r\n", 8, 600);
    int status = run({"--capture", dir + "/cap", "--for", "1"});
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(status, 0);
    EXPECT_NE(screen().find("[capture to " + dir + "/cap stopped: File too large]\r\nfirst part of it\r\nsecond\r\n"),
              std::string::npos)
        << shown(screen());
    EXPECT_LE(read_file(dir + "/cap").size(), 10u);
}

// SIGCONT after a stop: the session says where the user is (the screen is
// drawn anew) and goes on.
TEST_F(term_session, AfterAStopTheSessionRedrawsAndGoesOn) {
    virtual_keyboard_resume_at(500);
    sim_far_end_send("after\r\n", 7, 700);
    EXPECT_EQ(run({"--for", "1"}), 0);
    EXPECT_NE(screen().find("[continued: Ctrl-A ? lists the commands]\r\nafter\r\n"), std::string::npos)
        << shown(screen());
}

// What rz left in its private folder comes out into the download folder
// only as plain files with plain names, mode 0644 at most under the umask,
// never over a file or through a symlink that is there.
TEST_F(term_session, ReceivedFilesAreKeptToTheirFolder) {
    std::string downloads = dir + "/downloads";
    mkdir(downloads.c_str(), 0755);
    write_file(dir + "/victim", "kept\n");
    ASSERT_EQ(symlink((dir + "/victim").c_str(), (downloads + "/trap").c_str()), 0);
    write_file(downloads + "/taken", "mine\n");
    std::string error;
    std::string folder = download_begin(downloads.c_str(), error);
    ASSERT_FALSE(folder.empty()) << error;
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "private while rz writes";
    write_file(folder + "/plain.txt", "plain\n");
    chmod((folder + "/plain.txt").c_str(), 04777);
    write_file(folder + "/.bash_profile", "evil\n");
    mkdir((folder + "/.ssh").c_str(), 0700);
    write_file(folder + "/.ssh/authorized_keys", "evil\n");
    mkdir((folder + "/sub").c_str(), 0755);
    write_file(folder + "/ctl\x1b[2J", "evil\n");
    ASSERT_EQ(symlink("/etc/passwd", (folder + "/link").c_str()), 0);
    mkfifo((folder + "/pipe").c_str(), 0644);
    write_file(folder + "/taken", "theirs\n");
    write_file(folder + "/trap", "theirs\n");
    mode_t mask = umask(027);
    std::vector<std::string> notes = download_finish(folder, downloads.c_str());
    umask(mask);
    std::vector<std::string> want = {
        "zmodem: refused .bash_profile: not a plain file name",
        "zmodem: refused .ssh: not a plain file name",
        "zmodem: refused ctl\\x1B[2J: not a plain file name",
        "zmodem: refused link: not a plain file",
        "zmodem: refused pipe: not a plain file",
        "zmodem: received " + downloads + "/plain.txt",
        "zmodem: refused sub: not a plain file",
        "zmodem: received " + downloads + "/taken.1 (taken was there)",
        "zmodem: received " + downloads + "/trap.1 (trap was there)",
    };
    EXPECT_EQ(notes, want);
    ASSERT_EQ(stat((downloads + "/plain.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "0644 under the umask 027, no set-id, no execute";
    EXPECT_EQ(read_file(downloads + "/taken"), "mine\n");
    EXPECT_EQ(read_file(downloads + "/taken.1"), "theirs\n");
    EXPECT_EQ(read_file(dir + "/victim"), "kept\n") << "nothing through the symlink";
    EXPECT_NE(access(folder.c_str(), F_OK), 0) << "the private folder is gone";
    EXPECT_NE(access((downloads + "/.bash_profile").c_str(), F_OK), 0);
    EXPECT_NE(access((downloads + "/.ssh").c_str(), F_OK), 0);
}

// A far end that keeps starting ZMODEM sends (ZRQINIT every half second)
// and never sends a file; rz runs for real, in the download folder.
struct term_zmodem : term_session {
    void SetUp() override {
        if (access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP() << "lrzsz is not installed";
        term_session::SetUp();
    }
    void start(int32_t until_ms) {
        term_world_start(1);
        for (int32_t at = 100; at < until_ms; at += 500) sim_far_end_send(zrqinit.data(), (int)zrqinit.size(), at);
    }
    static int count_of(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    }
};

// The escape commands work during a transfer: Ctrl-A x or two Ctrl-X
// cancel it (the abort goes to the line), Ctrl-A h cancels and hangs up,
// Ctrl-A q cancels and quits. After a cancel, auto-start is held off.
TEST_F(term_zmodem, EscapesWorkDuringATransfer) {
    struct escape_case {
        const char* keys;
        int status;
        const char* after;
    } cases[] = {
        {"\x01x", 0, "[zmodem receive cancelled]\r\n[zmodem auto-start held off for 30 s; Ctrl-A r receives]"},
        {"\x18\x18", 0, "[zmodem receive cancelled]\r\n[zmodem auto-start held off for 30 s; Ctrl-A r receives]"},
        {"\x01h", 0,
         "[zmodem receive cancelled]\r\n[zmodem auto-start held off for 30 s; Ctrl-A r receives]\r\n"
         "[hanging up]\r\n[call ended]"},
        {"\x01q", 0, "[carrier up: the call stands]"},
    };
    for (const escape_case& c : cases) {
        start(3000);
        virtual_keyboard_type(1000, c.keys);
        EXPECT_EQ(run({"--download-dir", dir, "--for", "2"}), c.status) << shown(c.keys);
        EXPECT_NE(screen().find("[zmodem receive into " + dir + "; Ctrl-A x cancels]"), std::string::npos)
            << shown(screen());
        EXPECT_NE(screen().find(c.after), std::string::npos) << shown(c.keys) << ": " << shown(screen());
        EXPECT_GE(term_world_sent_at(zmodem_abort_bytes, 1000), 1000) << shown(c.keys);
        EXPECT_EQ(count_of(screen(), "[zmodem receive into"), 1) << "held off: " << shown(screen());
        EXPECT_EQ(entries_beginning(dir, ".hopline-rz-"), 0) << "rz's private folder is gone";
    }
}

// Held off for 30 s after a cancel: the far end's starts meanwhile are
// cancelled on the line; the first one after that is followed again.
TEST_F(term_zmodem, AutoStartIsHeldOffForThirtySecondsAfterACancel) {
    start(33000);
    virtual_keyboard_type(1000, "\x01x");
    virtual_keyboard_type(32500, "\x01x");
    EXPECT_EQ(run({"--download-dir", dir, "--for", "33"}), 0);
    EXPECT_EQ(count_of(screen(), "[zmodem receive into"), 2) << shown(screen());
    EXPECT_EQ(count_of(screen(), "[zmodem auto-start held off"), 2) << shown(screen());
    int32_t held = term_world_sent_at(zmodem_abort_bytes, 2000);
    EXPECT_GE(held, 2000) << "a start while held is cancelled on the line";
    EXPECT_LT(held, 3000);
    EXPECT_GE(term_world_sent_at(zmodem_abort_bytes, 31200), 32500) << "the start after 31 s ran rz";
}

// A transfer that brings no file data for 60 s is ended.
TEST_F(term_zmodem, ATransferWithoutProgressEndsAfterAMinute) {
    start(70000);
    EXPECT_EQ(run({"--download-dir", dir, "--for", "1"}), 0);
    EXPECT_NE(screen().find("[zmodem receive ended: no progress for 60 s]"), std::string::npos) << shown(screen());
    int32_t ended = term_world_sent_at(zmodem_abort_bytes);
    EXPECT_GE(ended, 60100);
    EXPECT_LE(ended, 61200);
}

}  // namespace
