// hopline-term given a line it cannot use: status 2 and the reason on
// standard error, or status 1 when the line opens but no call stands.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/run_program.h"
#include "tests/shown.h"

namespace {

struct open_case {
    const char* name;
    std::vector<std::string> arguments;  // PORT stands for a port nobody listens on
    std::string settings;                // hopline.ini, or "" for none
    std::string said;                    // on standard error
};

const open_case open_cases[] = {
    {"Refused",
     {"127.0.0.1:PORT"},
     "",
     "hopline-term: cannot open the line (rfc2217://127.0.0.1:PORT: connect: Connection refused)\n"},
    {"RefusedUrl", {"rfc2217://127.0.0.1:PORT"}, "", "(rfc2217://127.0.0.1:PORT: connect: Connection refused)\n"},
    {"Console",
     {"/dev/console"},
     "",
     "(/dev/console: the system console; name your modem with device in hopline.ini)\n"},
    {"NotASerialLine", {"/dev/null"}, "", "(/dev/null: not a serial line with modem control)\n"},
    {"NoSuchDevice", {"/no/such/tty"}, "", "(/no/such/tty: No such file or directory)\n"},
    {"TheSettingsDevice",
     {},
     "userid guest\ndevice rfc2217://127.0.0.1:PORT\n",
     "(rfc2217://127.0.0.1:PORT: connect: Connection refused)\n"},
    {"TheSettingsConsole", {}, "device /dev/console\n", "(/dev/console: the system console;"},
    {"NoSettings", {}, "", "hopline-term: can't open `hopline.ini'"},
    {"NoDownloadDir",
     {"--download-dir", "/no/such/dir", "127.0.0.1:PORT"},
     "",
     "hopline-term: --download-dir /no/such/dir: No such file or directory\n"},
    {"DownloadDirAFile",
     {"--download-dir", "/dev/null", "127.0.0.1:PORT"},
     "",
     "hopline-term: --download-dir /dev/null: not a directory\n"},
    // A device name is taken up to hopline.ini's longest value, 177 bytes.
    {"LongestDeviceName",
     {"/no/such/" + std::string(168, 'x')},
     "",
     "(/no/such/" + std::string(168, 'x') + ": No such file or directory)\n"},
    {"DeviceNameTooLong", {"/no/such/" + std::string(169, 'x')}, "", "hopline-term: the device name is too long\n"},
};

std::string with_port(std::string text, int port) {
    for (size_t at = text.find("PORT"); at != std::string::npos; at = text.find("PORT"))
        text.replace(at, 4, std::to_string(port));
    return text;
}

TEST(TermOpen, ALineThatCannotBeOpenedIsStatus2WithTheReason) {
    int port = 0;
    int held = hold_loopback_port(&port);
    ASSERT_GE(held, 0);
    for (const open_case& c : open_cases) {
        std::string dir = make_temp_dir();
        if (!c.settings.empty()) write_file(dir + "/hopline.ini", with_port(c.settings, port));
        std::vector<std::string> argv = {HOPLINE_TERM_BINARY, "--for", "1"};
        for (const std::string& a : c.arguments) argv.push_back(with_port(a, port));
        // HOME and XDG_CONFIG_HOME in the test's directory: no user's hopline.ini is found.
        program_result r = run_program(argv, dir, {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir, "HOPLINE_INI="});
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(with_port(c.said, port)), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        remove_tree(dir);
    }
    close(held);
}

// The line opens, but hopline left no call on it: said, and status 1.
TEST(TermOpen, ALineWithoutACallIsStatus1) {
    std::string dir = make_temp_dir();
    child_process sim;
    int port = start_simulator(sim, {}, dir + "/sim.log");
    ASSERT_NE(port, 0) << sim.seen;
    program_result r = run_program({HOPLINE_TERM_BINARY, "--for", "1.5", "127.0.0.1:" + std::to_string(port)}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "[no carrier: no call stands on the line]\r\n[no carrier: there was no call]\r\n") << shown(r.out);
    stop_child(sim);
    remove_tree(dir);
}

// A port server that reports the carrier up, then in one piece a screen
// larger than one look at the line takes and the carrier falling: every
// byte that came before the carrier fell is shown, then the loss.
TEST(TermOpen, TheLastBytesBeforeTheCarrierFellAreAllShown) {
    int port = 0;
    int listener = listen_on_loopback(&port);
    ASSERT_GE(listener, 0);
    std::string screen;
    for (int i = 0; screen.size() < 10000; i++) screen += "line " + std::to_string(i) + " of the last screen\r\n";
    screen += "Goodbye.\r\n";
    const std::string carrier_up = "\xff\xfb\x2c\xff\xfa\x2c\x6b\x80\xff\xf0";  // WILL COM-PORT, DCD on
    const std::string carrier_down = "\xff\xfa\x2c\x6b\x08\xff\xf0";            // DCD changed, off
    std::thread server([&] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        send(fd, carrier_up.data(), carrier_up.size(), MSG_NOSIGNAL);
        usleep(1500 * 1000);  // past hopline-term's wait for the first report
        std::string last = screen + carrier_down;
        send(fd, last.data(), last.size(), MSG_NOSIGNAL);
        int closed = 0;
        read_until(fd, "never sent", &closed, 10000);
        close(fd);
    });
    std::string dir = make_temp_dir();
    program_result r = run_program({HOPLINE_TERM_BINARY, "--for", "10", "127.0.0.1:" + std::to_string(port)}, dir);
    server.join();
    close(listener);
    remove_tree(dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out == screen + "[carrier lost]\r\n")
        << r.out.size() << " bytes shown of " << screen.size() << ", ending "
        << shown(r.out.substr(r.out.size() > 60 ? r.out.size() - 60 : 0));
}

}  // namespace
