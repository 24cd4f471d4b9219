// The packet network behind the access number, and its outdial modem.
#include <cstdio>
#include <cstring>

#include "sim/world/world.h"
#include "support/text.h"

namespace {

const char* const cities[] = {"GAATL", "CALAN", "CASFA", "DCWAS", "ILCHI", "MABOS", "NYNYC", "PAPHI", "TXDAL", "WIMIL"};

const char prompt[] = "\r\n@";

int same_letters(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; a++, b++)
        if (upper_ascii(*a) != upper_ascii(*b)) return 0;
    return *a == *b;
}

int known_city(const char* city) {
    if (sim_world_hooks.knows_city != nullptr) return sim_world_hooks.knows_city(city);
    for (const char* known : cities)
        if (same_letters(known, city)) return 1;
    return 0;
}

int64_t think_time() {
    return sim_world.now_us +
           (sim_world_setup.answer_delay_ms > 0 ? sim_world_setup.answer_delay_ms : 0) * (int64_t)1000;
}

void noise(int64_t earliest_us) {
    char bytes[64];
    int n = sim_world_setup.line_noise;
    if (n > (int)sizeof bytes) n = sizeof bytes;
    for (int i = 0; i < n; i++) bytes[i] = sim_noise_byte();
    sim_emit(bytes, n, earliest_us, 1);
}

// The longest user id and password the network takes.
const size_t longest_credential = 63;

int subscriber(const char* user, const char* password) {
    if (password[0] == 0 || std::strlen(user) > longest_credential || std::strlen(password) > longest_credential)
        return 0;
    if (sim_world_hooks.accepts_subscriber != nullptr) return sim_world_hooks.accepts_subscriber(user, password);
    return std::strcmp(user, sim_world_setup.user_id) == 0 && std::strcmp(password, sim_world_setup.password) == 0;
}

// Splits one field off the connect command at the given delimiter.
const char* field(const char* p, char delimiter, char* out, int capacity) {
    int n = 0;
    while (*p != 0 && *p != delimiter) {
        if (n < capacity - 1) out[n++] = *p;
        p++;
    }
    out[n] = 0;
    return *p == delimiter ? p + 1 : nullptr;
}

// A connect command after its "C ": city, speed and user id split off, and
// where the password begins (the rest of the line), or nullptr when the
// line is no connect command as far as it goes.
const char* password_of(const char* command, char* city, char* speed, char* user) {
    const char* p = command;
    while (*p == ' ') p++;
    if (upper_ascii(p[0]) != 'D' || p[1] != '/' || !(p = field(p + 2, '/', city, sim_line_capacity)) ||
        !(p = field(p, ',', speed, sim_line_capacity)) || !(p = field(p, ',', user, sim_line_capacity)))
        return nullptr;
    return p;
}

int is_connect_command(const char* line) { return upper_ascii(line[0]) == 'C' && line[1] == ' '; }

// One step's answer, its first byte not before `earliest`, with the faults
// that the setup asks for.
void answer_from(const char* text, int64_t earliest) {
    char wrapped[sim_line_capacity + 40];
    if (sim_world_setup.wrap_answers) {
        std::snprintf(wrapped, sizeof wrapped, "\r\n[network notice] %s [end of notice]\r\n", text);
        text = wrapped;
    }
    if (sim_world_setup.line_noise > 0) noise(earliest);
    int length = (int)std::strlen(text);
    int piece = sim_world_setup.split_reads > 0 ? sim_world_setup.split_reads : length;
    for (int at = 0, k = 0; at < length; at += piece, k++) {
        int n = length - at < piece ? length - at : piece;
        sim_emit(text + at, n, earliest + k * sim_world_setup.split_gap_ms * (int64_t)1000, 1);
    }
}

// A wrong user id or password: the answer as late as the hook says, and
// nothing the caller sends taken before it.
void access_denied(const char* user) {
    int64_t delay_us = 0;
    if (sim_world_hooks.sign_on_failed != nullptr) delay_us = sim_world_hooks.sign_on_failed(user, sim_world.now_us);
    if (delay_us < 0) delay_us = 0;
    sim_world.held_until_us = think_time() + delay_us;
    answer_from("\r\nACCESS DENIED\r\n\r\n@", sim_world.held_until_us);
}

