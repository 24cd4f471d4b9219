#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "bench/bench.h"
#include "platform/host/clock_host.h"
#include "tests/run_program.h"

int64_t now_us() { return monotonic_ns() / 1000; }

std::string real_path(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string text = resolved;
    std::free(resolved);
    return text;
}

// ---- figures ----

namespace {
FILE* figures_file = nullptr;
}

void figures_open(const std::string& file) {
    figures_file = std::fopen(file.c_str(), "w");
    if (figures_file == nullptr) std::perror(file.c_str());
}

static int missing = 0;

void figure_out(const std::string& measure, const std::string& path, const std::vector<double>& values) {
    if (figures_file == nullptr) return;
    if (values.empty()) {
        missing++;
        std::fprintf(figures_file, "missing %s # %s recorded nothing\n", path.c_str(), measure.c_str());
        std::fflush(figures_file);
        return;
    }
    std::fprintf(figures_file, "%s %s", measure.c_str(), path.c_str());
    for (double v : values) std::fprintf(figures_file, " %.3f", v);
    std::fprintf(figures_file, "\n");
    std::fflush(figures_file);
}

int figures_missing() { return missing; }

void note_out(const std::string& measure, const std::string& path, const std::string& text) {
    if (figures_file == nullptr) return;
    std::fprintf(figures_file, "%s %s # %s\n", measure.c_str(), path.c_str(), text.c_str());
    std::fflush(figures_file);
}

std::vector<figure> figures_read(const std::string& file) {
    std::vector<figure> all;
    std::ifstream in(file);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        figure f;
        if (!(fields >> f.measure >> f.path)) continue;
        size_t note = text.find(" # ");
        if (note != std::string::npos) {
            f.text = text.substr(note + 3);
            all.push_back(f);
            continue;
        }
        double v;
        while (fields >> v) f.values.push_back(v);
        all.push_back(f);
    }
    return all;
}

// ---- what the far end saw ----

std::vector<reaction> reactions_to(const std::vector<wire_event>& events, const std::vector<std::string>& expected) {
    std::vector<reaction> found;
    size_t i = 0;
    for (const std::string& text : expected) {
        std::string window;
        for (; i < events.size(); i++) {
            if (events[i].kind != "rx") continue;
            window.push_back((char)(events[i].value & 0x7F));
            if (window.size() > text.size()) window.erase(0, 1);
            if (window == text) break;
        }
        if (i >= events.size()) break;
        reaction r = {events[i].us, -1};
        for (size_t k = i + 1; k < events.size(); k++) {
            if (events[k].kind == "tx") {
                r.answer_us = events[k].us;
                break;
            }
        }
        found.push_back(r);
        i++;
    }
    return found;
}

std::vector<double> pacing_gaps(const std::vector<wire_event>& events, int64_t pause_us) {
    std::vector<double> late;
    int64_t last = -1;
    for (const wire_event& e : events) {
        if (e.kind != "tx") continue;
        if (last >= 0) {
            int64_t gap = e.us - last;
            // Paced bytes only: not the answer to a match, not a break.
            if (gap >= pause_us * 8 / 10 && gap <= pause_us * 14 / 10) late.push_back((double)gap);
        }
        last = e.us;
    }
    return late;
}

std::vector<double> break_lengths(const std::vector<wire_event>& events) {
    std::vector<double> late;
    int64_t on = -1;
    for (const wire_event& e : events) {
        if (e.kind != "break") continue;
        if (e.value) {
            on = e.us;
        } else if (on >= 0) {
            late.push_back((double)(e.us - on));
            on = -1;
        }
    }
    return late;
}

const wire_event* first_event(const std::vector<wire_event>& events, const std::string& kind, int value,
                              int64_t from_us) {
    for (const wire_event& e : events)
        if (e.us >= from_us && e.kind == kind && e.value == value) return &e;
    return nullptr;
}

// ---- processes ----

pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& env) {
    std::string name = argv[0].substr(argv[0].rfind('/') + 1);
    return start_program(argv, dir, env, dir + "/" + name + ".stdout", dir + "/" + name + ".stderr");
}

int pid_fd(pid_t pid) { return (int)syscall(SYS_pidfd_open, pid, 0); }

