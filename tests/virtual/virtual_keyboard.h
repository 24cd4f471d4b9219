// hopline-term's keyboard and screen on the virtual clock (term/keyboard.h):
// the test types keys at given times and reads what the screen was shown.
#pragma once
#include <cstdint>
#include <string>

// No keys, an empty screen, a terminal, nothing resumed.
void virtual_keyboard_reset();
// The keys arrive together once the clock reaches `at_ms`, after any
// typed before them.
void virtual_keyboard_type(int32_t at_ms, const std::string& keys);
// From then on standard input has ended (keyboard_read gives -1).
void virtual_keyboard_end_at(int32_t at_ms);
// Whether standard input is a terminal.
void virtual_keyboard_set_terminal(int terminal);
// Once the clock reaches `at_ms`, the program was stopped and continued.
void virtual_keyboard_resume_at(int32_t at_ms);
// Everything written to the screen so far.
const std::string& virtual_screen();
