#include "tests/term_world/term_world.h"

#include "line/port.h"
#include "platform/signals.h"
#include "sim/world/sim.h"
#include "term/charset.h"
#include "tests/sim_line/sim_line.h"
#include "tests/virtual/virtual_keyboard.h"

port* term_world_start(int paced) {
    sim_line_reset();
    virtual_keyboard_reset();
    sim_world_setup.byte_pacing = paced;
    sim_start_online(0);
    catch_run_signals();
    port* line = sim_line_open(0);
    port_dtr(line, 1);
    char error[128];
    charset_begin(charset_raw, error, sizeof error);
    return line;
}

term_options term_world_options(const std::vector<std::string>& words) {
    // The options point into the words: kept until the next call.
    static std::vector<std::string> all;
    all = words;
    all.insert(all.begin(), "hopline-term");
    std::vector<char*> argv;
    for (std::string& w : all) argv.push_back(w.data());
    argv.push_back(nullptr);
    term_options options;
    char error[256];
    take_term_options((int)all.size(), argv.data(), &options, error, sizeof error);
    return options;
}

std::string term_world_sent(int32_t from_ms) {
    std::string sent;
    const line_event* events = sim_line_events();
    for (int i = 0; i < sim_line_event_count(); i++)
        if (events[i].kind == line_write && events[i].ms >= from_ms) sent.push_back((char)events[i].value);
    return sent;
}

int32_t term_world_sent_at(const std::string& bytes, int32_t from_ms) {
    const line_event* events = sim_line_events();
    std::string sent;
    std::vector<int32_t> times;
    for (int i = 0; i < sim_line_event_count(); i++) {
        if (events[i].kind != line_write || events[i].ms < from_ms) continue;
        sent.push_back((char)events[i].value);
        times.push_back(events[i].ms);
    }
    size_t at = sent.find(bytes);
    return at == std::string::npos ? -1 : times[at];
}
