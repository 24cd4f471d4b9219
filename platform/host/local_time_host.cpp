#include <ctime>

#include "platform/local_time.h"

void platform_local_time(time_record* record) {
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    record->years_since_1900 = (uint16_t)local.tm_year;
    record->month = (uint16_t)(local.tm_mon + 1);
    record->day = (uint16_t)local.tm_mday;
    record->hour = (uint16_t)local.tm_hour;
    record->minute = (uint16_t)local.tm_min;
    record->second = (uint16_t)(local.tm_sec > 59 ? 59 : local.tm_sec);
}
