// modem_command over a line that records what it sends: any text, any pause
// code, echo on or off, with or without colour strings and a colour escape
// left pending. Checks: 50 ms before every character, so with silent colour
// strings every byte comes at least 50 ms after the one before (and after
// the start); the command takes no longer than its characters and its pause
// codes allow; no more bytes than characters.
#include "fuzz/fuzz_support.h"
#include "fuzz/record_line.h"
#include "fuzz/walker_input.h"
#include "line/modem.h"
#include "platform/clock.h"
#include "support/signals.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    record_line_reset();
    walker_input in = take_walker_input(data, size);
    modem_command(record_line_port(), in.text.c_str());

    const record_line_block& line = record_line;
    int64_t length = (int64_t)in.text.size();
    int64_t most_ms = 50 * length + 100 * digit_runs_sum(in.text);
    fuzz_check(platform_clock_ms() <= most_ms, "no longer than the characters and pause codes allow");
    fuzz_check(platform_clock_ms() % 50 == 0, "the command ends on the 50 ms beat");
    fuzz_check(line.breaks_on == 0, "a modem command sends no break");
    int64_t most_bytes = length * ((in.flags & walker_colours) ? colour_capacity : 1);
    fuzz_check(line.sent_count <= most_bytes, "no more bytes than characters");
    for (int i = 0; i < line.sent_count; i++) {
        int32_t before = i > 0 ? line.sent[i - 1].ms : 0;
        if (!(in.flags & walker_colours)) fuzz_check(line.sent[i].ms - before >= 50, "50 ms before every byte");
    }
    return 0;
}
