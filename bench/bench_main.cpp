// hopline-bench: how exactly hopline keeps its times and what its waits
// cost, measured on this machine beside chat(8) making the same call on the
// same line, with the targets printed next to the figures. Run by
// scripts/bench; it asserts nothing.
//
// The measurements run side by side, each in a process of its own that
// writes its figures to a file; the figures are gathered and printed at
// the end, as text and as a markdown table (also written to the file named
// by --markdown). Lines: tty is the real binary on the modemline test line
// (the host tty driver, modem signals answered through seccomp) whose
// driver has TIOCMIWAIT, tty-poll the same line refusing it as a pty does,
// net the real binary through the RFC 2217 client to hopline-sim over
// loopback, chat /usr/sbin/chat on the tty line with the same modem and
// network, its standard input and output the line.
#include <poll.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "bench/bench.h"
#include "tests/run_program.h"

std::string hopline_program = HOPLINE_BINARY, sim_program = HOPLINE_SIM_BINARY, modemline_program = MODEMLINE_BINARY,
            probe_program = PROBE_BINARY, count_library = COUNT_LIBRARY, chat_program = CHAT_PROGRAM;

namespace {

// ---- the calls and their nominal times ----

const int32_t carrier_delay_ms = 1000;  // whole calls
const int32_t think_ms = 200;           // the network's and modems' answers
const char* const expected_texts[] = {"@", "CONN", "OK", "*", "WER TO"};
const char* const connect_text = "C D/GAATL/12,guest,secret";
const char* const number_text = "\\b5550123";
const char quiet_ini[] = "userid guest\npassword secret\naccess 5551234\ndialprefix ATQ1DT\n";

// World settings in modemline's names; hopline-sim takes them as options.
std::vector<std::string> world_for(const std::string& path, const std::vector<std::string>& settings) {
    if (path != "net") return settings;
    static const std::map<std::string, std::string> options = {{"carrier_delay_ms", "--carrier-delay-ms"},
                                                               {"answer_delay_ms", "--answer-delay-ms"},
                                                               {"silent_step", "--silent-step"},
                                                               {"no_answer_ms", "--no-answer-ms"},
                                                               {"hangup_delay_ms", "--hangup-delay-ms"},
                                                               {"carrier_lost_after_ms", "--carrier-lost-after-ms"},
                                                               {"byte_pacing=0", "--no-pacing"},
                                                               {"never_carrier=1", "--no-carrier"},
                                                               {"carrier_stays_on_hangup=1", "--carrier-stays"}};
    std::vector<std::string> out;
    for (const std::string& s : settings) {
        auto whole = options.find(s);
        if (whole != options.end()) {
            out.push_back(whole->second);
            continue;
        }
        size_t equals = s.find('=');
        auto named = options.find(s.substr(0, equals));
        if (named == options.end()) continue;
        out.push_back(named->second);
        out.push_back(s.substr(equals + 1));
    }
    return out;
}

call_result run_call(const std::string& path, call_setup setup) {
    if (path == "net") return net_call(setup);
    if (path == "tty-poll") setup.driver = "enotty";
    return tty_call(setup);
}

// The time a text takes through send_text: 50 ms after every character and
// escape, the break's 500 ms and the one-second pause of their escapes.
int32_t send_text_ms(const std::string& text) {
    int32_t ms = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            if (c >= '0' && c <= '9') {
                while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') i++;
            } else if (c == 'b') {
                ms += 500;
            } else if (c == 'd') {
                ms += 1000;
            }
        }
        ms += 50;
    }
    return ms;
}

// A whole call as designed: the dial, the carrier delay, then each step's
// text and the far end's think time. The same call for both programs, each
// with its own pacing: hopline 50 ms after every character of a command or
// step (the dial's CR included), chat 10 ms before every byte it sends (the
// CR it adds included) and 250 ms for its break (\K).
int32_t nominal_call_ms(const std::string& program) {
    const std::string dial = "ATDT5551234";
    const std::string sends[] = {"@\r", connect_text, "ATZ I", "\x05", "D"};
    int32_t ms = carrier_delay_ms + 5 * think_ms;
    if (program == "chat") {
        ms += (int32_t)(dial.size() + 1) * 10;
        for (const std::string& s : sends) ms += (int32_t)(s.size() + 1) * 10;
        ms += 250 + 7 * 10;  // \K5550123 after the D
    } else {
        ms += (int32_t)(dial.size() + 1) * 50;
        for (const std::string& s : sends) ms += send_text_ms(s == "D" ? s + number_text : s);
    }
    return ms;
}

