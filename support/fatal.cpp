#include "support/fatal.h"

#include <cstdarg>
#include <cstdlib>

#include "support/die.h"

namespace {

void write_line(const char* end, const char* format, ...) __attribute__((format(printf, 2, 3)));
void write_line(const char* end, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_program_line(format, args, end);
    va_end(args);
}

// The message, the note when there is one, and the end of the program.
[[noreturn]] void end_with(const char* note, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
[[noreturn]] void end_with(const char* note, const char* format, va_list args) {
    write_program_line(format, args, ".\n");
    if (note != nullptr) write_line("\n", "%s", note);
    std::exit(2);
}

}  // namespace

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    end_with(nullptr, format, args);
}

void fatal_noted(const char* note, const char* format, ...) {
    va_list args;
    va_start(args, format);
    end_with(note, format, args);
}
