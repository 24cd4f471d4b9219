#include "platform/dos/dos.h"
#include "platform/local_time.h"

// DOS get date (2Ah), then get time (2Ch).
void platform_local_time(time_record* record) {
    machine_regs r = machine_regs_here();
    r.ax = 0x2A00;
    machine_int21(&r);
    record->years_since_1900 = (uint16_t)(r.cx - 1900);
    record->month = (uint16_t)(r.dx >> 8);
    record->day = (uint16_t)(r.dx & 0xFF);
    r = machine_regs_here();
    r.ax = 0x2C00;
    machine_int21(&r);
    record->hour = (uint16_t)(r.cx >> 8);
    record->minute = (uint16_t)(r.cx & 0xFF);
    record->second = (uint16_t)(r.dx >> 8);
}
