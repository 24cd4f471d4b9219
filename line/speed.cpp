#include "line/port.h"

const int32_t speed_bps[6] = {300, 1200, 2400, 9600, 19200, 38400};
