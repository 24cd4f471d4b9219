// From the start-up code to main: the command tail of the PSP becomes the
// argument vector, static constructors run, and main's result is the exit
// status.
#include <cstdint>
#include <cstdlib>

#include "platform/dos/dos.h"

int main(int argc, char** argv);

namespace {

// COMMAND.COM separates the words of a command tail with spaces and tabs.
int is_tail_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" {
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
extern char __bss_end[];
[[noreturn]] void dos_start();
}

namespace {

// The tail holds at most 127 characters, so at most 64 words.
enum { tail_capacity = 128, argument_capacity = 66 };
char tail[tail_capacity + 1];
char* arguments[argument_capacity];
char program_name[] = "hopline";

// Words are separated by blanks and tabs, as COMMAND.COM hands them over.
int split_tail() {
    uint8_t length = far_peek8(machine_psp, 0x80);
    if (length > tail_capacity - 1) length = tail_capacity - 1;
    int n = 0;
    for (; n < length; n++) {
        char c = (char)far_peek8(machine_psp, (uint16_t)(0x81 + n));
        if (c == '\r') break;
        tail[n] = c;
    }
    tail[n] = 0;
    int count = 0;
    arguments[count++] = program_name;
    for (char* p = tail; *p != 0;) {
        while (is_tail_blank(*p)) *p++ = 0;
        if (*p == 0) break;
        if (count < argument_capacity - 1) arguments[count++] = p;
        while (*p != 0 && !is_tail_blank(*p)) p++;
    }
    arguments[count] = nullptr;
    return count;
}

void say(const char* text) {
    uint16_t n = 0;
    while (text[n] != 0) n++;
    dos_write(2, text, n);
}

}  // namespace

void dos_start() {
    // The stack grows down from the top of the segment towards the image.
    uint32_t stack_pointer;
    asm volatile("mov %%esp, %0" : "=r"(stack_pointer));
    if (stack_pointer < (uint32_t)(uintptr_t)__bss_end + 4096) {
        say("Not enough memory\r\n");
        dos_terminate(255);
    }
    for (void (**constructor)() = __init_array_start; constructor != __init_array_end; constructor++) (*constructor)();
    int argc = split_tail();
    std::exit(main(argc, arguments));
}
