// hopline-peek: opens a network serial port (RFC 2217) as a terminal program
// would after hopline, raises DTR, and shows what the line brings for a
// while: the call that hopline left standing. With a line to type, it sends
// it once the line asks for input (a prompt ending in "? "), and shows the
// answer up to the next prompt; each wait lasts SECONDS at most.
#include <cstdio>
#include <cstdlib>

#include "line/port_tty.h"
#include "platform/clock.h"

namespace {

// Shows what comes for the given time, or, when `to_prompt`, until a prompt.
void show_for(int32_t ms, int to_prompt) {
    int32_t deadline = platform_clock_ms() + ms;
    int last = 0, before = 0;
    while (platform_clock_ms() - deadline < 0 && !(to_prompt && before == '?' && last == ' ')) {
        if (net_rx_ready()) {
            before = last;
            last = net_read() & 0x7F;
            std::putchar(last);
        } else {
            std::fflush(stdout);
            net_idle(deadline);
        }
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: hopline-peek HOST:PORT [SECONDS [LINE]]\n");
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
