// The gateway: carries out the outdial modem's dials to the phone book's
// systems over TCP, and the bytes of the call both ways, in the server's
// one loop. Nothing here blocks: the connect runs on while the world keeps
// answering, and a system that sends faster than the call's speed is read
// only as fast as the world's bounded queue empties.
#pragma once
#include <poll.h>

#include <cstdint>

struct gateway_limits {
    int32_t connect_ms;  // a dial that has not connected by then is NO CARRIER
    int32_t call_ms;     // the longest a call stands
    int32_t idle_ms;     // the longest a call stands with no data either way
};

extern gateway_limits gateway_limit;  // 30 s, an hour, ten minutes

// The world's hooks (sim_world_hooks) from the phone book and the
// subscribers, those that are in use; the others left to the world. Set
// after sim_reset, once both are read.
void gateway_hook_world();

// Who the calls come from, for the log ("line rfc2217://..." or "caller
// HOST:PORT").
void gateway_set_caller(const char* who);

// The socket to wait on, and for what (fd -1 when none).
pollfd gateway_poll_entry(int64_t now_us);
// When the gateway next has something to do by itself (INT64_MAX: nothing).
// Times here are the world's microseconds.
int64_t gateway_next_event(int64_t now_us);
// Takes up the world's dial, moves bytes, ends what is over. Called with
// the world brought up to now_us.
void gateway_service(int64_t now_us);
// Ends a call that stands (the server is stopping).
void gateway_stop(int64_t now_us, const char* why);
