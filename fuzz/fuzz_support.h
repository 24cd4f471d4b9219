// What the fuzz targets share: a way to run the program's front without its
// exits ending the fuzzing process, and a check that stops with a report.
#pragma once
#include <cstddef>
#include <cstdint>

// Runs body(context). Returns -1 when it returned, or the status it ended
// the program with (fatal, exit).
int fuzz_call(void (*body)(void*), void* context);

// The format of the last fatal message, nullptr when none came since
// fuzz_call began, and the message as the program would have written it
// (without the program name and the closing full stop).
const char* fuzz_fatal_format();
const char* fuzz_fatal_message();

// The fuzzer's input taken a byte, or a counted run of bytes, at a time;
// zeros once it is used up.
struct fuzz_reader {
    const uint8_t* data;
    size_t size;
    int take() {
        if (size == 0) return 0;
        size--;
        return *data++;
    }
    // A count byte, then that many bytes (fewer at the end of the input).
    const uint8_t* take_run(size_t* length) {
        size_t n = (size_t)take();
        if (n > size) n = size;
        const uint8_t* run = data;
        data += n, size -= n;
        *length = n;
        return run;
    }
};

// A property that must hold: prints what failed and aborts, which the fuzzer
// reports as a finding and the replay as a failed test.
void fuzz_check(bool holds, const char* what);

// A directory of our own to work in, made once; the settings targets chdir
// there so that hopline.ini is theirs.
const char* fuzz_work_dir();

// Standard output goes nowhere, without a system call: the echo levels
// write there.
void fuzz_quiet_stdout();
// The program's standard error stream goes nowhere too (the usage text of
// every bad command line); the checks, the fuzzer and the sanitizers
// still report on the real one.
void fuzz_quiet_stderr();

// Field by field: the records have padding that copies need not keep.
struct settings_record;
struct run_options_block;
int same_settings(const settings_record& a, const settings_record& b);
int same_options(const run_options_block& a, const run_options_block& b);