// Each answer matched whole, as chat users write them: "CONNECT" alone
// would match inside "CONNECT 2400" and type while the modem still talks.
const std::vector<std::string> chat_call_script = {
    "ABORT", "NO CARRIER", "",   "ATDT5551234", "CONNECT 2400", "\\100\\r", "@", connect_text, "CONN",
    "ATZ I", "OK",         "^E", "*",           "D\\K5550123",  "WER TO"};

call_setup call_for(const std::string& path, const std::vector<std::string>& settings,
                    const std::vector<std::string>& hopline_args) {
    if (path == "chat") return chat_setup(chat_call_script, settings);
    call_setup s;
    s.world = world_for(path, settings);
    s.args = hopline_args;
    return s;
}

std::vector<std::string> call_world(int32_t carrier_ms) {
    return {"carrier_delay_ms=" + std::to_string(carrier_ms), "answer_delay_ms=" + std::to_string(think_ms),
            "byte_pacing=0"};
}

// ---- allocation reports ----

std::string run_output(const std::string& command) {
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return text;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, n);
    pclose(p);
    return text;
}

// Function names for offsets in the program, by addr2line.
std::string function_at(const std::string& program, const std::string& offset) {
    std::string text = run_output("addr2line -f -C -e '" + program + "' 0x" + offset + " 2>/dev/null");
    std::string name = text.substr(0, text.find('\n'));
    size_t paren = name.find('(');
    if (paren != std::string::npos) name = name.substr(0, paren);
    return name.empty() || name == "??" ? "0x" + offset : name;
}

// One figure per kind of allocation, and notes naming where each came from:
// the program's own code calls the allocator itself, the C library does so
// inside a call the program made.
void allocation_figures(const std::string& report_path, const std::string& program, const std::string& path,
                        const std::string& run) {
    std::istringstream lines(read_file(report_path));
    std::string text;
    long own = 0, library = 0;
    int have_report = 0;
    struct site {
        long calls = 0, bytes = 0;
        std::vector<std::string> objects, offsets, symbols;
    };
    std::vector<site> sites;
    while (std::getline(lines, text)) {
        std::istringstream f(text);
        std::string word;
        f >> word;
        if (word == "site") {
            sites.emplace_back();
            f >> sites.back().calls >> sites.back().bytes;
        } else if (word == "frame" && !sites.empty()) {
            std::string object, offset, symbol;
            f >> object >> offset >> symbol;
            sites.back().objects.push_back(object);
            sites.back().offsets.push_back(offset);
            sites.back().symbols.push_back(symbol);
        } else if (word == "total") {
            have_report = 1;
        }
    }
    if (!have_report) {
        note_out(
            "alloc-note", path,
            run + ": no allocation report (the counting library was not loaded: a sanitizer build cannot take it)");
        return;
    }
    for (const site& s : sites) {
        int mine = !s.objects.empty() && s.objects[0] == program;
        (mine ? own : library) += s.calls;
        std::string chain;
        for (size_t i = 0; i < s.objects.size(); i++) {
            std::string name = s.objects[i] == program ? function_at(program, s.offsets[i]) : s.symbols[i];
            if (name == "-") continue;
            if (!chain.empty()) chain += " < ";
            chain += name;
            if (s.objects[i] == program) break;
        }
        note_out("alloc-note", path,
                 run + ": " + std::to_string(s.calls) + " x " + std::to_string(s.bytes / std::max(1L, s.calls)) +
                     " bytes by " + (mine ? "the program's own code: " : "the C library: ") + chain);
    }
    figure_out("alloc-own", path, {(double)own});
    figure_out("alloc-library", path, {(double)library});
}

std::vector<std::string> counting_env(const std::string& report, const std::string& name) {
    return {"LD_PRELOAD=" + count_library, "HOPLINE_COUNT_REPORT=" + report, "HOPLINE_COUNT_ONLY=" + name};
}

// ---- the jobs ----

// The program's first byte at or after a moment, or nullptr.
const wire_event* first_tx_from(const std::vector<wire_event>& events, int64_t us) {
    for (const wire_event& e : events)
        if (e.us >= us && e.kind == "tx") return &e;
    return nullptr;
}

