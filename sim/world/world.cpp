// The world's block, its line toward the terminal side and its clock; the
// line editor its parts share.
#include "sim/world/world.h"

#include <cstring>

sim_setup sim_world_setup;
sim_hooks sim_world_hooks;
sim_world_block sim_world;

namespace {

uint32_t slot(uint32_t counter) { return counter % sim_queue_size; }

int32_t babble_at() { return sim_world.babbling ? (int32_t)((sim_world.babble_us + 999) / 1000) : sim_never; }

// Babble keeps to the line's speed even when bytes are not paced, so that
// time passes while it goes on.
void babble_until(int32_t t) {
    while (sim_world.babbling && babble_at() <= t) {
        char c = sim_noise_byte();
        sim_emit(&c, 1, babble_at(), 1);
        int32_t bps = sim_world.bits_per_second > 0 ? sim_world.bits_per_second : 2400;
        sim_world.babble_us += 10 * (int64_t)1000000 / bps;
    }
}

int32_t earliest_timer() {
    int32_t t = babble_at();
    if (sim_world.dial_answer_at < t) t = sim_world.dial_answer_at;
    if (sim_world.carrier_rise_at < t) t = sim_world.carrier_rise_at;
    if (sim_world.hangup_at < t) t = sim_world.hangup_at;
    if (sim_world.outdial_result_at < t) t = sim_world.outdial_result_at;
    return t;
}

// Hands over every byte due by the given time, one at a time: the carrier
// can fall after any network byte.
void deliver_until(int32_t t) {
    while (sim_world.arrived != sim_world.tail && sim_world.queue[slot(sim_world.arrived)].due_ms <= t) {
        sim_byte b = sim_world.queue[slot(sim_world.arrived)];
        sim_world.arrived++;
        if (!b.from_network) continue;
        sim_world.network_bytes++;
        if (sim_world_setup.carrier_lost_at_byte > 0 &&
            sim_world.network_bytes == sim_world_setup.carrier_lost_at_byte && sim_world.carrier)
            sim_carrier_lost(b.due_ms);
    }
}

// Stand-in for the world catching up when given an earlier time.
int32_t world_time(int32_t now_ms) { return now_ms > sim_world.now_ms ? now_ms : sim_world.now_ms; }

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
        line.text[line.length] = 0;
        line.length = 0;
        return 1;
    }
    if (byte == 8 || byte == 127) {
        if (line.length > 0) line.length--;
    } else if (byte != '\n' && line.length < sim_line_capacity - 1) {
        line.text[line.length++] = (char)byte;
    }
    return 0;
}

void sim_emit(const char* text, int length, int32_t earliest_ms, int from_network) {
    sim_emit_at(text, length, earliest_ms, from_network, sim_world.bits_per_second);
}

void sim_emit_at(const char* text, int length, int32_t earliest_ms, int from_network, int32_t bits_per_second) {
    int64_t byte_us = 0;
    if (sim_world_setup.byte_pacing && bits_per_second > 0) byte_us = 10 * (int64_t)1000000 / bits_per_second;
    for (int i = 0; i < length; i++) {
        if (sim_world.tail - sim_world.head >= sim_queue_size) return;  // a full line loses the rest
        int64_t start_us = (int64_t)earliest_ms * 1000;
        if (sim_world.line_free_us > start_us) start_us = sim_world.line_free_us;
        int64_t due_us = start_us + byte_us;
        sim_world.line_free_us = due_us;
        sim_byte& b = sim_world.queue[slot(sim_world.tail++)];
        b.due_ms = (int32_t)((due_us + 999) / 1000);
        b.byte = (uint8_t)text[i];
        if (sim_world_setup.eight_bit_noise) b.byte |= 0x80;
        b.from_network = (uint8_t)(from_network != 0);
    }
}

void sim_emit_text(const char* text, int32_t earliest_ms, int from_network) {
    sim_emit(text, (int)std::strlen(text), earliest_ms, from_network);
}

void sim_drop_pending() {
    sim_world.tail = sim_world.arrived;
    sim_world.line_free_us = (int64_t)sim_world.now_ms * 1000;
}

void sim_run_until(int32_t now_ms) {
    now_ms = world_time(now_ms);
    for (;;) {
        int32_t t = sim_next_event();
        if (t > now_ms) break;
        if (t > sim_world.now_ms) sim_world.now_ms = t;
        deliver_until(t);
        sim_modem_timers(t);
        babble_until(t);
        sim_outdial_timers(t);
    }
    if (now_ms > sim_world.now_ms) sim_world.now_ms = now_ms;
}

int32_t sim_next_event() {
    int32_t t = earliest_timer();
    if (sim_world.arrived != sim_world.tail) {
        int32_t due = sim_world.queue[slot(sim_world.arrived)].due_ms;
        if (due < t) t = due;
    }
    return t;
}

void sim_dte_write(uint8_t byte, int32_t now_ms) {
    sim_run_until(world_time(now_ms));
    sim_modem_input(byte);
}

void sim_dte_dtr(int on, int32_t now_ms) {
    sim_run_until(world_time(now_ms));
    sim_modem_dtr(on != 0);
}

void sim_dte_break(int on, int32_t now_ms) {
    sim_run_until(world_time(now_ms));
    if (on) sim_world.breaks++;
}

void sim_dte_speed(int32_t bits_per_second, int32_t now_ms) {
    sim_run_until(world_time(now_ms));
    if (bits_per_second >= sim_slowest_bps && bits_per_second <= sim_fastest_bps)
        sim_world.bits_per_second = bits_per_second;
}

int sim_dte_readable() { return (int)(sim_world.arrived - sim_world.head); }

int sim_dte_read() {
    if (sim_world.head == sim_world.arrived) return -1;
    return sim_world.queue[slot(sim_world.head++)].byte;
}

void sim_dte_purge() { sim_world.head = sim_world.arrived; }

int sim_carrier() { return sim_world.carrier; }
int sim_dtr() { return sim_world.dtr; }

void sim_start_online(int32_t now_ms) {
    sim_run_until(world_time(now_ms));
    sim_world.dtr = 1;
    sim_world.carrier = 1;
    sim_world.modem = modem_online;
    sim_network_start();
}

void sim_line_gone(int32_t now_ms) {
    sim_run_until(world_time(now_ms));
    sim_world.dtr = 0;
    if (sim_world.carrier) sim_carrier_lost(sim_world.now_ms);
}

void sim_far_end_send(const char* bytes, int length, int32_t at_ms) {
    sim_emit(bytes, length, at_ms > sim_world.now_ms ? at_ms : sim_world.now_ms, 1);
}

int sim_stage() { return sim_world.stage; }
int sim_call_stands() { return sim_world.carrier && sim_world.stage == sim_remote; }

int sim_step_tries(int step) { return step >= 1 && step <= 5 ? sim_world.tries[step] : 0; }
int sim_breaks() { return sim_world.breaks; }
const char* sim_dialled_number() { return sim_world.dialled; }
