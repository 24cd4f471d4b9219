// hopline-peek: opens a network serial port (RFC 2217) as a terminal program
// would after hopline, raises DTR, and shows what the line brings for a
// while: the call that hopline left standing. With a line to type, it sends
// it once the line asks for input (a prompt ending in "? "), and shows the
// answer up to the next prompt; each wait lasts SECONDS at most.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/port_net.h"
#include "platform/clock.h"

namespace {

const char usage[] =
    "usage: hopline-peek HOST:PORT [SECONDS [LINE]]\n"
    "Opens the RFC 2217 port at HOST:PORT as a terminal program would after\n"
    "hopline, raises DTR and shows what the line brings for SECONDS (2, at most\n"
    "600). With LINE, types it once the line asks for input (a prompt ending in\n"
    "\"? \") and shows the answer up to the next prompt. The exit status is 0 when\n"
    "the carrier is still up at the end, 1 when it is down or the port cannot be\n"
    "opened, 2 for a bad command line.\n"
    "\n"
    "  -h, --help   show this text and exit\n";

int asks_for_help(const char* word) { return std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0; }

// Shows what comes for the given time, or, when `to_prompt`, until a prompt.
void show_for(int32_t ms, int to_prompt) {
    int32_t deadline = platform_clock_ms() + ms;
    int last = 0, before = 0;
    while (platform_clock_ms() - deadline < 0 && !(to_prompt && before == '?' && last == ' ')) {
        if (net_rx_ready()) {
            before = last;
            // Shown as it comes, all eight bits: a stray Telnet byte is seen.
            int byte = net_read();
            std::putchar(byte);
            last = byte & 0x7F;
        } else {
            std::fflush(stdout);
            net_idle(deadline);
        }
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && asks_for_help(argv[1])) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc < 2 || argc > 4) {
        std::fputs(usage, stderr);
        return 2;
    }
    int seconds = argc > 2 ? std::atoi(argv[2]) : 2;
    if (seconds < 1 || seconds > 600) seconds = 2;
    if (!net_open(argv[1])) {
        std::fprintf(stderr, "hopline-peek: cannot open the port%s\n", port_failure_text);
        return 1;
    }
    net_dtr(1);
    int typing = argc > 3;
    show_for(seconds * 1000, typing);
    if (typing) {
        for (const char* p = argv[3]; *p != 0; p++) net_write((uint8_t)*p);
        net_write('\r');
        show_for(seconds * 1000, 1);
    }
    int carrier = net_carrier();
    std::printf("\n[carrier %s]\n", carrier ? "up: the call stands" : "down: no call");
    net_close();
    return carrier ? 0 : 1;
}
