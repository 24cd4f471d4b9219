// Test control of the virtual clock, the virtual local time and what the
// program takes its standard error for (platform/terminal.h).
#pragma once
#include <cstdint>

#include "support/settings.h"

void virtual_clock_reset();                 // back to 0 ms
void virtual_clock_advance_to(int32_t ms);  // never goes backwards
void virtual_local_time_set(const time_record& record);
void virtual_terminal_set(int terminal_kind);  // terminal_none at the start
