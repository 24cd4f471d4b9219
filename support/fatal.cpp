#include "support/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "support/settings.h"

void fatal(const char* format, ...) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", run_options.program_name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs(".\n", stderr);
    std::fflush(stderr);
    std::exit(2);
}
