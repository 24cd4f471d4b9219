// The remote BBS that the outdial modem reaches.
#include <cstdio>

#include "sim/world/world.h"

namespace {

void answer_line() {
    sim_world.line[sim_world.line_length] = 0;
    sim_world.line_length = 0;
    char text[sim_line_capacity + 40];
    std::snprintf(text, sizeof text, "\r\nHello, %s.\r\nCommand? ", sim_world.line);
    sim_emit_text(text, sim_world.now_ms, 1);
}

}  // namespace

void sim_remote_greet(int32_t earliest_ms) {
    sim_emit_text("\r\nWelcome to the Simulated BBS\r\nYour name? ", earliest_ms, 1);
}

void sim_remote_input(uint8_t byte) {
    if (byte != '\r' && byte != '\n') sim_emit((const char*)&byte, 1, sim_world.now_ms, 1);
    if (byte == '\r') {
        answer_line();
    } else if (byte == 8 || byte == 127) {
        if (sim_world.line_length > 0) sim_world.line_length--;
    } else if (byte != '\n' && sim_world.line_length < sim_line_capacity - 1) {
        sim_world.line[sim_world.line_length++] = (char)byte;
    }
}
