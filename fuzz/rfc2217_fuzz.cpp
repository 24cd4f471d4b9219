// The RFC 2217 client over random server bytes. The input is the server's
// greeting (what it answers to the client's offers), then a script that
// mixes more server bytes with the client's port operations; the port is
// closed at the end, as the program always does. Checks: the client's
// answers never outgrow what the server said (no negotiation loops), no
// byte is read that the server did not send, reads give 0 to 255, the
// carrier is a plain test, and no descriptor is left open.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "fuzz/loopback_server.h"
#include "line/port.h"
#include "platform/clock.h"
#include "platform/virtual/virtual_clock.h"
#include "support/settings.h"
#include "support/signals.h"

namespace {

char device[64];
int first_free_fd = -1;

struct reader {
    const uint8_t* data;
    size_t size;
    int take() {
        if (size == 0) return 0;
        size--;
        return *data++;
    }
    const uint8_t* take_run(size_t* length) {
        size_t n = (size_t)take();
        if (n > size) n = size;
        const uint8_t* run = data;
        data += n, size -= n;
        *length = n;
        return run;
    }
};

int lowest_free_fd() {
    int fd = dup(0);
    fuzz_check(fd >= 0, "dup");
    close(fd);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int port = loopback_listen();
    std::snprintf(device, sizeof device, "rfc2217://127.0.0.1:%d", port);
    first_free_fd = lowest_free_fd();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_process_blocks();
    reset_signals();
    virtual_clock_reset();
    std::snprintf(settings.device, sizeof settings.device, "%s", device);
    reader in{data, size};
    size_t greeting_length;
    const uint8_t* greeting = in.take_run(&greeting_length);
    loopback_expect(greeting, greeting_length);
    long server_bytes = (long)greeting_length;
    long operations = 1;

    if (port_open(0)) {
        long reads = 0;
        while (in.size > 0) {
            int op = in.take();
            operations++;
            switch (op % 10) {
                case 0: {
                    size_t n;
                    const uint8_t* run = in.take_run(&n);
                    loopback_send(run, n);
                    server_bytes += (long)n;
                    break;
                }
                case 1: {
                    int carrier = port_carrier();
                    fuzz_check(carrier == 0 || carrier == 1, "the carrier is a plain test");
                    break;
                }
                case 2:
                    for (int i = 0; i <= op / 10 && port_rx_ready(); i++) {
                        int byte = port_read();
                        fuzz_check(byte >= 0 && byte <= 255, "a read gives a byte");
                        reads++;
                    }
                    fuzz_check(reads <= server_bytes, "no byte read that the server did not send");
                    break;
                case 3: port_write((uint8_t)in.take()); break;
                case 4: port_purge(); break;
                case 5: port_break(op & 16); break;
                case 6: port_dtr(op & 16); break;
                case 7: port_set_speed(in.take() % 6); break;
                case 8: port_idle(platform_clock_ms() + 10 * in.take()); break;
                case 9: loopback_close(op & 16); break;
            }
        }
        port_close();
    } else {
        fuzz_check(port_failure()[0] != 0, "a failed open says why");
    }
    // Answers are at most as long as what they answer; our own commands
    // take at most 16 bytes each, the opening 43.
    fuzz_check(loopback_received() <= 64 + 16 * operations + server_bytes, "no endless negotiation");
    loopback_close(1);
    fuzz_check(lowest_free_fd() == first_free_fd, "no descriptor left open");
    return 0;
}
