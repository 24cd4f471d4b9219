// fatal and exit for the fuzz targets, chosen at link time instead of
// support/fatal.cpp (and, through --wrap=exit, the C library's exit): they
// jump back to fuzz_call, so one process can try input after input.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "support/fatal.h"

namespace {

jmp_buf* landing = nullptr;
const char* last_format = nullptr;
char last_message[1024];

[[noreturn]] void leave(int status) {
    jmp_buf* to = landing;
    landing = nullptr;
    std::longjmp(*to, status + 1);  // setjmp's 0 means "first pass"
}

}  // namespace

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (landing != nullptr) leave(status);
    __real_exit(status);
}

void fatal(const char* format, ...) {
    last_format = format;
    va_list args;
    va_start(args, format);
    std::vsnprintf(last_message, sizeof last_message, format, args);
    va_end(args);
    if (landing == nullptr) {
        std::fprintf(stderr, "hopline: %s.\n", last_message);
        __real_exit(2);
    }
    leave(2);
}

int fuzz_call(void (*body)(void*), void* context) {
    jmp_buf here;
    last_format = nullptr;
    last_message[0] = 0;
    landing = &here;
    int code = setjmp(here);
    if (code != 0) return code - 1;
    body(context);
    landing = nullptr;
    return -1;
}

const char* fuzz_fatal_format() { return last_format; }
const char* fuzz_fatal_message() { return last_message; }
