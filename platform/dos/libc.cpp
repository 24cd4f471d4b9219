// The few C library routines the program uses, freestanding: standard
// output and error on DOS handles 1 and 2 in text mode (a line feed goes
// out as carriage return and line feed), printf-style formatting with
// %s %c %d %i %u %x %X %% (flags 0 and -, a width, l and h), the byte and
// text routines, exit, and what g++ expects of its run-time.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"

struct FILE {
    uint16_t handle;
    uint16_t held;
    unsigned char buffer[128];
};

namespace {

FILE standard_output = {1, 0, {}};
FILE standard_error = {2, 0, {}};

void flush_stream(FILE* stream) {
    if (stream->held != 0) dos_write(stream->handle, stream->buffer, stream->held);
    stream->held = 0;
}

void put_byte(FILE* stream, unsigned char c) {
    if (stream->held == sizeof stream->buffer) flush_stream(stream);
    stream->buffer[stream->held++] = c;
}

void put_text_char(FILE* stream, unsigned char c) {
    if (c == '\n') put_byte(stream, '\r');
    put_byte(stream, c);
}

// Standard error is unbuffered: whatever a call wrote is out when it returns.
void end_of_call(FILE* stream) {
    if (stream == &standard_error) flush_stream(stream);
}

// Where formatted text goes: a stream, or a buffer that counts on past its
// end so snprintf can report the whole length.
struct format_sink {
    FILE* stream;
    char* buffer;
    size_t size;
    size_t length;
};

void sink_put(format_sink* sink, char c) {
    if (sink->stream != nullptr) {
        put_text_char(sink->stream, (unsigned char)c);
    } else if (sink->length + 1 < sink->size) {
        sink->buffer[sink->length] = c;
    }
    sink->length++;
}

void sink_pad(format_sink* sink, char c, int count) {
    while (count-- > 0) sink_put(sink, c);
}

void sink_field(format_sink* sink, const char* text, size_t length, int width, int left, char pad) {
    int padding = width > (int)length ? width - (int)length : 0;
    if (!left) {
        // Zero padding goes after a sign.
        if (pad == '0' && length > 0 && text[0] == '-') {
            sink_put(sink, '-');
            text++;
            length--;
        }
        sink_pad(sink, pad, padding);
    }
    for (size_t i = 0; i < length; i++) sink_put(sink, text[i]);
    if (left) sink_pad(sink, ' ', padding);
}

size_t unsigned_digits(char* out, uint32_t value, unsigned base, int upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[12];
    size_t n = 0;
    do {
        reversed[n++] = digits[value % base];
        value /= base;
    } while (value != 0);
    for (size_t i = 0; i < n; i++) out[i] = reversed[n - 1 - i];
    return n;
}

void format(format_sink* sink, const char* format, va_list args) {
    for (const char* p = format; *p != 0; p++) {
        if (*p != '%') {
            sink_put(sink, *p);
            continue;
        }
        p++;
        int left = 0;
        char pad = ' ';
        for (;; p++) {
            if (*p == '-') {
                left = 1;
            } else if (*p == '0') {
                pad = '0';
            } else {
                break;
            }
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        int is_short = 0;
        while (*p == 'l' || *p == 'h') is_short = *p++ == 'h';
        char number[13];
        switch (*p) {
            case 's': {
                const char* text = va_arg(args, const char*);
                if (text == nullptr) text = "(null)";
                sink_field(sink, text, strlen(text), width, left, ' ');
                break;
            }
            case 'c': {
                char c = (char)va_arg(args, int);
                sink_field(sink, &c, 1, width, left, ' ');
                break;
            }
            case 'd':
            case 'i': {
                int32_t value = va_arg(args, int32_t);
                if (is_short) value = (int16_t)value;
                size_t n = 0;
                uint32_t magnitude = (uint32_t)value;
                if (value < 0) {
                    number[n++] = '-';
                    magnitude = 0u - magnitude;
                }
                n += unsigned_digits(number + n, magnitude, 10, 0);
                sink_field(sink, number, n, width, left, pad);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                uint32_t value = va_arg(args, uint32_t);
                if (is_short) value = (uint16_t)value;
                size_t n = unsigned_digits(number, value, *p == 'u' ? 10 : 16, *p == 'X');
                sink_field(sink, number, n, width, left, pad);
                break;
            }
            case '%': sink_put(sink, '%'); break;
            case 0: return;
            default:
                // Not a conversion this library knows: shown as written.
                sink_put(sink, '%');
                sink_put(sink, *p);
                break;
        }
    }
}

}  // namespace

FILE* const dos_stdout = &standard_output;
FILE* const dos_stderr = &standard_error;

extern "C" {

int fputc(int c, FILE* stream) {
    put_text_char(stream, (unsigned char)c);
    end_of_call(stream);
    return (unsigned char)c;
}

int putc(int c, FILE* stream) { return fputc(c, stream); }

int putchar(int c) { return fputc(c, stdout); }

int fputs(const char* text, FILE* stream) {
    while (*text != 0) put_text_char(stream, (unsigned char)*text++);
    end_of_call(stream);
    return 0;
}

int puts(const char* text) {
    fputs(text, stdout);
    return fputc('\n', stdout);
}

int fflush(FILE* stream) {
    if (stream == nullptr) {
        flush_stream(&standard_output);
        flush_stream(&standard_error);
    } else {
        flush_stream(stream);
    }
    return 0;
}

int vfprintf(FILE* stream, const char* text, va_list args) {
    format_sink sink = {stream, nullptr, 0, 0};
    format(&sink, text, args);
    end_of_call(stream);
    return (int)sink.length;
}

int fprintf(FILE* stream, const char* text, ...) {
    va_list args;
    va_start(args, text);
    int n = vfprintf(stream, text, args);
    va_end(args);
    return n;
}

int printf(const char* text, ...) {
    va_list args;
    va_start(args, text);
    int n = vfprintf(stdout, text, args);
    va_end(args);
    return n;
}

int vsnprintf(char* buffer, size_t size, const char* text, va_list args) {
    format_sink sink = {nullptr, buffer, size, 0};
    format(&sink, text, args);
    if (size > 0) buffer[sink.length < size ? sink.length : size - 1] = 0;
    return (int)sink.length;
}

int snprintf(char* buffer, size_t size, const char* text, ...) {
    va_list args;
    va_start(args, text);
    int n = vsnprintf(buffer, size, text, args);
    va_end(args);
    return n;
}

void* memcpy(void* to, const void* from, size_t n) {
    unsigned char* t = (unsigned char*)to;
    const unsigned char* f = (const unsigned char*)from;
    while (n-- > 0) *t++ = *f++;
    return to;
}

void* memmove(void* to, const void* from, size_t n) {
    unsigned char* t = (unsigned char*)to;
    const unsigned char* f = (const unsigned char*)from;
    if (t < f) {
        while (n-- > 0) *t++ = *f++;
    } else {
        while (n-- > 0) t[n] = f[n];
    }
    return to;
}

void* memset(void* to, int value, size_t n) {
    unsigned char* t = (unsigned char*)to;
    while (n-- > 0) *t++ = (unsigned char)value;
    return to;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (size_t i = 0; i < n; i++)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

size_t strlen(const char* text) {
    size_t n = 0;
    while (text[n] != 0) n++;
    return n;
}

int strcmp(const char* a, const char* b) {
    while (*a != 0 && *a == *b) a++, b++;
    return (unsigned char)*a - (unsigned char)*b;
}

int strncmp(const char* a, const char* b, size_t n) {
    for (; n > 0; n--, a++, b++) {
        if (*a != *b) return (unsigned char)*a - (unsigned char)*b;
        if (*a == 0) return 0;
    }
    return 0;
}

char* strcpy(char* to, const char* from) {
    char* t = to;
    while ((*t++ = *from++) != 0) {
    }
    return to;
}

char* strncpy(char* to, const char* from, size_t n) {
    size_t i = 0;
    for (; i < n && from[i] != 0; i++) to[i] = from[i];
    for (; i < n; i++) to[i] = 0;
    return to;
}

char* strcat(char* to, const char* from) {
    strcpy(to + strlen(to), from);
    return to;
}

char* strchr(const char* text, int c) {
    for (;; text++) {
        if (*text == (char)c) return (char*)text;
        if (*text == 0) return nullptr;
    }
}

int abs(int value) { return value < 0 ? -value : value; }

// Destructors of statics, run by exit in reverse order of construction.
enum { atexit_capacity = 16 };
struct atexit_entry {
    void (*function)(void*);
    void* argument;
};
atexit_entry atexit_list[atexit_capacity];
int atexit_count = 0;
void* __dso_handle = nullptr;

int __cxa_atexit(void (*function)(void*), void* argument, void*) {
    if (atexit_count == atexit_capacity) return -1;
    atexit_list[atexit_count].function = function;
    atexit_list[atexit_count].argument = argument;
    atexit_count++;
    return 0;
}

void exit(int status) {
    while (atexit_count > 0) {
        atexit_count--;
        atexit_list[atexit_count].function(atexit_list[atexit_count].argument);
    }
    fflush(nullptr);
    machine_give_back();
    dos_terminate((uint8_t)status);
}

void abort() {
    fflush(nullptr);
    machine_give_back();
    dos_terminate(3);
}

void __cxa_pure_virtual() { abort(); }

// 64-bit division, which the 386 has no instruction for: shift and
// subtract, one quotient bit at a time.
uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
    if (divisor == 0) abort();
    uint64_t quotient = 0;
    uint64_t rest = 0;
    for (int bit = 63; bit >= 0; bit--) {
        rest = (rest << 1) | ((dividend >> bit) & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= (uint64_t)1 << bit;
        }
    }
    if (remainder != nullptr) *remainder = rest;
    return quotient;
}

uint64_t __udivdi3(uint64_t a, uint64_t b) { return __udivmoddi4(a, b, nullptr); }

uint64_t __umoddi3(uint64_t a, uint64_t b) {
    uint64_t rest;
    __udivmoddi4(a, b, &rest);
    return rest;
}

int64_t __divdi3(int64_t a, int64_t b) {
    uint64_t ua = a < 0 ? 0 - (uint64_t)a : (uint64_t)a;
    uint64_t ub = b < 0 ? 0 - (uint64_t)b : (uint64_t)b;
    uint64_t q = __udivmoddi4(ua, ub, nullptr);
    return (a < 0) != (b < 0) ? (int64_t)(0 - q) : (int64_t)q;
}

int64_t __moddi3(int64_t a, int64_t b) {
    uint64_t ua = a < 0 ? 0 - (uint64_t)a : (uint64_t)a;
    uint64_t ub = b < 0 ? 0 - (uint64_t)b : (uint64_t)b;
    uint64_t rest;
    __udivmoddi4(ua, ub, &rest);
    return a < 0 ? (int64_t)(0 - rest) : (int64_t)rest;
}

}  // extern "C"