// `lost`: bytes of the command past what the network's line holds. Such a
// command is refused whatever it begins with: what it was to say is not
// all there.
void connect_command(const char* command, int lost) {
    char city[sim_line_capacity], speed[sim_line_capacity];
    char user[sim_line_capacity], password[sim_line_capacity];
    user[0] = 0;  // as far as the command goes, for the log
    const char* p = password_of(command + 2, city, speed, user);
    if (p == nullptr && lost == 0) {
        sim_network_answer("\r\n? INVALID ADDRESS\r\n\r\n@");
        return;
    }
    if (p == nullptr || lost > 0) {
        access_denied(user);
        return;
    }
    field(p, 0, password, sizeof password);
    if (sim_world_setup.wrong_city_answer) {
        sim_network_answer("\r\nREFUSED BY HOST\r\n\r\n@");
    } else if (!known_city(city)) {
        sim_network_answer("\r\n? UNKNOWN ADDRESS\r\n\r\n@");
    } else if (std::strcmp(speed, "3") != 0 && std::strcmp(speed, "12") != 0 && std::strcmp(speed, "24") != 0) {
        sim_network_answer("\r\n? INVALID SPEED\r\n\r\n@");
    } else if (!subscriber(user, password)) {
        access_denied(user);
    } else {
        // Cut to the record's size; the precision tells the compiler the cut is meant.
        std::snprintf(sim_world.city, sizeof sim_world.city, "%.*s", (int)sizeof sim_world.city - 1, city);
        std::snprintf(sim_world.user_id, sizeof sim_world.user_id, "%.*s", (int)sizeof sim_world.user_id - 1, user);
        sim_world.call_bits_per_second = speed[0] == '3' ? 300 : speed[0] == '1' ? 1200 : 2400;
        char text[80];
        std::snprintf(text, sizeof text, "\r\nD/%.5s/%.2s CONNECTED\r\n", city, speed);
        for (char* c = text; *c != 0; c++) *c = upper_ascii(*c);
        sim_network_answer(text);
        sim_world.stage = sim_outdial;
    }
}

const char dial_answer[] = "\r\nDIALING...\r\nRINGING...\r\nANSWER TONE\r\nON LINE\r\n";

uint32_t last_serial = 0;  // kept across resets: a serial is never used twice

// A dial the gateway carries out; the outdial answers once it reports.
void dial_out(const char* number) {
    size_t n = std::strlen(number);
    if (n >= sizeof sim_world.outdial_number) n = sizeof sim_world.outdial_number - 1;
    std::memcpy(sim_world.outdial_number, number, n);
    sim_world.outdial_number[n] = 0;
    sim_world.outdial = outdial_waiting;
    sim_world.outdial_serial = ++last_serial;
    if (sim_world.outdial_serial == 0) sim_world.outdial_serial = ++last_serial;
}

void outdial_command(const char* line) {
    if (std::strchr(line, 5) != nullptr) {
        if (sim_step_answers(4)) sim_network_answer("\r\nHELLO: I'M READY\r\n*");
    } else if (upper_ascii(line[0]) == 'A' && upper_ascii(line[1]) == 'T') {
        if (sim_step_answers(3)) sim_network_answer("\r\nOK\r\n");
    } else if (upper_ascii(line[0]) == 'D') {
        if (!sim_step_answers(5)) return;
        if (sim_world_hooks.dials_real_systems != nullptr && sim_world_hooks.dials_real_systems()) {
            dial_out(line + 1);
            return;
        }
        sim_network_answer(dial_answer);
        sim_world.stage = sim_remote;
        // The BBS greets a while after the outdial modem's text is out, as BBS
        // software does once it has taken the call. The pause also leaves the
        // dialer time to hand the line over before the first byte comes.
        sim_remote_greet(sim_world.line_free_us / 1000 * 1000 + (think_time() - sim_world.now_us) +
                         sim_bbs_greeting_pause_ms * (int64_t)1000);
    } else if (line[0] != 0) {
        sim_emit_text("\r\nERROR\r\n", think_time(), 1);
    }
}

void end_of_line() {
    const char* line = sim_world.line.text;
    switch (sim_world.stage) {
        case sim_network_attention:
            if (std::strchr(line, '@') == nullptr || !sim_step_answers(1)) return;
            sim_emit_text("\r\nHOPNET\r\n313 12A\r\n\r\nTERMINAL=", think_time(), 1);
            sim_world.stage = sim_network_terminal;
            break;
        case sim_network_terminal:
            sim_network_answer(prompt);
            sim_world.stage = sim_network_prompt;
            break;
        case sim_network_prompt:
            while (*line == ' ') line++;
            if (is_connect_command(line)) {
                if (sim_step_answers(2)) connect_command(line, sim_world.line.ended_lost);
            } else if (line[0] == 0) {
                sim_emit_text(prompt, think_time(), 1);
            } else {
                sim_emit_text("\r\n?\r\n@", think_time(), 1);
            }
            break;
        case sim_outdial: outdial_command(line); break;
        default: break;
    }
}

}  // namespace

