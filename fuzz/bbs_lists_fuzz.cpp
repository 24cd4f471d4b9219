// The BBS lists: any bytes read as each of the three formats. Beside the
// sanitizers' findings it checks what a kept system promises: a host and a
// port of 1 to 65535, a name and a place with no control byte (the
// directory prints them), and a line within the text.
#include <string>

#include "fuzz/fuzz_support.h"
#include "sim/gateway/bbs_lists.h"

namespace {

void check_shown(const std::string& text) {
    for (char c : text) fuzz_check((unsigned char)c >= 0x20 && c != 0x7f, "no control byte in what is printed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text((const char*)data, size);
    int lines = 1;
    for (char c : text) lines += c == '\n';
    for (int format : {list_csv, list_ini, list_json}) {
        list_reading reading;
        std::string error;
        int got = bbs_list_read(format, text, reading, error);
        fuzz_check(got == 0 || got == 1, "1 or 0");
        if (got == 0) fuzz_check(!error.empty(), "a refusal says why");
        for (const listed_system& system : reading.systems) {
            fuzz_check(!system.host.empty(), "a host");
            fuzz_check(system.port >= 1, "a port from 1");
            fuzz_check(!system.name.empty(), "a name");
            check_shown(system.name);
            check_shown(system.location);
            fuzz_check(system.line >= 1 && system.line <= lines, "a line within the text");
        }
    }
    bbs_list_format_of(text);
    return 0;
}
