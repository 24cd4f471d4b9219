// The world's block, its line toward the terminal side and its clock; the
// line editor its parts share.
#include "sim/world/world.h"

#include <algorithm>
#include <cstring>

// Simulates a modem line on a virtual microsecond clock. Bytes for the terminal side enter a ring
// with a due time each, and running the world to a given time steps from event to event, making
// due bytes readable and firing timers on the way. The calls that write, switch DTR, signal a
// break or change speed first bring the world to the caller's time, while the read calls leave the
// clock alone and see only what an earlier run delivered. State is shared through these globals,
// so sim_reset comes first: a zeroed timer would count as due at time 0.
sim_setup sim_world_setup;
sim_hooks sim_world_hooks;
sim_world_block sim_world;

namespace {

// The ring size divides 2^32, so slots stay in sequence even when a counter wraps. Counter 8195
// gives slot 3.
uint32_t slot(uint32_t counter) { return counter % sim_queue_size; }

int64_t babble_at() { return sim_world.babbling ? sim_whole_ms_up(sim_world.babble_us) : sim_never; }

// Babble keeps to the line's speed even when bytes are not paced, so that
// time passes while it goes on.
void babble_until(int64_t t) {
    while (sim_world.babbling && babble_at() <= t) {
        char c = sim_noise_byte();
        sim_emit(&c, 1, babble_at(), 1);
        int32_t bps = sim_world.bits_per_second > 0 ? sim_world.bits_per_second : 2400;
        // Ten bit times a byte: 4166 us at 2400 bps. The unrounded time is advanced, so rounding
        // does not add up: from 0 the bytes go at 0, 5000 and 9000 us.
        sim_world.babble_us += 10 * (int64_t)1000000 / bps;
    }
}

int64_t earliest_timer() {
    int64_t t = babble_at();
    if (sim_world.dial_answer_at < t) t = sim_world.dial_answer_at;
    if (sim_world.carrier_rise_at < t) t = sim_world.carrier_rise_at;
    if (sim_world.hangup_at < t) t = sim_world.hangup_at;
    if (sim_world.outdial_result_at < t) t = sim_world.outdial_result_at;
    return t;
}

// Hands over every byte due by the given time, one at a time: the carrier
// can fall after any network byte. (Counters in locals: the loop runs for
// every byte a fast system sends.)
void deliver_until(int64_t t) {
    uint32_t arrived = sim_world.arrived, tail = sim_world.tail;
    while (arrived != tail && sim_world.due_us[slot(arrived)] <= t) {
        uint32_t at = slot(arrived++);
        if (!sim_world.from_network[at]) continue;
        sim_world.network_bytes++;
        if (sim_world_setup.carrier_lost_at_byte > 0 &&
            sim_world.network_bytes == sim_world_setup.carrier_lost_at_byte && sim_world.carrier) {
            // The callee works on the shared block, so the counter is stored first and both are
            // reloaded after. With a stale tail, bytes removed by sim_drop_pending would still be
            // delivered.
            sim_world.arrived = arrived;
            sim_carrier_lost(sim_world.due_us[at]);
            arrived = sim_world.arrived;
            tail = sim_world.tail;
        }
    }
    sim_world.arrived = arrived;
}

// Stand-in for the world catching up when given an earlier time.
int64_t world_time(int64_t now_us) { return now_us > sim_world.now_us ? now_us : sim_world.now_us; }

}  // namespace

void sim_reset() {
    std::memset(&sim_world_setup, 0, sizeof sim_world_setup);
    std::strcpy(sim_world_setup.access_number, "5551234");
    std::strcpy(sim_world_setup.user_id, "guest");
    std::strcpy(sim_world_setup.password, "secret");
    sim_world_setup.carrier_delay_ms = 2000;
    sim_world_setup.answer_delay_ms = 200;
    sim_world_setup.no_answer_ms = 45000;
    sim_world_setup.hangup_delay_ms = 50;
    sim_world_setup.split_gap_ms = 300;
    sim_world_setup.byte_pacing = 1;

    sim_world_hooks = sim_hooks();

    std::memset(&sim_world, 0, sizeof sim_world);
    sim_world.bits_per_second = 2400;
    sim_world.modem = modem_command_mode;
    sim_world.echo = 1;
    sim_world.dial_answer_at = sim_never;
    sim_world.carrier_rise_at = sim_never;
    sim_world.hangup_at = sim_never;
    sim_world.outdial_result_at = sim_never;
    sim_world.stage = sim_idle;
    sim_world.noise_seed = 12345;
}

