// Test control of the virtual clock, the virtual local time and what the
// program takes its standard error for (platform/terminal.h).
#pragma once
#include <cstdint>

#include "support/settings.h"

void virtual_clock_reset();                 // back to 0 ms
void virtual_clock_advance_to(int32_t ms);  // never goes backwards
void virtual_local_time_set(const time_record& record);
void virtual_terminal_set(int terminal_kind);  // terminal_none at the start
// Something of the tests' own that comes at a time of its own (the scripted
// keyboard): a wait on the virtual clock ends by then. One source; nullptr
// takes it away.
void virtual_wake_source(int32_t (*next_due_ms)());
// When the wake source is next due; INT32_MAX with none.
int32_t virtual_next_wake_ms();
