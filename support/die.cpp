#include "support/die.h"

#include <cstdio>
#include <cstdlib>

const char* die_program_name = "hopline";

void write_program_line(const char* format, va_list args, const char* end) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", die_program_name);
    std::vfprintf(stderr, format, args);
    std::fputs(end, stderr);
    std::fflush(stderr);
}

void die(int status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_program_line(format, args, "\n");
    va_end(args);
    std::exit(status);
}
