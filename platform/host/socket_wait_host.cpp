#include "platform/host/wait_host.h"
#include "platform/socket_wait.h"

int platform_wait_socket(int fd, int for_writing, int32_t deadline_ms) {
    pollfd entry = {fd, (short)(for_writing ? POLLOUT : POLLIN), 0};
    return host_wait(&entry, 1, deadline_ms);
}
