#include "fuzz/record_line.h"

#include <climits>

#include "fuzz/fuzz_support.h"
#include "line/modem.h"
#include "line/port.h"
#include "platform/clock.h"
#include "support/settings.h"
#include "support/signals.h"
#include "tests/virtual/virtual_clock.h"

record_line_block record_line;

namespace {

enum { stuck_limit = 100000 };  // waits in a row that let no time pass
long stuck = 0;

int32_t next_arrival() {
    return record_line.taken < record_line.arriving_count ? record_line.arrival_ms[record_line.taken] : INT32_MAX;
}

void record_set_speed(port*, int) { record_line.ops++; }
void record_dtr(port*, int) { record_line.ops++; }
void record_purge(port*) { record_line.ops++; }
void record_close(port*) { record_line.ops++; }

int record_carrier(port*) {
    record_line.ops++;
    return platform_clock_ms() < record_line.carrier_lost_ms;
}

int record_lost(port*) {
    record_line.ops++;
    return 0;
}

int record_rx_ready(port*) {
    record_line.ops++;
    return next_arrival() <= platform_clock_ms();
}

int record_take(port*, uint8_t* bytes, int capacity) {
    record_line.ops++;
    fuzz_check(next_arrival() <= platform_clock_ms(), "port_read only when a byte is waiting");
    int count = 0;
    while (count < capacity && next_arrival() <= platform_clock_ms())
        bytes[count++] = record_line.arriving[record_line.taken++];
    return count;
}

void record_send(port*, const uint8_t* bytes, int count) {
    record_line.ops++;
    for (int i = 0; i < count; i++) {
        fuzz_check(record_line.sent_count < record_capacity, "sent bytes fit the record");
        record_line.sent[record_line.sent_count++] = recorded_byte{platform_clock_ms(), bytes[i]};
    }
}

void record_break(port*, int on) {
    record_line.ops++;
    fuzz_check(record_line.breaks_on < record_capacity, "breaks fit the record");
    if (on) {
        fuzz_check(!record_line.break_is_on, "a break starts only when none is on");
        record_line.break_on_ms[record_line.breaks_on++] = platform_clock_ms();
    } else {
        fuzz_check(record_line.break_is_on, "a break ends only when one is on");
        record_line.break_off_ms[record_line.breaks_off++] = platform_clock_ms();
    }
    record_line.break_is_on = on != 0;
}

int record_wait(port*, int32_t deadline_ms, port_also*, int) {
    record_line.ops++;
    int32_t now = platform_clock_ms();
    int32_t target = deadline_ms;
    if (next_arrival() < target) target = next_arrival();
    if (record_line.carrier_lost_ms < target) target = record_line.carrier_lost_ms;
    if (target > now) {
        stuck = 0;
        virtual_clock_advance_to(target);
    } else {
        fuzz_check(++stuck < stuck_limit, "a wait loop lets no time pass");
    }
    return 0;
}

const port_ops record_ops = {record_set_speed, record_dtr,   record_carrier, record_rx_ready, record_take, record_send,
                             record_purge,     record_break, record_close,   record_lost,     record_wait};

port record_port = {&record_ops};

}  // namespace

port* port_open(const port_options&, char* reason, size_t capacity, const char** note) {
    if (capacity != 0) reason[0] = 0;
    if (note != nullptr) *note = "";
    record_line.ops++;
    return &record_port;
}

port* record_line_port() { return &record_port; }

void record_line_reset() {
    reset_process_blocks();
    reset_modem_layer();
    reset_signals();
    virtual_clock_reset();
    record_line.sent_count = 0;
    record_line.breaks_on = record_line.breaks_off = 0;
    record_line.break_is_on = 0;
    record_line.arriving = nullptr;
    record_line.arrival_ms = nullptr;
    record_line.arriving_count = 0;
    record_line.taken = 0;
    record_line.carrier_lost_ms = INT32_MAX;
    record_line.ops = 0;
    stuck = 0;
}
