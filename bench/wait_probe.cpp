// hopline-wait-probe: the program's own waits run in this process on the
// host clock, each timed against the moment the millisecond clock reached
// its end. The port's writes and DTR go through operations of the probe's
// own around the driver's, so the waits that sit inside dial_access and
// hang_up are timed by the line actions around them.
//
//   hopline-wait-probe KIND OUT COUNT
//
//   delay5, delay50, delay100   delay_cs(5), (50), (100); no line
//   recv      recv_timed(1) with carrier up and nothing said; and what one
//             carrier test (port_carrier) costs on this line
//   carrier   the carrier wait (carrier_wait 1 s, a number that never
//             answers) and the 2 s of DTR low after each attempt; COUNT
//             rounds of the ten attempts
//   hangup    hang_up with a carrier that never drops (30 s)
//
// The line kinds run in a directory whose hopline.ini names the device. OUT
// gets one line per sample: "sample <wait> <late_us> <length_minus_nominal_us>",
// where late is measured from the clock's own deadline and the length from
// the call.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "call/dial.h"
#include "call/options.h"
#include "line/modem.h"
#include "line/port.h"
#include "platform/clock.h"
#include "platform/host/clock_host.h"
#include "support/clock.h"
#include "support/settings.h"

namespace {

int64_t now_ns() { return monotonic_ns(); }

// Where on the real clock the millisecond clock reads 0: found from the
// moments it steps, to a few tens of nanoseconds.
int64_t clock_zero_ns;

void find_clock_zero() {
    enum { rounds = 15 };
    int64_t found[rounds];
    for (int i = 0; i < rounds; i++) {
        int32_t before = platform_clock_ms();
        int32_t after;
        int64_t t;
        do {
            t = now_ns();
            after = platform_clock_ms();
        } while (after == before);
        // The step came within one pass of t, unless the pass was held up:
        // the median leaves such rounds out.
        found[i] = t - (int64_t)after * 1000000;
    }
    std::sort(found, found + rounds);
    clock_zero_ns = found[rounds / 2];
}

int32_t tick_of(int64_t t) { return (int32_t)((t - clock_zero_ns) / 1000000); }
int64_t time_of_tick(int32_t tick) { return clock_zero_ns + (int64_t)tick * 1000000; }

// Waits for the clock to step and returns the new reading, so that a wait
// begun now begins on its tick.
int32_t next_tick() {
    int32_t start = platform_clock_ms();
    int32_t now;
    do now = platform_clock_ms();
    while (now == start);
    return now;
}

FILE* out;

void sample(const char* wait, int64_t start_ns, int64_t end_ns, int32_t nominal_ms) {
    int64_t deadline = time_of_tick(tick_of(start_ns) + nominal_ms);
    double late_us = (double)(end_ns - deadline) / 1000.0;
    double length_us = (double)(end_ns - start_ns - (int64_t)nominal_ms * 1000000) / 1000.0;
    std::fprintf(out, "sample %s %.1f %.1f\n", wait, late_us, length_us);
    std::fflush(out);
}

// What the program did on the line, with the time before and after.
struct line_action {
    int64_t before_ns, after_ns;
    char kind;  // 'w' a byte written, 'd' DTR set
    int value;
};

enum { action_capacity = 8192 };
line_action actions[action_capacity];
int action_count;

void record(char kind, int value, int64_t before, int64_t after) {
    if (action_count < action_capacity) actions[action_count++] = {before, after, kind, value};
}

// The open port, its driver's operations, and the same with the writes and
// DTR timed.
port* probed;
const port_ops* driver;
port_ops probe_ops;

void probe_send(port* p, const uint8_t* bytes, int count) {
    int64_t before = now_ns();
    driver->send(p, bytes, count);
    for (int i = 0; i < count; i++) record('w', bytes[i], before, now_ns());
}

void probe_dtr(port* p, int on) {
    int64_t before = now_ns();
    driver->dtr(p, on);
    record('d', on, before, now_ns());
}

void delays(int16_t hundredths, int count) {
    char name[32];
    std::snprintf(name, sizeof name, "delay_cs(%d)", hundredths);
    for (int i = 0; i < count; i++) {
        next_tick();
        int64_t start = now_ns();
        delay_cs(hundredths);
        sample(name, start, now_ns(), 10 * hundredths);
    }
}

// The carrier wait and the DTR-low wait after each failed attempt: the
// suffix's CR, then the CR after the attempt, DTR down, DTR up.
void carrier_waits() {
    settings.carrier_wait = 1;
    action_count = 0;
    dial_access(probed, "0");
    for (int i = 2; i + 1 < action_count; i++) {
        const line_action& dtr_off = actions[i];
        if (dtr_off.kind != 'd' || dtr_off.value != 0) continue;
        const line_action& suffix = actions[i - 2];
        const line_action& after = actions[i - 1];
        const line_action& dtr_on = actions[i + 1];
        if (suffix.kind != 'w' || after.kind != 'w' || dtr_on.kind != 'd' || dtr_on.value != 1) continue;
        sample("carrier_wait(1s)", suffix.after_ns, after.before_ns, 1000);
        sample("dtr_low(2s)", dtr_off.after_ns, dtr_on.before_ns, 2000);
    }
}

int carrier_up() {
    settings.carrier_wait = 60;
    if (dial_access(probed, settings.access_number)) return 1;
    std::fprintf(stderr, "hopline-wait-probe: no carrier\n");
    return 0;
}

void receive_waits(int count) {
    if (!carrier_up()) return;
    port_purge(probed);
    for (int i = 0; i < count; i++) {
        next_tick();
        int64_t start = now_ns();
        int c = recv_timed(probed, 1);
        int64_t end = now_ns();
        if (c != -1 || !port_carrier(probed)) {
            port_purge(probed);
            continue;
        }
        sample("recv_timed(1)", start, end, 1000);
    }
    // What the line makes one carrier test cost: every pass of a wait makes
    // one, and so does every received byte.
    for (int i = 0; i < 200; i++) {
        int64_t start = now_ns();
        port_carrier(probed);
        std::fprintf(out, "test %.1f\n", (double)(now_ns() - start) / 1000.0);
    }
}

void hang_up_waits(int count) {
    if (!carrier_up()) return;
    for (int i = 0; i < count; i++) {
        if (!port_carrier(probed)) break;
        action_count = 0;
        hang_up(probed);
        const line_action* off = nullptr;
        for (int k = 0; k < action_count; k++) {
            if (actions[k].kind != 'd') continue;
            if (actions[k].value == 0) {
                off = &actions[k];
            } else if (off != nullptr) {
                sample("hang_up(30s)", off->after_ns, actions[k].before_ns, 30000);
                break;
            }
        }
    }
}

int on_the_line(const char* kind, int count) {
    char program[] = "hopline-wait-probe", force[] = "-f", city[] = "X", number[] = "1";
    char* argv[] = {program, force, city, number, nullptr};
    load_settings(4, argv);
    char reason[256];
    probed = port_open(port_options{settings.device, settings.port_index, -1, 0, 1}, reason, sizeof reason);
    if (probed == nullptr) {
        std::fprintf(stderr, "hopline-wait-probe: cannot open the port%s\n", reason);
        return 1;
    }
    driver = probed->ops;
    probe_ops = *driver;
    probe_ops.send = probe_send;
    probe_ops.dtr = probe_dtr;
    probed->ops = &probe_ops;
    if (std::strcmp(kind, "recv") == 0) {
        receive_waits(count);
    } else if (std::strcmp(kind, "carrier") == 0) {
        for (int i = 0; i < count; i++) carrier_waits();
    } else {
        hang_up_waits(count);
    }
    port_close(probed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: hopline-wait-probe delay5|delay50|delay100|recv|carrier|hangup OUT COUNT\n");
        return 2;
    }
    out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 2;
    }
    int count = std::atoi(argv[3]);
    find_clock_zero();
    int status = 0;
    if (std::strncmp(argv[1], "delay", 5) == 0) {
        delays((int16_t)std::atoi(argv[1] + 5), count);
    } else {
        status = on_the_line(argv[1], count);
    }
    std::fclose(out);
    return status;
}
