// Test control of the virtual clock and the virtual local time.
#pragma once
#include <cstdint>

#include "support/settings.h"

void virtual_clock_reset();                 // back to 0 ms
void virtual_clock_advance_to(int32_t ms);  // never goes backwards
void virtual_local_time_set(const time_record& record);
