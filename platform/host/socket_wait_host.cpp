#include <poll.h>

#include "platform/clock.h"
#include "platform/socket_wait.h"

int platform_wait_socket(int fd, int for_writing, int32_t deadline_ms) {
    int32_t left = deadline_ms - platform_clock_ms();
    if (left < 0) left = 0;
    pollfd entry = {fd, (short)(for_writing ? POLLOUT : POLLIN), 0};
    int ready = poll(&entry, 1, (int)left);
    if (ready > 0) return 1;
    return ready == 0 ? 0 : -1;
}
