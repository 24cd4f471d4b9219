#include "support/fatal.h"

#include <cstdarg>
#include <cstdlib>

#include "support/die.h"

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_program_line(format, args, ".\n");
    va_end(args);
    std::exit(2);
}
