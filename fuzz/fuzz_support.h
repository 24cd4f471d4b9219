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

// A property that must hold: prints what failed and aborts, which the fuzzer
// reports as a finding and the replay as a failed test.
void fuzz_check(bool holds, const char* what);

// A directory of our own to work in, made once; the settings targets chdir
// there so that hopline.ini is theirs.
const char* fuzz_work_dir();

// Standard output goes nowhere: the echo levels write there.
void fuzz_quiet_stdout();

// Field by field: the records have padding that copies need not keep.
struct settings_record;
struct run_options_block;
int same_settings(const settings_record& a, const settings_record& b);
int same_options(const run_options_block& a, const run_options_block& b);