// Whole calls (the break escape in the number), answers in one piece.
void whole_calls_job(const std::string& path, int count) {
    std::vector<double> wall, burst, pacing, rss, own, dirty, cpu, switches, maxrss;
    const std::vector<std::string> expected(expected_texts, expected_texts + 4);
    int chat = path == "chat";
    for (int i = 0; i < count; i++) {
        call_setup s = call_for(path, call_world(carrier_delay_ms), {"-f", "GAATL", number_text});
        call_result r = run_call(chat ? "tty" : path, s);
        const call_trace& t = r.trace;
        if (t.status != 0) {
            note_out("call-note", path, "a whole call ended with status " + std::to_string(t.status));
            continue;
        }
        wall.push_back((double)(t.exit_us - t.spawn_us));
        // chat sleeps 10 ms before the first byte of its answer too.
        for (const reaction& x : reactions_to(t.events, expected))
            if (x.answer_us >= 0) burst.push_back((double)(x.answer_us - x.match_us - (chat ? 10000 : 0)));
        for (double v : pacing_gaps(t.events, chat ? 10000 : 50000)) pacing.push_back(v);
        if (t.peak_rss_kb > 0) rss.push_back((double)t.peak_rss_kb);
        if (t.peak_private_kb > 0) own.push_back((double)t.peak_private_kb);
        if (t.peak_dirty_kb > 0) dirty.push_back((double)t.peak_dirty_kb);
        if (t.cpu_us >= 0) cpu.push_back((double)t.cpu_us);
        if (t.switches >= 0) switches.push_back((double)t.switches);
        if (t.maxrss_kb >= 0) maxrss.push_back((double)t.maxrss_kb);
    }
    figure_out("call", path, wall);
    figure_out("nominal", path, {(double)nominal_call_ms(path) * 1000});
    figure_out("match-burst", path, burst);
    figure_out("pacing-gap", path, pacing);
    figure_out("rss", path, rss);
    figure_out("private", path, own);
    figure_out("dirty", path, dirty);
    figure_out("cpu-call", path, cpu);
    figure_out("switches-call", path, switches);
    figure_out("maxrss", path, maxrss);
}

// The system calls of whole calls, counted by strace -f -c (all threads);
// strace slows the program, so these calls give no other figure.
void syscalls_job(const std::string& path, int count) {
    std::vector<double> calls;
    int chat = path == "chat";
    std::string dir = make_temp_dir();
    for (int i = 0; i < count; i++) {
        std::string out = dir + "/strace." + std::to_string(i);
        call_setup s = call_for(path, call_world(carrier_delay_ms), {"-f", "GAATL", number_text});
        s.wrapper = {"/usr/bin/strace", "-f", "-c", "-o", out};
        call_result r = run_call(chat ? "tty" : path, s);
        if (r.trace.status != 0) {
            note_out("call-note", path, "a counted call ended with status " + std::to_string(r.trace.status));
            continue;
        }
        // "100.00 <seconds> <usecs/call> <calls> [<errors>] total"
        std::istringstream lines(read_file(out));
        std::string text;
        while (std::getline(lines, text)) {
            std::istringstream fields(text);
            std::vector<std::string> f;
            std::string word;
            while (fields >> word) f.push_back(word);
            if (f.size() >= 5 && f.back() == "total") calls.push_back(std::atof(f[3].c_str()));
        }
    }
    figure_out("syscalls-call", path, calls);
    remove_tree(dir);
}

// Calls whose answers come a byte at a time at 2400 bps: from the byte
// that completes each expected text to the program's next byte; and the
// four breaks before the number.
void match_job(const std::string& path, int count) {
    std::vector<double> match, breaks;
    const std::vector<std::string> expected(expected_texts, expected_texts + 4);
    int chat = path == "chat";
    for (int i = 0; i < count; i++) {
        call_setup s = call_for(path, {"carrier_delay_ms=100", "answer_delay_ms=" + std::to_string(think_ms)},
                                {"-f", "-b2400", "GAATL", "\\b\\b\\b\\b5550123"});
        call_result r = run_call(chat ? "tty" : path, s);
        if (r.trace.status != 0)
            note_out("call-note", path, "a paced call ended with status " + std::to_string(r.trace.status));
        for (const reaction& x : reactions_to(r.trace.events, expected))
            if (x.answer_us >= 0) match.push_back((double)(x.answer_us - x.match_us - (chat ? 10000 : 0)));
        if (!chat)
            for (double v : break_lengths(r.trace.events)) breaks.push_back(v);
    }
    figure_out("match", path, match);
    if (!chat) figure_out("break-length", path, breaks);
}

