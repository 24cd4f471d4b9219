// hopline-bench: how exactly hopline keeps its times and what its waits
// cost, measured on this machine beside chat(8) doing the same exchange,
// with the targets printed next to the figures. Run by scripts/bench; it
// asserts nothing.
//
// The measurements run side by side, each in a process of its own that
// writes its figures to a file; the figures are gathered and printed at
// the end. Lines: tty is the real binary on the modemline test line (host
// tty driver, modem signals through seccomp), net is the real binary
// through the RFC 2217 client to hopline-sim over loopback, chat is
// /usr/sbin/chat on a pty bridged to hopline-sim's plain TCP call.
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

// World settings in modemline's names; hopline-sim takes them as options.
std::vector<std::string> world_for(const std::string& path, const std::vector<std::string>& settings) {
    if (path == "tty") return settings;
    static const std::map<std::string, std::string> options = {{"carrier_delay_ms", "--carrier-delay-ms"},
                                                               {"answer_delay_ms", "--answer-delay-ms"},
                                                               {"silent_step", "--silent-step"},
                                                               {"no_answer_ms", "--no-answer-ms"},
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

call_result run_call(const std::string& path, const call_setup& setup) {
    return path == "tty" ? tty_call(setup) : net_call(setup);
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

// A whole call as designed: the dial (50 ms before each character of the
// prefix, the number and the CR), the carrier delay, then each step's text
// and the far end's think time.
const char* const connect_text = "C D/GAATL/12,guest,secret";
const char* const number_text = "\\b5550123";

int32_t nominal_call_ms() {
    int32_t ms = (int32_t)(std::strlen("ATDT") + std::strlen("5551234") + 1) * 50 + carrier_delay_ms;
    const std::string sends[] = {"@\r", connect_text, "ATZ I", "\x05", std::string("D") + number_text};
    for (const std::string& s : sends) ms += send_text_ms(s) + think_ms;
    return ms;
}

// chat sleeps 10 ms before every byte it sends, the CR it adds included.
int32_t nominal_chat_ms(const std::vector<int>& bytes_per_send) {
    int32_t ms = 0;
    for (int n : bytes_per_send) ms += (n + 1) * 10 + think_ms;
    return ms;
}

std::vector<std::string> call_world(const std::string& path, int32_t carrier_ms) {
    return world_for(path, {"carrier_delay_ms=" + std::to_string(carrier_ms),
                            "answer_delay_ms=" + std::to_string(think_ms), "byte_pacing=0"});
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

// Whole calls with the break escape in the number, then refused connects
// that hang up, then the same with the allocations counted.
void calls_job(const std::string& path) {
    std::vector<double> wall, match, burst, rise, rise_test, fall, fall_test, pacing, breaks, checks, rss, own;
    const std::vector<std::string> expected(expected_texts, expected_texts + 4);
    // The answers' bytes one at a time, as a modem line at 2400 bps brings
    // them: from the last byte of each expected text to the next step.
    for (int i = 0; i < 5; i++) {
        call_setup s;
        s.world = world_for(path, {"carrier_delay_ms=100", "answer_delay_ms=" + std::to_string(think_ms)});
        s.args = {"-f", "-b2400", "GAATL", "5550123"};
        call_result r = run_call(path, s);
        for (const reaction& x : reactions_to(r.trace.events, expected))
            if (x.answer_us >= 0) match.push_back((double)(x.answer_us - x.match_us));
    }
    for (int i = 0; i < 5; i++) {
        call_setup s;
        s.world = call_world(path, carrier_delay_ms);
        s.args = {"-f", "GAATL", number_text};
        call_result r = run_call(path, s);
        const call_trace& t = r.trace;
        if (t.status != 0) {
            note_out("call-note", path, "a whole call ended with status " + std::to_string(t.status));
            continue;
        }
        wall.push_back((double)(t.exit_us - t.spawn_us));
        // Each answer arrives in one piece: the program reads through it.
        for (const reaction& x : reactions_to(t.events, expected))
            if (x.answer_us >= 0) burst.push_back((double)(x.answer_us - x.match_us));
        // The carrier rises carrier_delay_ms after the dial's CR reached the
        // world (tty: on the world's millisecond clock; net: when the relay
        // passed the report on).
        const wire_event* cr = first_event(t.events, "tx", '\r', 0);
        int64_t up = -1;
        if (path == "tty" && cr != nullptr) {
            up = (cr->us / 1000 + carrier_delay_ms) * 1000;
        } else if (const wire_event* c = first_event(t.events, "carrier", 1, 0)) {
            up = c->us;
        }
        if (up >= 0) {
            for (const wire_event& e : t.events) {
                if (e.us >= up && e.kind == "tx") {
                    rise.push_back((double)(e.us - up));
                    break;
                }
            }
            if (const wire_event* seen = first_event(t.events, "check", 1, up))
                rise_test.push_back((double)(seen->us - up));
            // The carrier tests while dialing, as line_bench counted them.
            int64_t last = -1;
            for (const wire_event& e : t.events) {
                if (e.kind != "check" || (cr != nullptr && e.us < cr->us) || e.us > up) continue;
                if (last >= 0) checks.push_back((double)(e.us - last));
                last = e.us;
            }
        }
        for (double v : pacing_lateness(t.events, 50000)) pacing.push_back(v);
        for (double v : break_lateness(t.events, 500000)) breaks.push_back(v);
        if (t.peak_rss_kb > 0) rss.push_back((double)t.peak_rss_kb);
        if (t.peak_private_kb > 0) own.push_back((double)t.peak_private_kb);
    }
    for (int i = 0; i < 8; i++) {
        call_setup s;
        s.world = call_world(path, 100);
        s.args = {"-f", "-r0", "GAATL", "5550123"};
        call_result r = run_call(path, s);
        const call_trace& t = r.trace;
        const wire_event* off = first_event(t.events, "dtr", 0, 0);
        if (off == nullptr) continue;
        // The world drops the carrier 50 ms after DTR fell.
        int64_t gone = -1;
        if (path == "tty") {
            gone = (off->us / 1000 + 50) * 1000;
        } else if (const wire_event* c = first_event(t.events, "carrier", 0, off->us)) {
            gone = c->us;
        }
        if (gone < 0) continue;
        if (const wire_event* on = first_event(t.events, "dtr", 1, gone)) fall.push_back((double)(on->us - gone));
        if (const wire_event* seen = first_event(t.events, "check", 0, gone))
            fall_test.push_back((double)(seen->us - gone));
    }
    figure_out("call", path, wall);
    figure_out("nominal", path, {(double)nominal_call_ms() * 1000});
    figure_out("match", path, match);
    figure_out("match-burst", path, burst);
    figure_out("carrier-rise", path, rise);
    figure_out("carrier-fall", path, fall);
    if (!rise_test.empty()) figure_out("carrier-rise-test", path, rise_test);
    if (!fall_test.empty()) figure_out("carrier-fall-test", path, fall_test);
    if (!checks.empty()) figure_out("carrier-test-gap", path, checks);
    figure_out("late:pacing(50ms)", path, pacing);
    figure_out("late:break(500ms)", path, breaks);
    figure_out("rss", path, rss);
    figure_out("private", path, own);

    // The allocations of a whole call, and of a refused connect with every
    // echo on (the stdio buffers then come into use).
    std::string dir = make_temp_dir();
    const std::string report = dir + "/count";
    {
        call_setup s;
        s.world = call_world(path, 100);
        s.args = {"-f", "GAATL", number_text};
        s.env = counting_env(report, "hopline");
        run_call(path, s);
        allocation_figures(report, hopline_program, path, "whole call");
        unlink(report.c_str());
        s.args = {"-f", "-x9", "-r0", "GAATL", "5550123"};
        run_call(path, s);
        allocation_figures(report, hopline_program, path, "refused connect with -x9");
    }
    remove_tree(dir);
}

// A 60-second carrier wait, stopped before it ends, and a 20-second silent
// step; the CPU time inside each, read from /proc while it runs.
void cpu_job(const std::string& path, const std::string& kind) {
    call_setup s;
    if (kind == "carrier") {
        // The modem stays silent for the whole wait, as chat's line does.
        s.world = world_for(path, {"never_carrier=1", "no_answer_ms=120000"});
        s.args = {"-f", "X", "1"};
        s.cpu_at_ms = {2000, 58000};  // the wait runs from 0.6 s to 60.6 s
        s.signal_at_ms = 58500;
    } else {
        s.world = call_world(path, 100);
        s.world.push_back(path == "tty" ? "silent_step=5" : "--silent-step");
        if (path != "tty") s.world.push_back("5");
        s.args = {"-f", "-l1", "GAATL", "5550123"};
        s.cpu_at_ms = {5000, 21000};  // the wait runs from 3.55 s to 23.55 s
    }
    call_result r = run_call(path, s);
    if (r.cpu_ns.size() == 2 && r.cpu_ns[0] >= 0 && r.cpu_ns[1] >= 0) {
        figure_out("cpu:" + kind, path,
                   {(double)(r.cpu_ns[1] - r.cpu_ns[0]) / 1000, (double)(r.cpu_at_us[1] - r.cpu_at_us[0])});
    }
}

const std::vector<std::string> chat_script = {
    "TIMEOUT", "5", "",   "\\100\\r", "@", connect_text, "TIMEOUT", "8",  "CONN",  "ATZ I",
    "TIMEOUT", "5", "OK", "^E",       "*", "D5550123",   "TIMEOUT", "20", "WER TO"};

void chat_job() {
    std::vector<double> wall, match, burst, pacing, rss, own, timeouts;
    const std::vector<std::string> expected(expected_texts, expected_texts + 4);
    // chat sleeps 10 ms before the first byte of its answer too.
    for (int i = 0; i < 5; i++) {
        chat_result r = chat_call(chat_script, {"--answer-delay-ms", std::to_string(think_ms)}, {}, {});
        for (const reaction& x : reactions_to(r.trace.events, expected))
            if (x.answer_us >= 0) match.push_back((double)(x.answer_us - x.match_us - 10000));
    }
    for (int i = 0; i < 5; i++) {
        chat_result r = chat_call(chat_script, call_world("net", 0), {}, {});
        const call_trace& t = r.trace;
        if (t.status != 0) {
            note_out("call-note", "chat", "chat ended with status " + std::to_string(t.status));
            continue;
        }
        wall.push_back((double)(t.exit_us - t.spawn_us));
        for (const reaction& x : reactions_to(t.events, expected))
            if (x.answer_us >= 0) burst.push_back((double)(x.answer_us - x.match_us - 10000));
        for (double v : pacing_lateness(t.events, 10000)) pacing.push_back(v);
        if (t.peak_rss_kb > 0) rss.push_back((double)t.peak_rss_kb);
        if (t.peak_private_kb > 0) own.push_back((double)t.peak_private_kb);
    }
    figure_out("call", "chat", wall);
    figure_out("nominal", "chat", {(double)nominal_chat_ms({2, 25, 5, 1, 8}) * 1000});
    figure_out("match", "chat", match);
    figure_out("match-burst", "chat", burst);
    figure_out("late:pacing(10ms)", "chat", pacing);
    figure_out("rss", "chat", rss);
    figure_out("private", "chat", own);

    // TIMEOUT 1 after a send that the network does not answer: from the
    // last byte sent to chat's end.
    for (int i = 0; i < 10; i++) {
        chat_result r = chat_call({"TIMEOUT", "1", "", "x", "never"}, call_world("net", 0), {}, {});
        int64_t last = -1;
        for (const wire_event& e : r.trace.events)
            if (e.kind == "tx") last = e.us;
        if (last >= 0 && r.trace.status == 3) timeouts.push_back((double)(r.trace.exit_us - last - 1000000));
    }
    figure_out("late:TIMEOUT(1s)", "chat", timeouts);

    std::string dir = make_temp_dir();
    chat_call(chat_script, call_world("net", 0), counting_env(dir + "/count", "chat"), {});
    allocation_figures(dir + "/count", chat_program, "chat", "whole call");
    remove_tree(dir);
}

void chat_cpu_job(const std::string& kind) {
    std::vector<std::string> script = kind == "carrier"
                                          ? std::vector<std::string>{"TIMEOUT", "60", "", "ATDT5551234", "CONNECT"}
                                          : std::vector<std::string>{"TIMEOUT", "20", "", "D5550123", "WER TO"};
    std::vector<int64_t> at = kind == "carrier" ? std::vector<int64_t>{2000, 58000} : std::vector<int64_t>{2000, 18000};
    chat_result r = chat_call(script, call_world("net", 0), {}, at);
    if (r.cpu_ns.size() == 2 && r.cpu_ns[0] >= 0 && r.cpu_ns[1] >= 0)
        figure_out("cpu:" + kind, "chat",
                   {(double)(r.cpu_ns[1] - r.cpu_ns[0]) / 1000, (double)(r.cpu_at_us[1] - r.cpu_at_us[0])});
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

std::string ms_text(double us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", us / 1000);
    return text;
}

struct summary_row {
    std::string what, tty, net, chat, target, verdict;
};
std::vector<summary_row> summary;

const char* verdict(bool ok) { return ok ? "met" : "MISSED"; }

void print_late(const std::string& label, const std::string& measure, const std::vector<std::string>& paths,
                double chat_median) {
    for (const std::string& path : paths) {
        stats s = stats_of(values("late:" + measure, path));
        if (s.n == 0) continue;
        std::string ratio = "";
        if (chat_median > 0) ratio = ms_text(s.median / chat_median * 1000);
        bool ok = s.median <= 300 && s.p99 <= 2000;
        std::printf("  %-26s %-5s %4zu %9s %9s %9s %9s   %-6s %s\n", label.c_str(), path.c_str(), s.n,
                    ms_text(s.median).c_str(), ms_text(s.p99).c_str(), ms_text(s.max).c_str(), ms_text(s.min).c_str(),
                    path == "chat" ? "" : verdict(ok), ratio.empty() ? "" : ("x" + ratio).c_str());
    }
}

void print_report(int64_t wall_us) {
    utsname host;
    uname(&host);
    std::string cpu = run_output("sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1");
    if (!cpu.empty() && cpu.back() == '\n') cpu.pop_back();
    std::printf("\nhopline benchmark: %s, %ld processors, %s %s; Release build; %.0f s\n", cpu.c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), host.sysname, host.release, (double)wall_us / 1e6);
    std::printf(
        "lines: tty = the real binary on the modemline test line (host tty driver; modem signals answered\n"
        "       through seccomp), net = the real binary through the RFC 2217 client to hopline-sim on\n"
        "       loopback, chat = /usr/sbin/chat on a pty bridged to hopline-sim's plain TCP call.\n");

    std::printf(
        "\n1. Waits: how late each ends, in ms past the moment the millisecond clock reached its deadline\n"
        "   (delay_cs, recv_timed, carrier, DTR-low and hang-up waits: the program's own functions run\n"
        "   in-process on the host clock; pacing and break: the real binary, seen from the line).\n"
        "   target: median <= 0.300 ms, p99 <= 2.000 ms\n");
    std::printf("  %-26s %-5s %4s %9s %9s %9s %9s   %-6s %s\n", "wait", "line", "n", "median", "p99", "max", "min",
                "target", "vs chat");
    double chat_timeout = stats_of(values("late:TIMEOUT(1s)", "chat")).median;
    double chat_pacing = stats_of(values("late:pacing(10ms)", "chat")).median;
    print_late("delay_cs(5)", "delay_cs(5)", {"-"}, chat_pacing);
    print_late("delay_cs(50)", "delay_cs(50)", {"-"}, chat_pacing);
    print_late("delay_cs(100)", "delay_cs(100)", {"-"}, chat_pacing);
    print_late("recv_timed(1)", "recv_timed(1)", {"tty", "net"}, chat_timeout);
    print_late("carrier wait (1 s)", "carrier_wait(1s)", {"tty", "net"}, chat_timeout);
    print_late("DTR low (2 s)", "dtr_low(2s)", {"tty", "net"}, chat_pacing);
    print_late("hang-up wait (30 s)", "hang_up(30s)", {"tty", "net"}, chat_timeout);
    print_late("pacing (50 ms), binary", "pacing(50ms)", {"tty", "net"}, 0);
    print_late("break (500 ms), binary", "break(500ms)", {"tty", "net"}, 0);
    print_late("chat TIMEOUT 1", "TIMEOUT(1s)", {"chat"}, 0);
    print_late("chat pacing (10 ms)", "pacing(10ms)", {"chat"}, 0);
    std::printf(
        "   vs chat: hopline's median over chat's (timeouts against TIMEOUT, delays against its 10 ms pacing).\n"
        "   The clock counts whole milliseconds, so a wait begun part-way into one is up to 1 ms shorter in\n"
        "   real time; length from the call, ms: ");
    for (const char* w : {"delay_cs(5)", "recv_timed(1)", "carrier_wait(1s)"}) {
        for (const char* p : {"-", "tty", "net"}) {
            stats s = stats_of(values(std::string("length:") + w, p));
            if (s.n > 0) std::printf("%s %s %s..%s  ", w, p, ms_text(s.min).c_str(), ms_text(s.max).c_str());
        }
    }
    std::printf("\n");

    std::printf(
        "\n2. Latency, ms: a byte on the line to the program's answer: from the byte completing an expected\n"
        "   text to the first byte of the next step, a round trip through the line (answers paced at 2400\n"
        "   bps; in one piece: the whole answer at once, so the bytes before the match are read first;\n"
        "   chat: less the 10 ms it sleeps before every byte). The carrier changing to the wait noticing\n"
        "   it: rise to the first byte of step 1, fall (hang-up) to DTR raised again, test: to the first\n"
        "   carrier test that saw it. The modem's CONNECT and NO CARRIER come with the change and wake the\n"
        "   wait; a change without text is seen within the interval between tests.\n"
        "   target: byte to match <= 1 ms, carrier change noticed <= 10 ms (p99)\n");
    std::printf("  %-26s %-5s %4s %9s %9s %9s   %-6s %s\n", "measure", "line", "n", "median", "p99", "max", "target",
                "vs chat");
    struct latency {
        const char* label;
        const char* measure;
        double limit;
    };
    const latency latencies[] = {{"byte to match", "match", 1000},
                                 {"  answer in one piece", "match-burst", 0},
                                 {"carrier rise noticed", "carrier-rise", 10000},
                                 {"carrier fall noticed", "carrier-fall", 10000},
                                 {"  first test seeing rise", "carrier-rise-test", 10000},
                                 {"  first test seeing fall", "carrier-fall-test", 10000},
                                 {"carrier tests, interval", "carrier-test-gap", 10000},
                                 {"one carrier test (cost)", "carrier-test-cost", 0}};
    for (const latency& l : latencies) {
        for (const char* path : {"tty", "net", "chat"}) {
            stats s = stats_of(values(l.measure, path));
            if (s.n == 0) continue;
            stats chat = stats_of(values(l.measure, "chat"));
            std::string ratio = std::strcmp(path, "chat") != 0 && chat.n > 0 && chat.median > 0
                                    ? "x" + ms_text(s.median / chat.median * 1000)
                                    : "";
            std::printf("  %-26s %-5s %4zu %9s %9s %9s   %-6s %s\n", l.label, path, s.n, ms_text(s.median).c_str(),
                        ms_text(s.p99).c_str(), ms_text(s.max).c_str(), l.limit <= 0 ? "" : verdict(s.p99 <= l.limit),
                        ratio.c_str());
        }
    }

    std::printf(
        "\n3. CPU time during a long wait, as a share of the wall time (from /proc/PID/schedstat, read\n"
        "   inside the wait). chat waits the same time for text that never comes.\n"
        "   target: no more than chat's\n");
    std::printf("  %-26s %-5s %12s %10s %9s   %s\n", "wait", "line", "cpu ms", "wall s", "share %", "target");
    for (const char* kind : {"carrier", "silent"}) {
        const std::vector<double>& c = values(std::string("cpu:") + kind, "chat");
        double chat_share = c.size() == 2 && c[1] > 0 ? c[0] / c[1] : -1;
        for (const char* path : {"tty", "net", "chat"}) {
            const std::vector<double>& v = values(std::string("cpu:") + kind, path);
            if (v.size() != 2 || v[1] <= 0) continue;
            double share = v[0] / v[1];
            std::printf("  %-26s %-5s %12.3f %10.1f %9.4f   %s\n",
                        std::strcmp(kind, "carrier") == 0 ? "carrier wait (60 s)" : "silent step (20 s)", path,
                        v[0] / 1000, v[1] / 1e6, share * 100,
                        std::strcmp(path, "chat") == 0 ? "" : verdict(chat_share >= 0 && share <= chat_share * 1.05));
        }
    }
    stats wake = stats_of(values("wake-cost", "-"));
    if (wake.n > 0)
        std::printf("   On this machine one sleep and wake-up costs %.1f us of CPU: waking every 10 ms is %.3f %%.\n",
                    wake.median, wake.median / 10000 * 100);
    std::printf(
        "   A tty has no carrier event that a wait can sleep on, so the host tty driver wakes every 9 ms to\n"
        "   let the waits test it (on the test line each test is also a seccomp round trip); RFC 2217 reports\n"
        "   the carrier as data, so its waits sleep until something happens. chat does not watch a carrier.\n");

    std::printf(
        "\n4. Memory: peak RSS (VmHWM) of the program during a whole call; heap allocations once main\n"
        "   has begun, counted by LD_PRELOAD of libhopline-count.so into the unchanged binary.\n"
        "   target: RSS no more than chat's; no allocation by the program's own code\n");
    stats chat_rss = stats_of(values("rss", "chat"));
    for (const char* path : {"tty", "net", "chat"}) {
        stats s = stats_of(values("rss", path));
        if (s.n == 0) continue;
        stats own = stats_of(values("private", path));
        char ratio[32] = "";
        if (std::strcmp(path, "chat") != 0 && chat_rss.max > 0)
            std::snprintf(ratio, sizeof ratio, "x%.3f", s.max / chat_rss.max);
        std::printf("  peak RSS %-5s %6.0f kB (median %4.0f, %zu runs), private to the process %4.0f kB   %-6s %s\n",
                    path, s.max, s.median, s.n, own.max,
                    std::strcmp(path, "chat") == 0 ? "" : verdict(s.max <= chat_rss.max), ratio);
    }
    for (const char* path : {"tty", "net", "chat"}) {
        const std::vector<double>& own = values("alloc-own", path);
        const std::vector<double>& lib = values("alloc-library", path);
        double o = 0, l = 0;
        for (double v : own) o = std::max(o, v);
        for (double v : lib) l = std::max(l, v);
        if (own.empty()) continue;
        std::printf("  allocations %-5s own code %3.0f, C library %3.0f (most in one run)   %s\n", path, o, l,
                    std::strcmp(path, "chat") == 0 ? "" : verdict(o == 0));
    }
    for (const auto& [path, text] : notes)
        if (text.find(" bytes by ") != std::string::npos) std::printf("    %-5s %s\n", path.c_str(), text.c_str());

    std::printf(
        "\n5. A whole simulated call, wall time over nominal (hopline: the dial, 1 s carrier delay, five\n"
        "   steps with 50 ms per character and a 500 ms break, 200 ms think time per answer; chat: the\n"
        "   same steps from the network's prompt with its 10 ms per byte).\n"
        "   target: within 0.5 %% of nominal\n");
    double ratios[3] = {0, 0, 0};
    int i = 0;
    for (const char* path : {"tty", "net", "chat"}) {
        stats s = stats_of(values("call", path));
        double nominal = values("nominal", path).empty() ? 0 : values("nominal", path)[0];
        if (s.n == 0 || nominal <= 0) {
            i++;
            continue;
        }
        ratios[i++] = s.median / nominal;
        std::printf("  %-5s nominal %8.1f ms, wall median %9.3f ms (%zu calls, max %9.3f): ratio %.5f   %s\n", path,
                    nominal / 1000, s.median / 1000, s.n, s.max / 1000, s.median / nominal,
                    std::strcmp(path, "chat") == 0 ? "" : verdict(s.max / nominal <= 1.005));
    }
    {
        stats chat = stats_of(values("call", "chat"));
        double chat_nominal = values("nominal", "chat").empty() ? 0 : values("nominal", "chat")[0];
        if (chat.n > 0 && chat_nominal > 0) {
            double chat_over = chat.median / chat_nominal - 1;
            for (int k = 0; k < 2; k++)
                if (ratios[k] > 0)
                    std::printf("  %s over its nominal time: x%.3f chat's\n", k == 0 ? "tty" : "net",
                                (ratios[k] - 1) / chat_over);
        }
    }
    for (const auto& [path, text] : notes)
        if (text.find(" bytes by ") == std::string::npos) std::printf("  note %s: %s\n", path.c_str(), text.c_str());

    // For the README.
    auto cell = [](const std::string& measure, const std::string& path, int which) -> std::string {
        stats s = stats_of(values(measure, path));
        if (s.n == 0) return "-";
        return ms_text(which == 0 ? s.median : s.p99);
    };
    auto share = [](const std::string& kind, const std::string& path) -> std::string {
        const std::vector<double>& v = values("cpu:" + kind, path);
        if (v.size() != 2 || v[1] <= 0) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.3f %%", v[0] / v[1] * 100);
        return text;
    };
    auto rss_cell = [](const std::string& path) -> std::string {
        stats s = stats_of(values("rss", path));
        if (s.n == 0) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.0f kB", s.max);
        return text;
    };
    auto alloc_cell = [](const std::string& path) -> std::string {
        double o = 0, l = 0;
        for (double v : values("alloc-own", path)) o = std::max(o, v);
        for (double v : values("alloc-library", path)) l = std::max(l, v);
        if (values("alloc-own", path).empty()) return "-";
        char text[48];
        std::snprintf(text, sizeof text, "%.0f (+%.0f in libc)", o, l);
        return text;
    };
    auto ratio_cell = [&](int k) -> std::string {
        if (ratios[k] <= 0) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", ratios[k]);
        return text;
    };
    std::printf("\nMarkdown (ms unless marked; median / p99):\n\n");
    std::printf("| Measure | hopline, tty | hopline, RFC 2217 | chat | Target |\n|---|---|---|---|---|\n");
    std::printf("| delay_cs(5), late | %s / %s | (same clock) | pacing %s / %s | <= 0.3 / 2 |\n",
                cell("late:delay_cs(5)", "-", 0).c_str(), cell("late:delay_cs(5)", "-", 1).c_str(),
                cell("late:pacing(10ms)", "chat", 0).c_str(), cell("late:pacing(10ms)", "chat", 1).c_str());
    std::printf("| delay_cs(100), late | %s / %s | (same clock) | - | <= 0.3 / 2 |\n",
                cell("late:delay_cs(100)", "-", 0).c_str(), cell("late:delay_cs(100)", "-", 1).c_str());
    std::printf("| recv_timed(1), late | %s / %s | %s / %s | TIMEOUT 1: %s / %s | <= 0.3 / 2 |\n",
                cell("late:recv_timed(1)", "tty", 0).c_str(), cell("late:recv_timed(1)", "tty", 1).c_str(),
                cell("late:recv_timed(1)", "net", 0).c_str(), cell("late:recv_timed(1)", "net", 1).c_str(),
                cell("late:TIMEOUT(1s)", "chat", 0).c_str(), cell("late:TIMEOUT(1s)", "chat", 1).c_str());
    std::printf("| carrier wait 1 s, late | %s / %s | %s / %s | - | <= 0.3 / 2 |\n",
                cell("late:carrier_wait(1s)", "tty", 0).c_str(), cell("late:carrier_wait(1s)", "tty", 1).c_str(),
                cell("late:carrier_wait(1s)", "net", 0).c_str(), cell("late:carrier_wait(1s)", "net", 1).c_str());
    std::printf("| hang-up wait 30 s, late | %s / %s | %s / %s | - | <= 0.3 / 2 |\n",
                cell("late:hang_up(30s)", "tty", 0).c_str(), cell("late:hang_up(30s)", "tty", 1).c_str(),
                cell("late:hang_up(30s)", "net", 0).c_str(), cell("late:hang_up(30s)", "net", 1).c_str());
    std::printf("| byte to match | %s / %s | %s / %s | %s / %s | <= 1 |\n", cell("match", "tty", 0).c_str(),
                cell("match", "tty", 1).c_str(), cell("match", "net", 0).c_str(), cell("match", "net", 1).c_str(),
                cell("match", "chat", 0).c_str(), cell("match", "chat", 1).c_str());
    std::printf("| carrier fall noticed | %s / %s | %s / %s | - | <= 10 |\n", cell("carrier-fall", "tty", 0).c_str(),
                cell("carrier-fall", "tty", 1).c_str(), cell("carrier-fall", "net", 0).c_str(),
                cell("carrier-fall", "net", 1).c_str());
    std::printf("| CPU, 60 s carrier wait | %s | %s | %s | <= chat |\n", share("carrier", "tty").c_str(),
                share("carrier", "net").c_str(), share("carrier", "chat").c_str());
    std::printf("| CPU, 20 s silent step | %s | %s | %s | <= chat |\n", share("silent", "tty").c_str(),
                share("silent", "net").c_str(), share("silent", "chat").c_str());
    std::printf("| peak RSS | %s | %s | %s | <= chat |\n", rss_cell("tty").c_str(), rss_cell("net").c_str(),
                rss_cell("chat").c_str());
    std::printf("| allocations after main | %s | %s | %s | 0 |\n", alloc_cell("tty").c_str(), alloc_cell("net").c_str(),
                alloc_cell("chat").c_str());
    std::printf("| whole call, wall / nominal | %s | %s | %s | <= 1.005 |\n", ratio_cell(0).c_str(),
                ratio_cell(1).c_str(), ratio_cell(2).c_str());
}

}  // namespace

// With names, only those measurements run (the report then shows only
// their figures).
int main(int argc, char** argv) {
    int64_t started = now_us();
    std::string dir = make_temp_dir();
    struct job {
        std::string name;
        std::function<void()> run;
    };
    std::vector<job> jobs = {
        {"delay5", [] { delay_probe(5, 1000); }},
        {"delay50", [] { delay_probe(50, 100); }},
        {"delay100", [] { delay_probe(100, 50); }},
        {"recv-tty", [] { tty_probe("recv", 100); }},
        {"recv-net", [] { net_probe("recv", 100); }},
        {"carrier-tty", [] { tty_probe("carrier", 3); }},
        {"carrier-net", [] { net_probe("carrier", 3); }},
        {"hangup-tty", [] { tty_probe("hangup", 3); }},
        {"hangup-net", [] { net_probe("hangup", 3); }},
        {"cpu-tty-carrier", [] { cpu_job("tty", "carrier"); }},
        {"cpu-net-carrier", [] { cpu_job("net", "carrier"); }},
        {"cpu-tty-silent", [] { cpu_job("tty", "silent"); }},
        {"cpu-net-silent", [] { cpu_job("net", "silent"); }},
        {"cpu-chat-carrier", [] { chat_cpu_job("carrier"); }},
        {"cpu-chat-silent", [] { chat_cpu_job("silent"); }},
        {"calls-tty", [] { calls_job("tty"); }},
        {"calls-net", [] { calls_job("net"); }},
        {"chat", [] { chat_job(); }},
        {"wake", [] { wake_job(); }},
    };
    if (argc > 1) {
        std::vector<job> chosen;
        for (const job& j : jobs)
            for (int i = 1; i < argc; i++)
                if (j.name == argv[i]) chosen.push_back(j);
        jobs = chosen;
    }
    std::printf("hopline-bench: %zu measurements side by side, about two minutes\n", jobs.size());
    std::fflush(stdout);
    std::map<pid_t, std::string> running;
    for (const job& j : jobs) {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            figures_open(dir + "/" + j.name);
            j.run();
            std::fflush(nullptr);
            _exit(0);
        }
        running[pid] = j.name;
    }
    while (!running.empty()) {
        int raw = 0;
        pid_t done = wait(&raw);
        if (done < 0) break;
        auto found = running.find(done);
        if (found == running.end()) continue;
        std::printf("  done: %-18s after %5.1f s%s\n", found->second.c_str(), (double)(now_us() - started) / 1e6,
                    WIFEXITED(raw) && WEXITSTATUS(raw) == 0 ? "" : "  (failed)");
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
    }
    remove_tree(dir);
    print_report(now_us() - started);
    return 0;
}
