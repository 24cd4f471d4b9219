// The RFC 2217 client against a server in two moods, chosen by the first
// byte of the input.
//
// Random: the input is the server's greeting (what it answers to the
// client's offers), then a script that mixes more server bytes with the
// client's port operations. Checks: the client's answers never outgrow what
// the server said (no negotiation loops), no byte is read that the server
// did not send, reads give 0 to 255, the carrier is a plain test.
//
// Proper: the server agrees to the options and then speaks the protocol as
// it should (data with IAC doubled and, unless it sends binary, CR NUL for
// CR; option chatter; modem state reports) between the client's operations.
// Checks: the client reads exactly the data, in order; it has data waiting
// exactly when some is unread; a purge drops everything sent before it; the
// carrier is what the last report said, once the data before it is read.
//
// Either way the port is closed at the end, as the program always does,
// and no descriptor may be left open. The server is in this process, behind
// the client's own socket calls (fuzz/script_server.h).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/script_server.h"
#include "line/port.h"
#include "platform/clock.h"
#include "support/settings.h"
#include "support/signals.h"
#include "tests/virtual/virtual_clock.h"

namespace {

// Taken as each input begins, not once: libFuzzer itself may open pipes
// between inputs (to its symbolizer, when it names a newly covered function).
int first_free_fd = -1;

int lowest_free_fd() {
    int fd = dup(0);
    fuzz_check(fd >= 0, "dup");
    close(fd);
    return fd;
}

}  // namespace