// A quiet modem (ATQ1): its carrier rises and falls with no text on the
// line. "fall": the line drops 300 ms after the carrier rose, in step 1's
// silent wait; "hangup": step 2 fails at once and the modem lets the
// carrier go 300 ms after DTR fell. From each change to the program's
// answer on the line: its first byte after the rise, after the fall (less
// the 50 ms a modem command waits before each character), and DTR raised
// again after the hang-up's fall.
void carrier_change_job(const std::string& path, const std::string& kind, int count) {
    std::vector<double> rise, fall, hangup;
    for (int i = 0; i < count; i++) {
        call_setup s;
        s.ini = quiet_ini;
        if (kind == "fall") {
            s.world = world_for(
                path, {"carrier_delay_ms=100", "answer_delay_ms=600", "carrier_lost_after_ms=300", "byte_pacing=0"});
            s.args = {"-f", "GAATL", "5550123"};
        } else {
            s.world = world_for(
                path, {"carrier_delay_ms=100", "answer_delay_ms=200", "hangup_delay_ms=300", "byte_pacing=0"});
            s.args = {"-f", "-r0", "GAATL", "5550123"};
        }
        call_result r = run_call(path, s);
        const std::vector<wire_event>& e = r.trace.events;
        const wire_event* up = first_event(e, "carrier", 1, 0);
        if (up == nullptr) continue;
        if (const wire_event* answer = first_tx_from(e, up->us)) rise.push_back((double)(answer->us - up->us));
        const wire_event* down = first_event(e, "carrier", 0, up->us);
        if (down == nullptr) continue;
        if (kind == "fall") {
            // The hang-up's CR goes 50 ms after the program decided on it:
            // the figure holds those 50 ms.
            if (const wire_event* answer = first_tx_from(e, down->us)) fall.push_back((double)(answer->us - down->us));
        } else if (const wire_event* raised = first_event(e, "dtr", 1, down->us)) {
            hangup.push_back((double)(raised->us - down->us));
        }
    }
    figure_out("silent-rise", path, rise);
    if (kind == "fall") figure_out("silent-fall", path, fall);
    if (kind == "hangup") figure_out("hangup", path, hangup);
}

// A 60-second carrier wait, stopped before it ends, and a 20-second silent
// step; the CPU time and the wake-ups inside each, read from /proc while it
// runs.
void cpu_job(const std::string& path, const std::string& kind) {
    call_setup s;
    int chat = path == "chat";
    if (kind == "carrier") {
        // The modem stays silent for the whole wait.
        std::vector<std::string> world = {"never_carrier=1", "no_answer_ms=120000"};
        if (chat) {
            s = chat_setup({"TIMEOUT", "60", "", "ATDT5551234", "CONNECT"}, world);
        } else {
            s.world = world_for(path, world);
            s.args = {"-f", "X", "1"};
            s.signal_at_ms = 58500;
        }
        s.cpu_at_ms = {2000, 58000};  // the wait runs from 0.6 s to 60.6 s
    } else {
        std::vector<std::string> world = call_world(100);
        world.push_back("silent_step=5");
        if (chat) {
            std::vector<std::string> script = chat_call_script;
            script.insert(script.end() - 1, {"TIMEOUT", "20"});
            s = chat_setup(script, world);
            s.cpu_at_ms = {4000, 20000};  // the wait runs from about 1.7 s to 21.7 s
        } else {
            s.world = world_for(path, world);
            s.args = {"-f", "-l1", "GAATL", "5550123"};
            s.cpu_at_ms = {5000, 21000};  // the wait runs from 3.55 s to 23.55 s
        }
    }
    call_result r = run_call(chat ? "tty" : path, s);
    if (r.cpu_ns.size() == 2 && r.cpu_ns[0] >= 0 && r.cpu_ns[1] >= 0 && r.switches[0] >= 0 && r.switches[1] >= 0) {
        figure_out("cpu:" + kind, path,
                   {(double)(r.cpu_ns[1] - r.cpu_ns[0]) / 1000, (double)(r.cpu_at_us[1] - r.cpu_at_us[0]),
                    (double)(r.switches[1] - r.switches[0])});
    } else {
        figure_out("cpu:" + kind, path, {});
    }
}

