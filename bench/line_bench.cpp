// Timing of the real binary on the modemline test line, in figures: the
// 50 ms pacing of the dial, how often the carrier is tested while waiting
// for it, and the length of a break. Prints; asserts nothing.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/modemline/line_run.h"
#include "tests/run_program.h"

namespace {

const char settings_text[] = "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\n";

void print_gaps(const char* what, const std::vector<int32_t>& gaps) {
    if (gaps.empty()) {
        std::printf("%-36s none\n", what);
        return;
    }
    double sum = 0;
    for (int32_t g : gaps) sum += g;
    std::vector<int32_t> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%-36s n=%zu mean=%.2f ms min=%d p99=%d max=%d\n", what, gaps.size(), sum / (double)gaps.size(),
                (int)sorted.front(), (int)sorted[sorted.size() * 99 / 100], (int)sorted.back());
}

std::vector<int32_t> gaps_of(const std::vector<line_event>& e, const std::string& kind, int32_t from, int32_t to) {
    std::vector<int32_t> gaps;
    int32_t last = -1;
    for (const line_event& event : e) {
        if (event.kind != kind || event.ms < from || event.ms > to) continue;
        if (last >= 0) gaps.push_back(event.ms - last);
        last = event.ms;
    }
    return gaps;
}

int32_t time_of(const std::vector<line_event>& e, const std::string& kind, const std::string& value) {
    const line_event* event = find_event(e, kind, value);
    return event == nullptr ? -1 : event->ms;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::vector<int32_t> pacing, checks, breaks;
    for (int round = 0; round < rounds; round++) {
        std::string dir = make_temp_dir();
        write_file(dir + "/hopline.ini", settings_text);
        // Nobody answers: the dial, then 2 s of waiting for carrier.
        line_run run =
            start_line(dir, {"--set", "never_carrier=1", "--log-checks", "1", "--signal", "15@3000"}, {"-f", "X", "1"});
        finish_line(run);
        std::vector<line_event> e = read_line_log(run.log_path);
        int32_t dial_end = time_of(e, "tx", "0d");
        int32_t signal = time_of(e, "signal", "");
        std::vector<int32_t> p = gaps_of(e, "tx", 0, dial_end);
        std::vector<int32_t> c = gaps_of(e, "check", dial_end, signal);
        pacing.insert(pacing.end(), p.begin(), p.end());
        checks.insert(checks.end(), c.begin(), c.end());
        remove_tree(dir);

        dir = make_temp_dir();
        write_file(dir + "/hopline.ini", settings_text);
        run = start_line(dir, {"--set", "carrier_delay_ms=100", "--set", "answer_delay_ms=10"},
                         {"-f", "GAATL", "\\b5550123"});
        finish_line(run);
        e = read_line_log(run.log_path);
        int32_t on = time_of(e, "break", "1"), off = time_of(e, "break", "0");
        if (on >= 0 && off >= 0) breaks.push_back(off - on);
        remove_tree(dir);
    }
    print_gaps("dial pacing (wanted 50 ms)", pacing);
    print_gaps("carrier tests while dialing", checks);
    print_gaps("break length (wanted 500 ms)", breaks);
    return 0;
}