int sim_line_edit(sim_typed_line& line, uint8_t byte) {
    if (byte == '\r') {
        // The terminator fits because length stops at 199. The text must be used before the next
        // byte is fed in, which may overwrite it from the start.
        line.text[line.length] = 0;
        line.length = 0;
        line.ended_lost = line.lost;
        line.lost = 0;
        return 1;
    }
    if (byte == 8 || byte == 127) {
        // Only stored bytes are taken back. After 200 typed characters 199 are stored and one is
        // lost; a DEL leaves 198, still with one lost.
        if (line.length > 0) line.length--;
    } else if (byte != '\n' && line.length < sim_line_capacity - 1) {
        line.text[line.length++] = (char)byte;
    } else if (byte != '\n') {
        line.lost++;
    }
    return 0;
}

void sim_emit(const char* text, int length, int64_t earliest_us, int from_network) {
    sim_emit_at(text, length, earliest_us, from_network, sim_world.bits_per_second);
}

void sim_emit_at(const char* text, int length, int64_t earliest_us, int from_network, int32_t bits_per_second) {
    int64_t byte_us = 0;
    if (sim_world_setup.byte_pacing && bits_per_second > 0) byte_us = 10 * (int64_t)1000000 / bits_per_second;
    uint8_t high = sim_world_setup.eight_bit_noise ? 0x80 : 0;
    uint8_t network = (uint8_t)(from_network != 0);
    uint32_t tail = sim_world.tail;
    const uint32_t head = sim_world.head;
    int64_t free_us = sim_world.line_free_us;
    // Setting bit 7 needs the byte loop below, so noise rules out the block copy even when
    // unpaced.
    if (byte_us == 0 && !high) {
        // Unpaced, all due at once: copied whole, in at most two pieces where the ring wraps.
        int64_t due = free_us > earliest_us ? free_us : earliest_us;
        // Measured from head, not arrived: bytes that are readable but unread still occupy their
        // slots.
        uint32_t space = sim_queue_size - (tail - head);
        uint32_t count = (uint32_t)length < space ? (uint32_t)length : space;
        for (uint32_t done = 0; done < count;) {
            uint32_t at = slot(tail + done);
            uint32_t piece = count - done < sim_queue_size - at ? count - done : sim_queue_size - at;
            std::memcpy(sim_world.bytes + at, text + done, piece);
            std::memset(sim_world.from_network + at, network, piece);
            std::fill(sim_world.due_us + at, sim_world.due_us + at + piece, due);
            done += piece;
        }
        sim_world.tail = tail + count;
        if (count > 0) sim_world.line_free_us = due;
        return;
    }
    for (int i = 0; i < length; i++) {
        if (tail - head >= sim_queue_size) break;  // a full line loses the rest
        // A byte starts when the line is free and the earliest time has come. At 2400 bps, with
        // the line free at 10000 and earliest 12000, the first two are due at 16166 and 20332.
        int64_t start_us = free_us > earliest_us ? free_us : earliest_us;
        free_us = start_us + byte_us;
        uint32_t at = slot(tail++);
        sim_world.due_us[at] = free_us;
        sim_world.bytes[at] = (uint8_t)((uint8_t)text[i] | high);
        sim_world.from_network[at] = network;
    }
    sim_world.tail = tail;
    sim_world.line_free_us = free_us;
}

void sim_emit_text(const char* text, int64_t earliest_us, int from_network) {
    sim_emit(text, (int)std::strlen(text), earliest_us, from_network);
}