// The allocations of a whole call, and of a refused connect with every
// echo on (the stdio buffers then come into use).
void allocations_job(const std::string& path) {
    std::string dir = make_temp_dir();
    const std::string report = dir + "/count";
    int chat = path == "chat";
    call_setup s = call_for(path, call_world(100), {"-f", "GAATL", number_text});
    s.env = counting_env(report, chat ? "chat" : "hopline");
    run_call(chat ? "tty" : path, s);
    allocation_figures(report, chat ? chat_program : hopline_program, path, "whole call");
    unlink(report.c_str());
    if (!chat) {
        s.args = {"-f", "-x9", "-r0", "GAATL", "5550123"};
        run_call(path, s);
        allocation_figures(report, hopline_program, path, "refused connect with -x9");
    }
    remove_tree(dir);
}

// What one sleep and wake-up costs this machine, for reading the CPU
// figures: a program that looks at a line every 10 ms pays it 100 times a
// second.
void wake_job() {
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    const int rounds = 300;
    for (int i = 0; i < rounds; i++) poll(nullptr, 0, 10);
    getrusage(RUSAGE_SELF, &after);
    auto us = [](const rusage& r) {
        return (double)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e6 +
               (double)(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
    };
    figure_out("wake-cost", "-", {(us(after) - us(before)) / rounds});
}

// ---- gathering and printing ----

struct stats {
    size_t n = 0;
    double median = 0, p99 = 0, max = 0, min = 0;
};

stats stats_of(std::vector<double> v) {
    stats s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    size_t rank = (size_t)std::ceil(0.99 * (double)v.size());
    s.p99 = v[rank == 0 ? 0 : rank - 1];
    s.max = v.back();
    s.min = v.front();
    return s;
}

std::map<std::string, std::vector<double>> figures_by_key;  // "measure path"
std::vector<std::pair<std::string, std::string>> notes;     // (path, text)

const std::vector<double>& values(const std::string& measure, const std::string& path) {
    static const std::vector<double> none;
    auto found = figures_by_key.find(measure + " " + path);
    return found == figures_by_key.end() ? none : found->second;
}

std::string format(const char* f, double a, double b = 0, double c = 0) {
    char text[96];
    std::snprintf(text, sizeof text, f, a, b, c);
    return text;
}

// "median / p99 (n)" in µs, from figures in µs.
std::string micro(const std::string& measure, const std::string& path) {
    stats s = stats_of(values(measure, path));
    if (s.n == 0) return "-";
    return format("%.0f / %.0f (%.0f)", s.median, s.p99, (double)s.n);
}

// "median (n calls)", scaled.
std::string per_call(const std::string& measure, const std::string& path, double scale = 1, const char* unit = "") {
    stats s = stats_of(values(measure, path));
    if (s.n == 0) return "-";
    return format("%.0f", s.median * scale) + unit + format(" (%.0f)", (double)s.n);
}

// The three figures of a long wait: CPU µs, wall µs, context switches.
std::string cpu_share(const std::string& kind, const std::string& path) {
    const std::vector<double>& v = values("cpu:" + kind, path);
    if (v.size() != 3 || v[1] <= 0) return "-";
    return format("%.3f %%", v[0] / v[1] * 100);
}

std::string wakeups(const std::string& kind, const std::string& path) {
    const std::vector<double>& v = values("cpu:" + kind, path);
    if (v.size() != 3 || v[1] <= 0) return "-";
    return format("%.2f", v[2] / (v[1] / 1e6));
}

// The highest of the calls' peaks, and their count.
std::string peak_cell(const std::string& measure, const std::string& path) {
    stats s = stats_of(values(measure, path));
    if (s.n == 0) return "-";
    return format("%.0f kB (%.0f)", s.max, (double)s.n);
}

std::string alloc_cell(const std::string& path) {
    if (values("alloc-own", path).empty()) return "-";
    double o = 0, l = 0;
    for (double v : values("alloc-own", path)) o = std::max(o, v);
    for (double v : values("alloc-library", path)) l = std::max(l, v);
    return format("%.0f (+%.0f in libc)", o, l);
}

std::string nominal_cell(const std::string& path) {
    const std::vector<double>& n = values("nominal", path);
    return n.empty() ? "-" : format("%.0f", n[0] / 1000);
}

std::string ratio_cell(const std::string& path) {
    stats s = stats_of(values("call", path));
    const std::vector<double>& n = values("nominal", path);
    if (s.n == 0 || n.empty()) return "-";
    return format("%.4f (%.0f)", s.median / n[0], (double)s.n);
}

std::string wall_cell(const std::string& path) {
    stats s = stats_of(values("call", path));
    if (s.n == 0) return "-";
    return format("%.1f / %.1f (%.0f)", s.median / 1000, s.max / 1000, (double)s.n);
}

struct row {
    std::string measure, tty, poll, net, chat, target;
};

std::vector<row> table_rows() {
    auto lines = [](const std::function<std::string(const std::string&)>& cell) {
        return std::vector<std::string>{cell("tty"), cell("tty-poll"), cell("net")};
    };
    std::vector<row> rows;
    auto add = [&](const std::string& measure, const std::vector<std::string>& three, const std::string& chat,
                   const std::string& target) {
        rows.push_back({measure, three[0], three[1], three[2], chat, target});
    };
    auto both = [&](const std::string& measure, const std::function<std::string(const std::string&)>& cell,
                    const std::string& target) { add(measure, lines(cell), cell("chat"), target); };

    // Whole calls, unpaced answers: the same call for both programs.
    both(
        "CPU per whole call, µs (wait4: user + system; median (calls))",
        [](const std::string& p) { return per_call("cpu-call", p); }, "<= chat");
    both(
        "system calls per whole call (strace -f -c, all threads; median (calls))",
        [](const std::string& p) { return per_call("syscalls-call", p); }, "<= chat");
    both(
        "context switches per whole call (wait4: voluntary + involuntary; median (calls))",
        [](const std::string& p) { return per_call("switches-call", p); }, "<= chat");
    both(
        "private memory written, peak in a whole call (smaps_rollup Private_Dirty, every 20 ms once the process "
        "is the program; highest (calls))",
        [](const std::string& p) { return peak_cell("dirty", p); }, "<= chat");
    both(
        "private memory, peak in a whole call (Private_Clean + Private_Dirty: also the code while no other copy "
        "of the program runs; highest (calls))",
        [](const std::string& p) { return peak_cell("private", p); }, "");
    both(
        "maxrss of a whole call (wait4; highest (calls))", [](const std::string& p) { return peak_cell("maxrss", p); },
        "");
    both(
        "byte → match, answers in one piece, µs: from the byte completing each awaited text to the program's next "
        "byte, on the line (chat less its own 10 ms sleep); median / p99 (samples)",
        [](const std::string& p) { return micro("match-burst", p); }, "chat + 100");
    both(
        "byte → match, answers paced at 2400 bps, µs: as above", [](const std::string& p) { return micro("match", p); },
        "<= 1000");
    add("pacing, µs: gap between paced bytes on the line (hopline 50 ms after each, chat 10 ms before each); "
        "median / p99 (samples)",
        lines([](const std::string& p) { return micro("pacing-gap", p); }), micro("pacing-gap", "chat"),
        "50 000 + 300 (chat: 10 000 +)");
    add("break, µs: its length on the line (nominal 500 000); median / p99 (samples)",
        lines([](const std::string& p) { return micro("break-length", p); }), "-", "500 000 + 300");
    add("carrier rise, no text, to the next byte, µs; median / p99 (samples)",
        lines([](const std::string& p) { return micro("silent-rise", p); }), "-", "<= 1000 (TIOCMIWAIT), <= 10 000");
    add("carrier fall mid-step, no text, to the hang-up's CR, µs (holds the 50 ms pause before the CR); median / p99 "
        "(samples)",
        lines([](const std::string& p) { return micro("silent-fall", p); }), "-", "<= 51 000 (TIOCMIWAIT), <= 60 000");
    add("hang-up: carrier fall, no text, to DTR up, µs; median / p99 (samples)",
        lines([](const std::string& p) { return micro("hangup", p); }), "-", "<= 1000 (TIOCMIWAIT), <= 10 000");
    for (const char* kind : {"carrier", "silent"}) {
        std::string what = std::strcmp(kind, "carrier") == 0 ? "60 s carrier wait" : "20 s silent step";
        both(
            "wake-ups/s in a " + what + " (context switches of all threads, /proc; one wait)",
            [kind](const std::string& p) { return wakeups(kind, p); }, "~0, <= chat");
        both(
            "CPU in a " + what + " (schedstat of all threads; one wait)",
            [kind](const std::string& p) { return cpu_share(kind, p); }, "<= chat");
    }
    both(
        "peak RSS of a whole call (VmHWM every 20 ms once the process is the program; highest (calls))",
        [](const std::string& p) { return peak_cell("rss", p); }, "");
    both("heap allocations after main (LD_PRELOAD counter; one call)", alloc_cell, "0 own");
    both("whole call, nominal ms", nominal_cell, "");
    both("whole call, wall / nominal (modemline's start to exit; median (calls))", ratio_cell, "<= 1.005");
    both("whole call, wall ms (median / max (calls))", wall_cell, "");
    // In-process, against the program's millisecond clock: hopline only.
    for (const char* d : {"delay_cs(5)", "delay_cs(50)", "delay_cs(100)"})
        add(std::string(d) + ", late, µs: in-process past the clock's deadline, hopline only; median / p99 (samples)",
            {micro(std::string("late:") + d, "-"), "(same clock)", "(same clock)"}, "-", "<= 300 / 2000");
    add("recv_timed(1), late, µs: in-process, hopline only; median / p99 (samples)",
        lines([](const std::string& p) { return micro("late:recv_timed(1)", p); }), "-", "<= 300 / 2000");
    add("carrier wait 1 s, late, µs: in-process, hopline only; median / p99 (samples)",
        lines([](const std::string& p) { return micro("late:carrier_wait(1s)", p); }), "-", "<= 300 / 2000");
    add("DTR low 2 s, late, µs: in-process, hopline only; median / p99 (samples)",
        lines([](const std::string& p) { return micro("late:dtr_low(2s)", p); }), "-", "<= 300 / 2000");
    return rows;
}

std::string load_average() {
    std::string text = read_file("/proc/loadavg");
    std::istringstream fields(text);
    std::string a, b, c;
    fields >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string markdown(int64_t wall_us, const std::string& load_before) {
    utsname host;
    uname(&host);
    std::string cpu = run_output("sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1");
    if (!cpu.empty() && cpu.back() == '\n') cpu.pop_back();
    char date[64];
    time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", gmtime(&now));
    std::ostringstream out;
    out << "Measured " << date << " on " << sysconf(_SC_NPROCESSORS_ONLN) << " cores (" << cpu << "), " << host.sysname
        << " " << host.release << "; load average " << load_before << " at the start, " << load_average()
        << " at the end; Release build; " << format("%.0f", (double)wall_us / 1e6)
        << " s. Each row says what it measures, its unit and its count; every row with a chat figure is measured "
           "the same way for both programs, on the modemline line's log (one clock, microseconds).\n\n";
    out << "| Measure | hopline, tty (TIOCMIWAIT) | hopline, tty (polling) | hopline, RFC 2217 | chat, same tty line "
           "| Target |\n|---|---|---|---|---|---|\n";
    for (const row& r : table_rows())
        out << "| " << r.measure << " | " << r.tty << " | " << r.poll << " | " << r.net << " | " << r.chat << " | "
            << r.target << " |\n";
    return out.str();
}

void print_report(int64_t wall_us, const std::string& load_before, const std::string& markdown_path) {
    std::printf(
        "\nlines: tty = the real binary on the modemline test line (host tty driver, modem signals through\n"
        "       seccomp) with TIOCMIWAIT; tty (polling) = the same line refusing it as a pty does; RFC 2217 =\n"
        "       the real binary through the RFC 2217 client to hopline-sim on loopback; chat = /usr/sbin/chat\n"
        "       on the tty line with the same modem and network, its standard input and output the line.\n"
        "rows:  every row with a chat figure is measured the same way for both programs: whole calls and\n"
        "       latencies from the modemline log (one clock, microseconds), CPU, context switches and maxrss\n"
        "       from wait4, system calls from strace -f -c, memory from /proc once the process is the\n"
        "       program. The waits marked in-process (delay_cs, recv_timed, carrier and DTR-low waits) are\n"
        "       hopline's own functions timed against its millisecond clock. A quiet modem (ATQ1) changes\n"
        "       its carrier with no text. No row subtracts a nominal: gaps and lengths are as measured.\n"
        "       Wake-ups: context switches of all the program's threads, per second of the wait.\n");
    stats wake = stats_of(values("wake-cost", "-"));
    if (wake.n > 0)
        std::printf("One sleep and wake-up costs this machine %.1f us of CPU: waking every 10 ms is %.3f %%.\n",
                    wake.median, wake.median / 10000 * 100);
    for (const auto& [path, text] : notes) std::printf("note %s: %s\n", path.c_str(), text.c_str());
    std::string table = markdown(wall_us, load_before);
    std::printf("\n%s", table.c_str());
    if (!markdown_path.empty()) write_file(markdown_path, table);
}

}  // namespace

// With names, only those measurements run (the report then shows only
// their figures). --markdown FILE also writes the table there.
int main(int argc, char** argv) {
    int64_t started = now_us();
    std::string load_before = load_average();
    std::string dir = make_temp_dir();
    std::string markdown_path;
    std::vector<std::string> names;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--markdown") == 0 && i + 1 < argc) {
            markdown_path = argv[++i];
        } else {
            names.push_back(argv[i]);
        }
    }
    struct job {
        std::string name;
        std::function<void()> run;
    };
    std::vector<job> jobs = {
        {"delay5", [] { delay_probe(5, 1000); }},
        {"delay50", [] { delay_probe(50, 100); }},
        {"delay100", [] { delay_probe(100, 100); }},
        {"wake", [] { wake_job(); }},
    };
    for (const char* p : {"tty", "tty-poll", "net", "chat"}) {
        std::string path = p;
        int line = path != "chat";
        for (int k = 0; k < 2; k++)
            jobs.push_back({"calls-" + path + "-" + std::to_string(k), [path] { whole_calls_job(path, 10); }});
        jobs.push_back({"match-" + path, [path] { match_job(path, 25); }});
        jobs.push_back({"syscalls-" + path, [path] { syscalls_job(path, 3); }});
        jobs.push_back({"cpu-carrier-" + path, [path] { cpu_job(path, "carrier"); }});
        jobs.push_back({"cpu-silent-" + path, [path] { cpu_job(path, "silent"); }});
        jobs.push_back({"alloc-" + path, [path] { allocations_job(path); }});
        if (!line) continue;
        for (const char* kind : {"fall", "hangup"})
            for (int k = 0; k < 4; k++)
                jobs.push_back({"change-" + std::string(kind) + "-" + path + "-" + std::to_string(k),
                                [path, kind] { carrier_change_job(path, kind, 25); }});
        std::string driver = path == "tty-poll" ? "enotty" : "serial";
        jobs.push_back({"recv-" + path, [path, driver] {
                            path == "net" ? net_probe("recv", 100) : tty_probe("recv", 100, driver, path);
                        }});
        for (int k = 0; k < 4; k++)
            jobs.push_back({"carrier-" + path + "-" + std::to_string(k), [path, driver] {
                                path == "net" ? net_probe("carrier", 3) : tty_probe("carrier", 3, driver, path);
                            }});
    }
    if (!names.empty()) {
        std::vector<job> chosen;
        for (const job& j : jobs)
            for (const std::string& name : names)
                if (j.name.rfind(name, 0) == 0) chosen.push_back(j);
        jobs = chosen;
    }
    std::printf("hopline-bench: %zu measurements, 24 at a time, about five minutes\n", jobs.size());
    std::fflush(stdout);
    // At most this many at once: the jobs mostly wait, but each keeps its
    // programs and the test line awake, and their figures suffer when the
    // machine is crowded.
    const size_t at_once = 24;
    std::map<pid_t, std::string> running;
    std::vector<std::string> failures;
    size_t next = 0;
    auto start_next = [&] {
        const job& j = jobs[next++];
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            figures_open(dir + "/" + j.name);
            j.run();
            std::fflush(nullptr);
            _exit(figures_missing() ? 3 : 0);
        }
        running[pid] = j.name;
    };
    while (next < jobs.size() && running.size() < at_once) start_next();
    while (!running.empty()) {
        int raw = 0;
        pid_t done = wait(&raw);
        if (done < 0) break;
        auto found = running.find(done);
        if (found == running.end()) continue;
        int failed = !(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
        if (failed) failures.push_back(found->second);
        std::printf("  done: %-24s after %5.1f s%s\n", found->second.c_str(), (double)(now_us() - started) / 1e6,
                    failed ? "  (FAILED)" : "");
        std::fflush(stdout);
        for (const figure& f : figures_read(dir + "/" + found->second)) {
            if (!f.text.empty()) {
                notes.push_back({f.path, f.text});
            } else {
                std::vector<double>& all = figures_by_key[f.measure + " " + f.path];
                all.insert(all.end(), f.values.begin(), f.values.end());
            }
        }
        running.erase(found);
        while (next < jobs.size() && running.size() < at_once) start_next();
    }
    remove_tree(dir);
    print_report(now_us() - started, load_before, markdown_path);
    // A job that recorded nothing leaves an empty cell: said out loud, and
    // the table is not taken for the README.
    for (const std::string& name : failures)
        std::fprintf(stderr, "hopline-bench: FAILED: %s (its notes above say what it did not record)\n", name.c_str());
    return failures.empty() ? 0 : 1;
}
