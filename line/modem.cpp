#include "line/modem.h"

#include "line/port.h"
#include "support/clock.h"
#include "support/report.h"
#include "support/settings.h"
#include "support/signals.h"
#include "support/text.h"

namespace {

uint8_t colour_pending = 0;
recv_ending last_recv_ending = recv_silence;

int is_upper(uint16_t c) { return c >= 'A' && c <= 'Z'; }
int is_lower(uint16_t c) { return c >= 'a' && c <= 'z'; }

int colour_entry(uint16_t c) {
    int place = 7;
    if (is_upper(c) || is_lower(c)) {
        switch (upper_ascii((char)c)) {
            case 'P': place = 0; break;
            case 'B': place = 1; break;
            case 'G': place = 2; break;
            case 'C': place = 3; break;
            case 'R': place = 4; break;
            case 'V': place = 5; break;
            case 'Y': place = 6; break;
            default: place = 7; break;
        }
    }
    return place + (is_upper(c) ? 8 : 0);
}

void echo_command_char(uint8_t c) {
    if (!run_options.command_echo) return;
    echo_char(c >= 32 && c <= 126 ? c : '.');
}

void send_command_char(port* line, uint8_t c) {
    echo_command_char(c);
    delay_cs(5);
    if (!sending_cut_short()) modem_out(line, c);
}

// A pause code of n tenths of a second. Codes past 3276 do not fit one
// delay_cs count, so they are waited in pieces and still last n tenths.
void pause_tenths(uint16_t n) {
    int32_t remaining = (int32_t)n * 10;
    while (remaining > 0 && !waits_cut_short()) {
        int32_t piece = remaining > 30000 ? 30000 : remaining;
        delay_cs((int16_t)piece);
        remaining -= piece;
    }
}

int recv_fails(recv_ending why) {
    last_recv_ending = why;
    return -1;
}

}  // namespace

void reset_modem_layer() {
    colour_pending = 0;
    last_recv_ending = recv_silence;
}

void modem_out(port* line, uint16_t c) {
    if (colour_pending == 0 || c == 126) {
        if (c == 126) colour_pending = !colour_pending;
        if (colour_pending == 0) port_write(line, (uint8_t)c);
        return;
    }
    const char* entry = settings.colour_strings[colour_entry(c)];
    for (int i = 0; i < colour_capacity && entry[i] != 0; i++) port_write(line, (uint8_t)entry[i]);
    colour_pending = 0;
}

void modem_command(port* line, const char* text) {
    const unsigned char* p = (const unsigned char*)text;
    // A signal ends the command: the rest must not reach the modem unpaced.
    while (*p != 0 && !sending_cut_short()) {
        unsigned char c = *p++;
        if (c != '%') {
            send_command_char(line, c);
            continue;
        }
        if (*p == 0) {
            send_command_char(line, c);
            return;
        }
        if (*p >= '0' && *p <= '9') {
            uint16_t n = 0;
            while (*p >= '0' && *p <= '9') n = (uint16_t)(n * 10 + (*p++ - '0'));
            if (*p == '%') p++;
            if (run_options.command_echo) echo_printf("[%d]", n);
            pause_tenths(n);
            continue;
        }
        send_command_char(line, *p++);
    }
}

namespace {

// recv_timed; once the clock reaches end_ms (when `bounded`) it is over
// too, even with a byte waiting.
int receive(port* line, int16_t seconds, int bounded, int32_t end_ms) {
    int32_t limit = 1000 * (int32_t)seconds;
    int32_t start = clock_ms();
    int32_t wake = clock_after(start, limit);
    int32_t until_end = (int32_t)((uint32_t)end_ms - (uint32_t)start);
    if (bounded && until_end < limit) wake = end_ms;
    progress_since(start);
    for (;;) {
        if (bounded && elapsed_ms(start) >= until_end) return recv_fails(recv_silence);
        if (port_rx_ready(line)) return port_read(line);
        if (!port_carrier(line)) return recv_fails(recv_no_carrier);
        if (elapsed_ms(start) >= limit) return recv_fails(recv_silence);
        if (waits_cut_short()) return recv_fails(recv_cut_short);
        port_idle(line, progress_deadline(wake));
    }
}

}  // namespace

int recv_timed(port* line, int16_t seconds) { return receive(line, seconds, 0, 0); }

int recv_timed_until(port* line, int16_t seconds, int32_t end_ms) { return receive(line, seconds, 1, end_ms); }

recv_ending recv_timed_ending() { return last_recv_ending; }
