// hopline-term on an RFC 2217 line whose far end is as fast as the socket:
// an idle session sleeps until the line or the keyboard has something, and
// a ZMODEM upload crosses whole (the line moves blocks, not bytes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/net/rfc2217_peer.h"
#include "tests/run_program.h"

namespace {

struct ran {
    int status;
    long wakeups;  // voluntary context switches: the times it slept
    std::string out;
};

// hopline-term on the peer's line, its keyboard a pipe that sends `keys`
// and then stays open and quiet.
ran run_term(const rfc2217_peer& peer, const std::vector<std::string>& options, const std::string& keys,
             const std::string& dir) {
    int keyboard[2];
    EXPECT_EQ(pipe(keyboard), 0);
    std::string out_path = dir + "/out";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(keyboard[0], 0);
        close(keyboard[1]);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<std::string> argv = {HOPLINE_TERM_BINARY, "127.0.0.1:" + std::to_string(peer.port)};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(keyboard[0]);
    if (!keys.empty()) {
        EXPECT_EQ(write(keyboard[1], keys.data(), keys.size()), (ssize_t)keys.size());
    }
    int raw = 0;
    rusage use = {};
    wait4(pid, &raw, 0, &use);
    close(keyboard[1]);
    ran r = {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), use.ru_nvcsw, read_file(out_path)};
    return r;
}

// A session with nothing coming and nothing typed for three seconds: the
// old pass every 10 ms slept some 300 times. What is left is the opening
// and the closing of the line.
TEST(TermWait, AnIdleSessionSleepsUntilTheLineOrTheKeyboardHasSomething) {
    rfc2217_peer peer;
    ASSERT_TRUE(rfc2217_peer_start(peer));
    std::string dir = make_temp_dir();
    ran r = run_term(peer, {"--for", "3"}, "", dir);
    rfc2217_peer_stop(peer);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("carrier up: the call stands"), std::string::npos) << r.out;
    EXPECT_LT(r.wakeups, 30) << "times it slept in 3 s of nothing";
    remove_tree(dir);
}

// Keys typed while the line is quiet go out at once, each as the peer gets
// it, whatever else the session waits for.
TEST(TermWait, KeysReachTheLineWhileTheSessionWaits) {
    rfc2217_peer peer;
    ASSERT_TRUE(rfc2217_peer_start(peer));
    std::string dir = make_temp_dir();
    ran r = run_term(peer, {"--for", "1"}, "hello\xff", dir);
    rfc2217_peer_stop(peer);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(peer.from_client.load(), 6) << "five letters and 0xFF, undoubled at the peer";
    remove_tree(dir);
}

// A 256 kB upload by Ctrl-A s through an unpaced line: rz at the far end
// gets the file whole.
TEST(TermWait, AZmodemUploadCrossesAnUnpacedLineWhole) {
    if (access("/usr/bin/rz", X_OK) != 0 || access("/usr/bin/sz", X_OK) != 0) GTEST_SKIP() << "needs lrzsz";
    std::string dir = make_temp_dir();
    std::string far = dir + "/far";
    ASSERT_EQ(mkdir(far.c_str(), 0700), 0);
    std::string file(256 * 1024, '\0');
    for (size_t i = 0; i < file.size(); i++) file[i] = (char)((i * 7919) >> 3);
    write_file(dir + "/upload.bin", file);
    rfc2217_peer peer;
    peer.mode = peer_program;
    peer.program = {"rz", "-q", "-b", "-y"};
    peer.program_dir = far;
    ASSERT_TRUE(rfc2217_peer_start(peer));
    // The quit waits behind the prompt's answer until the transfer is over.
    ran r = run_term(peer, {"--for", "60"}, "\x01supload.bin\r\x01q", dir);
    rfc2217_peer_stop(peer);
    EXPECT_NE(r.out.find("zmodem send done"), std::string::npos) << r.out;
    EXPECT_EQ(peer.program_status.load(), 0);
    EXPECT_TRUE(read_file(far + "/upload.bin") == file) << "the file at the far end differs";
    remove_tree(dir);
}

}  // namespace
