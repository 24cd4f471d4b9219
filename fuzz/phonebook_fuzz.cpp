// The phone book's lines: any bytes as a book, each line parsed as the
// loader does (the host is not looked up). Beside the sanitizers' findings
// it checks what a taken line promises: an upper-case city of at most 15
// letters and digits or "*", a number's digits, a port of 1 to 65535 that
// is the target's own decimal digits, and a message cut short when a field
// is long.
#include <string>

#include "fuzz/fuzz_support.h"
#include "sim/gateway/phonebook.h"
#include "support/text.h"

namespace {

void check_entry(const phonebook_entry& entry) {
    fuzz_check(entry.city == "*" || (!entry.city.empty() && entry.city.size() <= 15), "a city of 1 to 15");
    if (entry.city != "*")
        for (char c : entry.city) fuzz_check((c >= 'A' && c <= 'Z') || is_digit(c), "a city in capitals and digits");
    fuzz_check(!entry.digits.empty(), "a number has digits");
    for (char c : entry.digits) fuzz_check(is_digit(c), "digits only");
    fuzz_check(entry.port >= 1, "a port from 1");
    fuzz_check(!entry.host.empty(), "a host");
    std::string written = entry.target.substr(entry.target.rfind(':') + 1);
    fuzz_check(!written.empty() && written.size() <= 5, "a port of 1 to 5 digits");
    unsigned value = 0;
    for (char c : written) {
        fuzz_check(is_digit(c), "a port in decimal digits only");
        value = value * 10 + (unsigned)(c - '0');
    }
    fuzz_check(value == entry.port, "the port dialled is the one written");
    fuzz_check(entry.kind == phonebook_telnet || entry.kind == phonebook_raw, "telnet or raw");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string book((const char*)data, size);
    size_t at = 0;
    while (at <= book.size()) {
        size_t end = book.find('\n', at);
        if (end == std::string::npos) end = book.size();
        std::string line = book.substr(at, end - at);
        at = end + 1;
        phonebook_entry entry;
        std::string error;
        int got = phonebook_parse_line(line, entry, error);
        fuzz_check(got >= -1 && got <= 1, "1, 0 or -1");
        if (got == 1) check_entry(entry);
        if (got == -1) {
            fuzz_check(!error.empty(), "a refusal says why");
            // Four fields at most shown, each cut at 60 characters of its
            // own (up to 4 for an escaped byte) and its length.
            fuzz_check(error.size() < 600, "a long field is cut short in the message");
            for (char c : error) fuzz_check(c >= 32 && c < 127, "a message holds no control byte");
        }
    }
    return 0;
}
