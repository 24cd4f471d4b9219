// The millisecond clock and the waits built on it.
#pragma once
#include <cstdint>

int32_t clock_ms();
int32_t elapsed_ms(int32_t start);
int32_t elapsed_s(int32_t start);  // truncated toward zero
// The clock value `ms` milliseconds after `start`, wrapping like the clock.
int32_t clock_after(int32_t start, int32_t ms);
void delay_cs(int16_t hundredths);
void mark_time();
int32_t seconds_since_mark();
