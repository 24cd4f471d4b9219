// The machine's local date and time. The platform is below support/ and
// call/: the record is declared here, and the settings keep one of them.
#pragma once
#include <cstdint>

// Local date and time.
struct time_record {
    uint16_t years_since_1900;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
};

// Fills the record from the local date and then, in a second request, the
// local time.
void platform_local_time(time_record* record);
