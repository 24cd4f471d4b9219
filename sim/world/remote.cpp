// The remote BBS that the outdial modem reaches: the simulated one, or a
// real system through the gateway.
#include <climits>
#include <cstdio>
#include <cstring>

#include "sim/world/world.h"

namespace {

// Plays the far end of the outdial call. For the simulated BBS, typed bytes are echoed, gathered
// into a line and answered at the carriage return. For a real system they wait in a buffer until
// sim_remote_take collects them, while its own bytes go onto the line toward the terminal side,
// within what sim_remote_room allows.
int is_bye(const char* line) {
    return (line[0] == 'B' || line[0] == 'b') && (line[1] == 'Y' || line[1] == 'y') &&
           (line[2] == 'E' || line[2] == 'e') && line[3] == 0;
}

void answer_line() {
    if (is_bye(sim_world.line.text)) {
        sim_emit_text("\r\nGoodbye.\r\n", sim_world.now_us, 1);
        sim_outdial_remote_gone();
        return;
    }
    char text[sim_line_capacity + 40];
    std::snprintf(text, sizeof text, "\r\nHello, %s.\r\nCommand? ", sim_world.line.text);
    sim_emit_text(text, sim_world.now_us, 1);
}

}  // namespace

void sim_remote_greet(int64_t earliest_us) {
    sim_emit_text("\r\nWelcome to the Simulated BBS\r\nYour name? ", earliest_us, 1);
}

void sim_remote_input(uint8_t byte) {
    if (sim_world.outdial == outdial_real) {
        // Whoever drives the world asks sim_dte_room first; the guard only keeps the array whole.
        if (sim_world.toward_remote_length < sim_toward_remote_size)
            sim_world.toward_remote[sim_world.toward_remote_length++] = byte;
        return;
    }
    if (byte != '\r' && byte != '\n') sim_emit((const char*)&byte, 1, sim_world.now_us, 1);
    if (sim_line_edit(sim_world.line, byte)) answer_line();
}

int sim_dte_room() {
    // A refused sign-on: the caller waits for its answer before trying again.
    if (sim_world.stage == sim_network_prompt && sim_world.now_us < sim_world.held_until_us) return 0;
    if (sim_world.outdial != outdial_real || sim_world.stage != sim_remote) return INT_MAX;
    return sim_toward_remote_size - sim_world.toward_remote_length;
}

namespace {

// The call's speed: the connect command's, or the terminal side's when that is lower.
int32_t call_bits_per_second() {
    int32_t bps = sim_world.call_bits_per_second;
    if (bps <= 0 || (sim_world.bits_per_second > 0 && sim_world.bits_per_second < bps)) bps = sim_world.bits_per_second;
    return bps;
}

}  // namespace

int64_t sim_remote_byte_us() {
    int32_t bps = call_bits_per_second();
    return sim_world_setup.byte_pacing && bps > 0 ? 10 * (int64_t)1000000 / bps : 0;
}

// At most sim_remote_backlog_us of the line waits here (so that when the
// caller stops a flood, it stops soon), or, unpaced, sim_remote_backlog bytes.
int sim_remote_room() {
    if (sim_world.outdial != outdial_real) return 0;
    int queued = (int)(sim_world.tail - sim_world.head);
    int64_t byte_us = sim_remote_byte_us();
    int64_t room = sim_remote_backlog - queued;
    if (byte_us > 0) {
        int64_t waiting_us = sim_world.line_free_us > sim_world.now_us ? sim_world.line_free_us - sim_world.now_us : 0;
        room = (sim_remote_backlog_us - waiting_us) / byte_us;
        if (room > sim_queue_size - queued) room = sim_queue_size - queued;
    }
    return room > 0 ? (int)room : 0;
}

void sim_remote_send(const uint8_t* bytes, int count, int64_t now_us) {
    sim_run_until_us(now_us);
    if (sim_world.outdial != outdial_real) return;
    sim_emit_at((const char*)bytes, count, sim_world.now_us, 1, call_bits_per_second());
}

int sim_remote_take(uint8_t* bytes, int capacity) {
    int n = sim_world.toward_remote_length < capacity ? sim_world.toward_remote_length : capacity;
    std::memcpy(bytes, sim_world.toward_remote, (size_t)n);
    // With 10 bytes waiting and room for 4, the last 6 move to the front in order.
    std::memmove(sim_world.toward_remote, sim_world.toward_remote + n, (size_t)(sim_world.toward_remote_length - n));
    sim_world.toward_remote_length -= n;
    return n;
}

void sim_remote_hung_up(int64_t now_us) {
    sim_run_until_us(now_us);
    if (sim_world.outdial != outdial_real) return;
    sim_outdial_remote_gone();
}

int sim_remote_is_real() { return sim_world.outdial == outdial_real; }

int sim_private_session() { return sim_world.private_session; }
