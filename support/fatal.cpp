#include "support/fatal.h"

#include <cstdarg>
#include <cstdlib>

#include "support/die.h"

namespace {

void write_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void write_note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_program_line(format, args, "\n");
    va_end(args);
}

}  // namespace

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_program_line(format, args, ".\n");
    va_end(args);
    std::exit(2);
}

void fatal_noted(const char* note, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_program_line(format, args, ".\n");
    va_end(args);
    if (note != nullptr) write_note("%s", note);
    std::exit(2);
}