void sim_network_start() {
    sim_world.stage = sim_network_attention;
    sim_world.line.length = 0;
    sim_world.line.lost = 0;
}

void sim_network_input(uint8_t byte) {
    if (sim_world.stage == sim_remote) {
        sim_remote_input(byte);
        return;
    }
    // The outdial modem is dialing: keys are lost.
    if (sim_world.outdial == outdial_waiting || sim_world.outdial == outdial_answering) return;
    if (sim_line_edit(sim_world.line, byte)) end_of_line();
}

// Garbage that can never be taken for an expected text, not even with bit 7
// cleared: no capitals, no "@", no "*".
char sim_noise_byte() {
    static const char alphabet[] = "#$%&+-/0123456789:;<=>?[]^_`{|}~abcdefghijklmnopqrstuvwxyz";
    sim_world.noise_seed = sim_world.noise_seed * 1103515245u + 12345u;
    uint32_t r = sim_world.noise_seed >> 16;
    char c = alphabet[r % (sizeof alphabet - 1)];
    return (r & 0x100) ? (char)(c | 0x80) : c;
}

int sim_step_answers(int step) {
    sim_world.tries[step]++;
    if (sim_world_setup.babble_step == step && !sim_world.babbling) {
        sim_world.babbling = 1;
        sim_world.babble_us = think_time();
    }
    if (sim_world_setup.silent_step == step || sim_world.babbling) return 0;
    return sim_world.tries[step] >= sim_world_setup.answer_after_tries[step];
}

void sim_network_answer(const char* text) { answer_from(text, think_time()); }

int sim_typing_connect_command() {
    if (sim_world.stage != sim_network_prompt || sim_world.modem != modem_online) return 0;
    int at = 0;
    while (at < sim_world.line.length && sim_world.line.text[at] == ' ') at++;
    return sim_world.line.length - at >= 2 && is_connect_command(sim_world.line.text + at);
}

int sim_outdial_request(sim_dial* dial) {
    if (sim_world.outdial != outdial_waiting) return 0;
    dial->serial = sim_world.outdial_serial;
    dial->city = sim_world.city;
    dial->number = sim_world.outdial_number;
    dial->user_id = sim_world.user_id;
    return 1;
}

void sim_outdial_result(int result, int64_t at_us) {
    if (sim_world.outdial != outdial_waiting) return;
    sim_world.outdial = outdial_answering;
    sim_world.outdial_result = result;
    sim_world.outdial_result_at = at_us > sim_world.now_us ? at_us : sim_world.now_us;
}

void sim_outdial_timers(int64_t now_us) {
    if (sim_world.outdial_result_at > now_us) return;
    sim_world.outdial_result_at = sim_never;
    if (sim_world.outdial != outdial_answering) return;
    switch (sim_world.outdial_result) {
        case sim_dial_answered:
            sim_network_answer(dial_answer);
            sim_world.outdial = outdial_real;
            sim_world.private_session = 1;
            sim_world.stage = sim_remote;
            sim_world.toward_remote_length = 0;
            break;
        case sim_dial_busy:
            sim_world.outdial = outdial_none;
            sim_emit_text("\r\nBUSY\r\n", now_us, 1);
            break;
        default:
            sim_world.outdial = outdial_none;
            sim_emit_text("\r\nNO CARRIER\r\n", now_us, 1);
            break;
    }
}

int sim_outdial_active(uint32_t serial) {
    return serial != 0 && serial == sim_world.outdial_serial && sim_world.outdial != outdial_none;
}

void sim_outdial_ended() {
    sim_world.outdial = outdial_none;
    sim_world.outdial_result_at = sim_never;
    sim_world.toward_remote_length = 0;
}

void sim_outdial_remote_gone() {
    if (sim_world.stage != sim_remote) return;
    if (sim_world.outdial == outdial_real) sim_outdial_ended();
    sim_world.stage = sim_outdial;
    // The outdial says so once the system's last bytes are out; then the
    // network drops the call.
    sim_emit_text("\r\nNO CARRIER\r\n", sim_world.now_us, 1);
    int64_t out_us = sim_whole_ms_up(sim_world.line_free_us);
    if (sim_world.hangup_at == sim_never) sim_world.hangup_at = out_us > sim_world.now_us ? out_us : sim_world.now_us;
}
