#include "platform/local_time.h"
#include "tests/virtual/virtual_clock.h"

namespace {
time_record local_now = {126, 12, 22, 23, 0, 0};
}

void virtual_local_time_set(const time_record& record) { local_now = record; }

void platform_local_time(time_record* record) { *record = local_now; }
