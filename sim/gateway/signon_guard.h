// Sign-on guessing, slowed and then stopped, by the caller's address: each
// failed sign-on from an address is answered later than the one before,
// and an address with too many failures in the window is refused at
// accept for a while. The record is shared by every process of the
// server (each line and each call is one), so that callers spread over
// many connections count as one.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <string>

struct signon_rules {
    int32_t first_delay_ms;    // the answer to an address's first failure waits this long,
    int32_t longest_delay_ms;  // doubled for each further one, up to this
    int32_t failures;          // more failures than this within the window: the address is refused
    int32_t window_ms;
    int32_t refused_ms;  // for this long
};

extern signon_rules signon_rule;  // 1 s up to 60 s; more than 10 in 10 minutes, refused for 10 minutes

enum { signon_most_failures = 100 };  // the highest `failures` the rules take

// The record: a process-shared lock and the addresses.
struct signon_table;

// The record every process of the server shares, made before the first
// fork; a test makes one of its own. Null when it cannot be made (the
// gateway then has none and limits nothing).
signon_table* signon_table_make();
void signon_table_free(signon_table* table);

// The key of an address: IPv4 as IPv4-mapped IPv6; 0 when it is neither.
int signon_address(const sockaddr_storage& peer, uint8_t key[16]);

// A failure from the address at now_us: the delay before its answer, in
// microseconds. `failures` gets how many it has within the window, this
// one too, and `refused` whether the address is refused from now on.
int64_t signon_failed(signon_table* table, const uint8_t key[16], int64_t now_us, int& failures, int& refused);
// Nonzero while the address is refused.
int signon_refused(signon_table* table, const uint8_t key[16], int64_t now_us);

// The delay after an address's nth failure in the window (n from 1), in
// milliseconds, by the rules.
int64_t signon_delay_ms(const signon_rules& rules, int n);

// hopline-sim's record, and the address of the caller of the moment (the
// RFC 2217 client, the plain-TCP caller) whose failures its world reports.
extern signon_table* signon_shared;
void signon_set_source(const sockaddr_storage& peer);
// Nonzero when the caller's address is refused now; such a caller is told
// why in signon_refusal's words.
int signon_guard_refuses(const sockaddr_storage& peer, int64_t now_us);
extern const char signon_refusal[];
// The world's hook: a failed sign-on with this user id, logged with the
// address; the delay before the answer.
int64_t signon_report_failure(const char* user_id, int64_t now_us);
