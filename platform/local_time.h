#pragma once
#include "support/settings.h"

// Fills the record from the local date and then, in a second request, the
// local time.
void platform_local_time(time_record* record);
