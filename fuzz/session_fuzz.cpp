// hopline-term's session: any script of keys, the far end's bytes and time
// passing, on the test line with the call standing and the virtual clock.
// No file is ever opened or made and no program started: the link sends
// open, mkdtemp and fork here, where they fail, so the capture, the upload
// and the ZMODEM starts take their ways out (and the abort on the line).
// Beside the sanitizers' findings it checks that the session ends by its
// time with a status it documents.
#include <sys/types.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "sim/world/sim.h"
#include "term/session.h"
#include "tests/sim_line/sim_line.h"
#include "tests/term_world/term_world.h"
#include "tests/virtual/virtual_keyboard.h"

extern "C" int __wrap_open(const char*, int, ...) {
    errno = EACCES;
    return -1;
}
extern "C" char* __wrap_mkdtemp(char*) {
    errno = EACCES;
    return nullptr;
}
extern "C" pid_t __wrap_fork() {
    errno = EAGAIN;
    return -1;
}

namespace {

// The session's own end, beyond the last event of any script.
const int32_t session_ms = 20000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "C.UTF-8");
    setenv("HOME", "/nonexistent-home", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_reader in = {data, size};
    term_world_start(in.take() & 1);
    virtual_keyboard_end_at(session_ms);  // a prompt left open ends there
    int32_t now = 0;
    while (in.size > 0 && now < session_ms - 2000) {
        int op = in.take();
        size_t n = 0;
        if (op < 128) {
            const uint8_t* keys = in.take_run(&n);
            virtual_keyboard_type(now, std::string((const char*)keys, n));
        } else if (op < 200) {
            const uint8_t* bytes = in.take_run(&n);
            sim_far_end_send((const char*)bytes, (int)n, now);
        } else if (op < 250) {
            now += (op - 200) * 40;  // up to two seconds
        } else if (op == 250) {
            sim_world_setup.carrier_stays_on_hangup = 1;
        } else {
            // The ZMODEM start, which the mutations find slowly by themselves.
            sim_far_end_send(
                "**\x18"
                "B00000000000000\r\n",
                20, now);
        }
    }
    term_options options = term_world_options({"--for", std::to_string(session_ms / 1000)});
    int status = run_session(sim_line_port(), &options);
    fuzz_check(status == 0 || status == 1 || status == 7, "the session ends with a status it documents");
    fuzz_check(platform_clock_ms() <= session_ms + 2 * 1000 + 500, "the session ends by its time");
    return 0;
}