void sim_drop_pending() {
    // Bytes already readable stay. The line is then free from now on, so new text does not wait
    // behind the dropped bytes.
    sim_world.tail = sim_world.arrived;
    sim_world.line_free_us = sim_world.now_us;
}

void sim_run_until_us(int64_t now_us) {
    now_us = world_time(now_us);
    for (;;) {
        // Each event handled must clear or move its timer, or this loop would find it due again
        // and never end.
        int64_t t = sim_next_event_us();
        if (t > now_us) break;
        if (t > sim_world.now_us) sim_world.now_us = t;
        // Bytes come first, so those due at the same instant as a timer are readable before it
        // acts.
        deliver_until(t);
        sim_modem_timers(t);
        babble_until(t);
        sim_outdial_timers(t);
    }
    if (now_us > sim_world.now_us) sim_world.now_us = now_us;
}

int64_t sim_next_event_us() {
    int64_t t = earliest_timer();
    if (sim_world.arrived != sim_world.tail) {
        // The first pending byte is enough, as due times never decrease along the queue.
        int64_t due = sim_world.due_us[slot(sim_world.arrived)];
        if (due < t) t = due;
    }
    return t;
}

void sim_dte_write_us(uint8_t byte, int64_t now_us) {
    sim_run_until_us(now_us);
    sim_modem_input(byte);
}

void sim_dte_dtr_us(int on, int64_t now_us) {
    sim_run_until_us(now_us);
    sim_modem_dtr(on != 0);
}

void sim_dte_break_us(int on, int64_t now_us) {
    sim_run_until_us(now_us);
    if (on) sim_world.breaks++;
}

void sim_dte_speed_us(int32_t bits_per_second, int64_t now_us) {
    sim_run_until_us(now_us);
    // A speed out of range is ignored. Bytes already queued keep their due times.
    if (bits_per_second >= sim_slowest_bps && bits_per_second <= sim_fastest_bps)
        sim_world.bits_per_second = bits_per_second;
}

int sim_dte_readable() { return (int)(sim_world.arrived - sim_world.head); }

int sim_dte_read() {
    if (sim_world.head == sim_world.arrived) return -1;
    return sim_world.bytes[slot(sim_world.head++)];
}

int sim_dte_read_some(uint8_t* bytes, int capacity) {
    uint32_t waiting = sim_world.arrived - sim_world.head;
    int n = waiting < (uint32_t)capacity ? (int)waiting : capacity;
    // In at most two pieces, where the ring wraps.
    uint32_t at = slot(sim_world.head);
    // With head at slot 8190 and five bytes to read, two come from the end and three from the
    // start.
    int first = n < (int)(sim_queue_size - at) ? n : (int)(sim_queue_size - at);
    std::memcpy(bytes, sim_world.bytes + at, (size_t)first);
    std::memcpy(bytes + first, sim_world.bytes, (size_t)(n - first));
    sim_world.head += (uint32_t)n;
    return n;
}

void sim_dte_purge() { sim_world.head = sim_world.arrived; }

int sim_carrier() { return sim_world.carrier; }
int sim_dtr() { return sim_world.dtr; }

void sim_start_online_us(int64_t now_us) {
    sim_run_until_us(now_us);
    sim_world.dtr = 1;
    sim_world.carrier = 1;
    sim_world.modem = modem_online;
    sim_network_start();
}

void sim_line_gone_us(int64_t now_us) {
    sim_run_until_us(now_us);
    sim_world.dtr = 0;
    // Passes the world's clock, which may be later than the time given.
    if (sim_world.carrier) sim_carrier_lost(sim_world.now_us);
}

void sim_far_end_send_us(const char* bytes, int length, int64_t at_us) {
    sim_emit(bytes, length, world_time(at_us), 1);
}

int sim_stage() { return sim_world.stage; }
int sim_call_stands() { return sim_world.carrier && sim_world.stage == sim_remote; }

int sim_step_tries(int step) { return step >= 1 && step <= 5 ? sim_world.tries[step] : 0; }