int reap(pid_t pid) {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int reap_counting(pid_t pid, call_trace& trace) {
    int raw = 0;
    rusage used = {};
    if (wait4(pid, &raw, 0, &used) != pid) return -1;
    trace.cpu_us = used.ru_utime.tv_sec * 1000000L + used.ru_utime.tv_usec + used.ru_stime.tv_sec * 1000000L +
                   used.ru_stime.tv_usec;
    trace.switches = used.ru_nvcsw + used.ru_nivcsw;
    trace.maxrss_kb = used.ru_maxrss;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

namespace {

// The sum of a number read from one file of each of the process's threads.
int64_t over_threads(pid_t pid, const char* file, const char* const* names, int count) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR* tasks = opendir(path);
    if (tasks == nullptr) return -1;
    int64_t sum = 0;
    int read_one = 0;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        char name[600];
        std::snprintf(name, sizeof name, "%s/%s/%s", path, task->d_name, file);
        FILE* f = std::fopen(name, "r");
        if (f == nullptr) continue;
        char text[256];
        while (std::fgets(text, sizeof text, f) != nullptr) {
            if (count == 0) {  // the first number of the file
                sum += std::atoll(text);
                read_one = 1;
                break;
            }
            for (int i = 0; i < count; i++) {
                size_t length = std::strlen(names[i]);
                if (std::strncmp(text, names[i], length) == 0) {
                    sum += std::atoll(text + length);
                    read_one = 1;
                }
            }
        }
        std::fclose(f);
    }
    closedir(tasks);
    return read_one ? sum : -1;
}

}  // namespace

int64_t cpu_time_ns(pid_t pid) { return over_threads(pid, "schedstat", nullptr, 0); }

int64_t switch_count(pid_t pid) {
    static const char* const names[] = {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"};
    return over_threads(pid, "status", names, 2);
}

namespace {

// Sums the fields of a /proc file whose lines begin with the given names.
long proc_kb(pid_t pid, const char* file, const char* const* names, int count) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, file);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return -1;
    char text[256];
    long kb = -1;
    while (std::fgets(text, sizeof text, f) != nullptr) {
        for (int i = 0; i < count; i++) {
            size_t length = std::strlen(names[i]);
            if (std::strncmp(text, names[i], length) == 0) kb = (kb < 0 ? 0 : kb) + std::atol(text + length);
        }
    }
    std::fclose(f);
    return kb;
}

}  // namespace

void watch_at(process_watch& w, int64_t at_us) {
    w.cpu_at_us.push_back(at_us);
    w.cpu_ns.push_back(-1);
    w.switches.push_back(-1);
    w.cpu_read_us.push_back(-1);
}

void watch_tick(process_watch& w) {
    if (w.pid <= 0) return;
    int64_t now = now_us();
    if (now >= w.next_rss_us && !w.program.empty()) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/%d/exe", (int)w.pid);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0 || std::string(target, (size_t)n) != w.program) w.next_rss_us = now + 1000;
    }
    if (now >= w.next_rss_us) {
        static const char* const peak[] = {"VmHWM:"};
        static const char* const own[] = {"Private_Clean:", "Private_Dirty:"};
        long kb = proc_kb(w.pid, "status", peak, 1);
        if (kb > w.peak_rss_kb) w.peak_rss_kb = kb;
        kb = proc_kb(w.pid, "smaps_rollup", own, 2);
        if (kb > w.peak_private_kb) w.peak_private_kb = kb;
        kb = proc_kb(w.pid, "smaps_rollup", own + 1, 1);
        if (kb > w.peak_dirty_kb) w.peak_dirty_kb = kb;
        w.next_rss_us = now + 20000;
    }
    for (size_t i = 0; i < w.cpu_at_us.size(); i++) {
        if (w.cpu_ns[i] >= 0 || now < w.cpu_at_us[i]) continue;
        w.cpu_ns[i] = cpu_time_ns(w.pid);
        w.switches[i] = switch_count(w.pid);
        w.cpu_read_us[i] = now_us();
    }
}

int watch_wait_ms(const process_watch& w) {
    int64_t next = w.next_rss_us;
    for (size_t i = 0; i < w.cpu_at_us.size(); i++)
        if (w.cpu_ns[i] < 0 && w.cpu_at_us[i] < next) next = w.cpu_at_us[i];
    int64_t left = next - now_us();
    if (left <= 0) return 0;
    return (int)((left + 999) / 1000);
}

// The probe's samples, grouped by wait, as figures; and its carrier tests.
void probe_figures(const std::string& file, const std::string& path) {
    std::map<std::string, std::vector<double>> late, length;
    std::vector<double> tests;
    std::istringstream lines(read_file(file));
    std::string text;
    while (std::getline(lines, text)) {
        std::istringstream fields(text);
        std::string word, wait;
        double l, n;
        fields >> word;
        if (word == "sample" && fields >> wait >> l >> n) {
            late[wait].push_back(l);
            length[wait].push_back(n);
        } else if (word == "test" && fields >> l) {
            tests.push_back(l);
        }
    }
    for (auto& [wait, values] : late) figure_out("late:" + wait, path, values);
    for (auto& [wait, values] : length) figure_out("length:" + wait, path, values);
    if (!tests.empty()) figure_out("carrier-test-cost", path, tests);
}
