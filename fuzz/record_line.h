// A line for the fuzz targets of the character layer and the expect-and-send
// step: it records what is sent with its virtual time, hands over scripted
// bytes at their arrival times, and loses the carrier when told. Waiting
// moves the virtual clock to the deadline, the next arrival or the carrier's
// fall, whichever is first.
#pragma once
#include <cstdint>

#include "line/port.h"

enum { record_capacity = 1 << 16 };

struct recorded_byte {
    int32_t ms;
    uint8_t byte;
};

struct record_line_block {
    recorded_byte sent[record_capacity];
    int sent_count;
    int32_t break_on_ms[record_capacity];  // each break started, then its end
    int32_t break_off_ms[record_capacity];
    int breaks_on, breaks_off;
    int break_is_on;

    // What arrives: byte i at arrival_ms[i], in order.
    const uint8_t* arriving;
    const int32_t* arrival_ms;
    int arriving_count;
    int taken;
    int32_t carrier_lost_ms;  // INT32_MAX: never

    long ops;
};

extern record_line_block record_line;

// A fresh program (settings, run options, character layer, signals) on a
// fresh line and clock at 0 ms, with nothing arriving and the carrier up.
void record_line_reset();
port* record_line_port();  // the line the fuzzers drive, opened or not
