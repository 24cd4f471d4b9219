// Host names looked up in a helper process of their own, so that a slow or
// silent name server holds up nothing but the one name, and never past
// its time limit: the helper is killed then. Numeric addresses need no
// helper.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

// Longest a name is looked up.
const int32_t lookup_limit_ms = 5000;

struct lookup_block {
    pid_t pid = -1;
    int fd = -1;  // the helper's answer comes on it
    std::string host;
    std::string got;  // what the helper has sent so far
};

// The address of a numeric host at once (1), or 0 when it is a name.
int lookup_numeric(const std::string& host, uint16_t port, sockaddr_storage& address, socklen_t& length);
// Starts the helper: 1, or 0 with why in `error`.
int lookup_start(lookup_block& lookup, const std::string& host, std::string& error);
// Takes what the helper sent (call when its fd is readable, or at any
// time): 1 with the address (the port set), 0 while it is still looking,
// -1 with why in `error`. The helper is gone once this is not 0.
int lookup_take(lookup_block& lookup, uint16_t port, sockaddr_storage& address, socklen_t& length, std::string& error);
// Gives up: the helper is killed and reaped.
void lookup_cancel(lookup_block& lookup);
