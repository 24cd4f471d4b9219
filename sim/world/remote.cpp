// The remote BBS that the outdial modem reaches: the simulated one, or a
// real system through the gateway.
#include <climits>
#include <cstdio>
#include <cstring>

#include "sim/world/world.h"

namespace {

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
    if (sim_world.outdial != outdial_real || sim_world.stage != sim_remote) return INT_MAX;
    return sim_toward_remote_size - sim_world.toward_remote_length;
}

int sim_remote_room() {
    if (sim_world.outdial != outdial_real) return 0;
    int queued = (int)(sim_world.tail - sim_world.head);
    return queued >= sim_remote_backlog ? 0 : sim_remote_backlog - queued;
}

void sim_remote_send(const uint8_t* bytes, int count, int64_t now_us) {
    sim_run_until_us(now_us);
    if (sim_world.outdial != outdial_real) return;
    int32_t bps = sim_world.call_bits_per_second;
    if (bps <= 0 || (sim_world.bits_per_second > 0 && sim_world.bits_per_second < bps)) bps = sim_world.bits_per_second;
    sim_emit_at((const char*)bytes, count, sim_world.now_us, 1, bps);
}

int sim_remote_take(uint8_t* bytes, int capacity) {
    int n = sim_world.toward_remote_length < capacity ? sim_world.toward_remote_length : capacity;
    std::memcpy(bytes, sim_world.toward_remote, (size_t)n);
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
