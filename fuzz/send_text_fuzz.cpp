// send_text over a line that records what it sends: any text, any digit
// escape, with or without colour strings and a colour escape left pending.
// Checks: 50 ms after every character and escape, so no two bytes closer
// than that when the colour strings send nothing; every break lasts 500 ms
// and none is left on; the text takes no longer than its characters, its
// \d and its \b allow; no more bytes than the text has characters and the
// closing carriage return.
#include <climits>

#include "call/step.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/record_line.h"
#include "fuzz/walker_input.h"
#include "platform/clock.h"
#include "support/signals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    record_line_reset();
    walker_input in = take_walker_input(data, size);
    send_text(record_line_port(), in.text.c_str());

    const record_line_block& line = record_line;
    int64_t length = (int64_t)in.text.size();
    int64_t most_ms = 50 * length + 1000 * count_of(in.text, "\\d") + 500 * count_of(in.text, "\\b");
    fuzz_check(platform_clock_ms() <= most_ms, "no longer than the text allows");
    fuzz_check(platform_clock_ms() % 50 == 0, "the text ends on the 50 ms beat");
    fuzz_check(!line.break_is_on && line.breaks_on == line.breaks_off, "no break left on");
    for (int i = 0; i < line.breaks_on; i++)
        fuzz_check(line.break_off_ms[i] - line.break_on_ms[i] == 500, "a break lasts 500 ms");
    int64_t most_bytes = (length + 1) * ((in.flags & walker_colours) ? colour_capacity : 1);
    fuzz_check(line.sent_count <= most_bytes, "no more bytes than characters");
    for (int i = 0; i < line.sent_count; i++) {
        fuzz_check(line.sent[i].ms % 50 == 0, "bytes go out on the 50 ms beat");
        if (i > 0 && !(in.flags & walker_colours))
            fuzz_check(line.sent[i].ms - line.sent[i - 1].ms >= 50, "50 ms between bytes");
    }
    return 0;
}