namespace {

const size_t most_backlog = 8192;  // twice what the client's ring holds
// Data per input: two backlogs fill the ring and more; a longer stream only
// costs time, byte by byte.
const size_t most_data = 2 * most_backlog;
const int most_sends_behind = 8;
const uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;

void add(std::vector<uint8_t>* out, std::initializer_list<uint8_t> bytes) { out->insert(out->end(), bytes); }

// The port under test, as hopline opens it from the settings.
port* line = nullptr;
char open_reason[256];

int open_line() {
    line = port_open(port_options{settings.device, 0, -1, 0, 1}, open_reason, sizeof open_reason);
    return line != nullptr;
}

void add_modem_state(std::vector<uint8_t>* out, uint8_t state) {
    add(out, {IAC, SB, 44, 107, state});
    if (state == IAC) out->push_back(IAC);
    add(out, {IAC, SE});
}

void send(const std::vector<uint8_t>& bytes) { script_server_send(bytes.data(), bytes.size()); }

void proper_server(fuzz_reader& in) {
    int binary = in.take() & 1;
    int carrier = in.take() & 1;
    std::vector<uint8_t> greeting = {IAC, DO, 0, IAC, DO, 3, IAC, WILL, 3, IAC, DO, 44};
    add(&greeting, {IAC, binary ? WILL : WONT, 0});
    add_modem_state(&greeting, carrier ? 0x80 : 0);
    script_server_expect(greeting.data(), greeting.size());
    fuzz_check(open_line(), "opens against a proper server");
    fuzz_check(port_carrier(line) == carrier, "the carrier of the greeting");

    // All the data the server sent, and what one operation sends: kept from
    // input to input, so that their buffers are not made anew.
    static std::vector<uint8_t> data, out;
    data.clear();
    size_t read_at = 0;
    long operations = 1, server_bytes = (long)greeting.size();
    int sends_behind = 0;
    while (in.size > 0) {
        int op = in.take();
        operations++;
        out.clear();
        // Each send behind a backlog is held as a segment of its own in a TCP
        // client's socket, with its overhead; a few stay well inside what a
        // real socket holds, as this server's does.
        if (read_at == data.size()) sends_behind = 0;
        if (op % 8 <= 2 && sends_behind >= most_sends_behind) continue;
        switch (op % 8) {
            case 0: {
                // Repeated up to 16 times: more than the client's ring holds.
                // The backlog stays well inside what the client's socket
                // takes in, so that every byte sent is there to be read.
                size_t n;
                const uint8_t* run = in.take_run(&n);
                for (int repeat = 0;
                     repeat <= op / 8 % 16 && data.size() - read_at < most_backlog && data.size() < most_data;
                     repeat++) {
                    for (size_t i = 0; i < n; i++) {
                        out.push_back(run[i]);
                        if (run[i] == IAC) out.push_back(IAC);
                        if (run[i] == '\r' && !binary) out.push_back(0);
                        data.push_back(run[i]);
                    }
                }
                break;
            }
            case 1: {
                uint8_t state = (uint8_t)in.take();
                add_modem_state(&out, state);
                carrier = (state & 0x80) != 0;
                break;
            }
            case 2: {
                // Chatter that changes nothing the data depends on: options
                // other than BINARY, NOP, GA, and reports the client ignores.
                uint8_t option = (uint8_t)(1 + in.take() % 254);
                const uint8_t verbs[] = {WILL, WONT, DO, DONT};
                add(&out, {IAC, verbs[op / 8 % 4], option});
                if (op & 128) add(&out, {IAC, 241, IAC, 249});
                if (op & 64) add(&out, {IAC, SB, 44, 106, 0, IAC, IAC, 1, IAC, SE});
                break;
            }
            case 3:
                for (int i = 0; i <= op / 8 && port_rx_ready(line); i++) {
                    int byte = port_read(line);
                    fuzz_check(read_at < data.size() && byte == data[read_at], "reads exactly the data, in order");
                    read_at++;
                }
                break;
            case 4:
                port_purge(line);
                read_at = data.size();
                break;
            case 5: port_write(line, (uint8_t)in.take()); break;
            case 6:
                if (op & 8) port_dtr(line, op & 16);
                if (op & 32) port_break(line, op & 64);
                if (op & 128) port_set_speed(line, in.take() % 6);
                break;
            case 7: port_idle(line, platform_clock_ms() + 10 * in.take()); break;
        }
        if (!out.empty()) sends_behind++;
        send(out);
        server_bytes += (long)out.size();
        // Without a carrier the line is read at its speed: data may wait
        // in the socket unread; with one, whatever came is ready.
        int ready = port_rx_ready(line);
        fuzz_check(!ready || read_at < data.size(), "data waiting only when some is unread");
        if (carrier && read_at == data.size()) fuzz_check(!ready, "nothing waiting once all is read");
        // Reports come in line with the data: behind a backlog larger than
        // the client takes in at once, one is seen as the data before it is
        // read.
        if (read_at == data.size())
            fuzz_check(port_carrier(line) == carrier, "the carrier is what the last report said");
    }
    // The rest, waited for as the line carries it: ten virtual minutes hold
    // more than the backlog at the slowest speed.
    int32_t give_up = platform_clock_ms() + 600000;
    while (read_at < data.size() && platform_clock_ms() - give_up < 0) {
        if (!port_rx_ready(line)) {
            port_idle(line, give_up);
            continue;
        }
        fuzz_check(port_read(line) == data[read_at], "reads exactly the data, in order");
        read_at++;
    }
    fuzz_check(read_at == data.size(), "all the data arrives");
    fuzz_check(port_carrier(line) == carrier, "the carrier is what the last report said");
    port_close(line);
    // One operation here can be DTR, a break and the speed: 24 bytes.
    fuzz_check(script_server_received() <= 64 + 32 * operations + server_bytes, "no endless negotiation");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    first_free_fd = lowest_free_fd();
    reset_process_blocks();
    reset_signals();
    virtual_clock_reset();
    std::snprintf(settings.device, sizeof settings.device, "%s", script_server_address);
    fuzz_reader in{data, size};
    if (in.take() & 1) {
        proper_server(in);
        script_server_close(1);
        fuzz_check(lowest_free_fd() == first_free_fd, "no descriptor left open");
        return 0;
    }
    size_t greeting_length;
    const uint8_t* greeting = in.take_run(&greeting_length);
    script_server_expect(greeting, greeting_length);
    long server_bytes = (long)greeting_length;
    long operations = 1;

    if (open_line()) {
        long reads = 0;
        while (in.size > 0) {
            int op = in.take();
            operations++;
            switch (op % 10) {
                case 0: {
                    size_t n;
                    const uint8_t* run = in.take_run(&n);
                    script_server_send(run, n);
                    server_bytes += (long)n;
                    break;
                }
                case 1: {
                    int carrier = port_carrier(line);
                    fuzz_check(carrier == 0 || carrier == 1, "the carrier is a plain test");
                    break;
                }
                case 2:
                    for (int i = 0; i <= op / 10 && port_rx_ready(line); i++) {
                        int byte = port_read(line);
                        fuzz_check(byte >= 0 && byte <= 255, "a read gives a byte");
                        reads++;
                    }
                    fuzz_check(reads <= server_bytes, "no byte read that the server did not send");
                    break;
                case 3: port_write(line, (uint8_t)in.take()); break;
                case 4: port_purge(line); break;
                case 5: port_break(line, op & 16); break;
                case 6: port_dtr(line, op & 16); break;
                case 7: port_set_speed(line, in.take() % 6); break;
                case 8: port_idle(line, platform_clock_ms() + 10 * in.take()); break;
                case 9: script_server_close(op & 16); break;
            }
        }
        port_close(line);
    } else {
        fuzz_check(open_reason[0] != 0, "a failed open says why");
    }
    // Answers are at most as long as what they answer; our own commands
    // take at most 16 bytes each, the opening 43.
    fuzz_check(script_server_received() <= 64 + 16 * operations + server_bytes, "no endless negotiation");
    script_server_close(1);
    fuzz_check(lowest_free_fd() == first_free_fd, "no descriptor left open");
    return 0;
}
