// wait_for_text over random received streams: any expected text of 1 to 127
// characters, any timeout, bytes arriving with random gaps, the carrier
// falling at a random moment. The outcome is checked against the wait as
// the line sees it: the expected text must be found exactly where it first
// appears in the 7-bit stream, unless a gap longer than the timeout, the
// end of ten timeouts in all, or the carrier's fall comes first; the wait
// takes exactly the bytes up to that point, and ends at that moment.
#include <climits>
#include <string>
#include <vector>

#include "call/step.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/record_line.h"
#include "line/modem.h"
#include "platform/clock.h"
#include "support/settings.h"
#include "support/signals.h"

namespace {

struct expected_end {
    int found;
    int taken;
    int32_t ms;
};

// One receive after another, each with its own timeout, as the line plays
// them out: a byte already there is taken at once; otherwise the wait ends
// at the byte's arrival, the carrier's fall or the timeout, the first. With
// a timeout above 0 the whole wait is over after ten of them, a byte that
// comes just then unread.
expected_end play_out(const std::string& expect, const std::vector<uint8_t>& bytes, const std::vector<int32_t>& at,
                      int32_t limit, int32_t carrier_lost) {
    std::string window;
    int32_t now = 0;
    int64_t whole_end = limit > 0 ? 10 * (int64_t)limit : INT64_MAX;
    for (size_t i = 0;; i++) {
        int32_t arrival = i < bytes.size() ? at[i] : INT32_MAX;
        if (now >= whole_end) return {0, (int)i, now};
        if (arrival > now) {
            if (now >= carrier_lost || limit <= 0) return {0, (int)i, now};
            int64_t deadline = (int64_t)now + limit;
            if (whole_end < deadline) deadline = whole_end;
            int64_t wake = arrival < deadline ? arrival : deadline;
            if (carrier_lost < wake) wake = carrier_lost;
            if (arrival > wake || arrival >= whole_end) return {0, (int)i, (int32_t)wake};
            now = arrival;
        }
        if (now >= carrier_lost) return {0, (int)i + 1, now};  // taken, and dropped unseen
        window += (char)(bytes[i] & 0x7F);
        if (window.size() > expect.size()) window.erase(0, 1);
        if (window == expect) return {1, (int)i + 1, now};
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_reader in{data, size};
    int flags = in.take();
    uint16_t timeout = (uint16_t)(in.take() << 8 | in.take());
    int expect_length = 1 + in.take() % 127;
    std::string expect;
    for (int i = 0; i < expect_length && in.size > 0; i++) {
        int c = in.take();
        expect += (char)(c == 0 ? 'A' : c);  // texts end at their zero byte
    }
    if (expect.empty()) expect.push_back('@');
    int32_t carrier_lost = INT32_MAX;
    if (flags & 1) carrier_lost = (int32_t)(in.take() << 16 | in.take() << 8 | in.take());
    // Gaps of 0 ms to a little over a minute: around the timeouts the program
    // uses (5, 8 and 20 s) and far beyond them.
    std::vector<uint8_t> bytes;
    std::vector<int32_t> at;
    int32_t t = 0;
    while (in.size >= 2) {
        int gap = in.take();
        t += gap * gap;
        at.push_back(t);
        bytes.push_back((uint8_t)in.take());
    }

    record_line_reset();
    run_options.verbosity = (flags & 2) ? 9 : 0;
    record_line.arriving = bytes.data();
    record_line.arrival_ms = at.data();
    record_line.arriving_count = (int)bytes.size();
    record_line.carrier_lost_ms = carrier_lost;

    int found = wait_for_text(record_line_port(), expect.c_str(), timeout);
    int32_t limit = 1000 * (int32_t)(int16_t)timeout;
    expected_end want = play_out(expect, bytes, at, limit, carrier_lost);
    fuzz_check(found == want.found, "found exactly when the text first appears in time");
    fuzz_check(record_line.taken == want.taken, "takes exactly the bytes up to the end of the wait");
    fuzz_check(platform_clock_ms() == want.ms, "ends at the moment the wait is over");
    fuzz_check(record_line.sent_count == 0, "a wait sends nothing");
    return 0;
}
