// The failed sign-ons of every caller's address, in memory that every
// process of the server shares.
#include "sim/gateway/signon_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "sim/log/sim_log.h"

// The values stand in the order of the struct's fields. This is an ordinary global, so after a
// fork each process has its own copy and a change in one is not seen by the others. `failures` may
// not go above signon_most_failures, which sizes the array in each source.
signon_rules signon_rule = {1000, 60000, 10, 600000, 600000};

namespace {

// Addresses kept at once; past that the one whose newest failure is the
// oldest makes room (one that is refused only when every one is).
const int most_sources = 1024;

// Lives in shared memory, so it holds plain values and no pointers. The array has one place more
// than the highest limit, for the failure that goes over it.
struct source {
    uint8_t address[16];
    int used;
    int count;  // failures kept, the newest first in failed_us
    int64_t failed_us[signon_most_failures + 1];
    int64_t refused_until_us;  // 0: not refused
};

}  // namespace

// The lock guards all the sources. Fresh anonymous memory is zero, so every source starts out
// unused without further setup.
struct signon_table {
    pthread_mutex_t lock;
    source sources[most_sources];
};

// Only the memory is shared, not this pointer: a child has it because it was set before the fork.
// While it is null no caller is refused and failures are answered without delay.
signon_table* signon_shared = nullptr;

namespace {

// A process that dies holding the lock leaves the record as it was: the
// next one takes the lock over.
void lock(signon_table* table) {
    // EOWNERDEAD still means that the lock was taken. Unless it is marked consistent before the
    // unlock, the mutex can never be locked again.
    if (pthread_mutex_lock(&table->lock) == EOWNERDEAD) pthread_mutex_consistent(&table->lock);
}
void unlock(signon_table* table) { pthread_mutex_unlock(&table->lock); }

// The failures still within the window, the older ones dropped.
void forget_old(source& s, int64_t now_us, const signon_rules& rules) {
    while (s.count > 0 && now_us - s.failed_us[s.count - 1] >= rules.window_ms * (int64_t)1000) s.count--;
}

// Call with the lock held, and use the pointer only while it is: another process may give the slot
// to another address afterwards.
source* find(signon_table* table, const uint8_t key[16]) {
    for (source& s : table->sources)
        if (s.used && std::memcmp(s.address, key, 16) == 0) return &s;
    return nullptr;
}

// Needs the lock held. Slots are never given back, so they fill from the front and the first
// unused one ends the search. In a full table, a refused address whose newest failure was at 5 s
// outlasts an unrefused one with a failure at 9 s; between two alike in that, the older newest
// failure goes.
source& find_or_make(signon_table* table, const uint8_t key[16], int64_t now_us) {
    source* found = find(table, key);
    if (found != nullptr) return *found;
    source* room = nullptr;
    for (source& s : table->sources) {
        if (!s.used) {
            room = &s;
            break;
        }
        int refused = s.refused_until_us != 0 && now_us < s.refused_until_us;
        int room_refused = room != nullptr && room->refused_until_us != 0 && now_us < room->refused_until_us;
        if (room == nullptr || (room_refused && !refused) ||
            (room_refused == refused && s.failed_us[0] < room->failed_us[0]))
            room = &s;
    }
    // Clears the count and the refusal too, so the new address does not inherit those of the one
    // it replaces.
    std::memset(room, 0, sizeof *room);
    std::memcpy(room->address, key, 16);
    room->used = 1;
    return *room;
}

// Who calls the world of this process, and its address for the log.
uint8_t source_key[16];
// Stays 0 until signon_set_source is given an IPv4 or IPv6 peer; without it, failures are logged
// but not counted.
int source_known = 0;
std::string source_text = "an unknown address";

}  // namespace

signon_table* signon_table_make() {
    // A shared anonymous mapping reaches other processes only by inheritance, so it has to exist
    // before they are forked.
    void* memory = mmap(nullptr, sizeof(signon_table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    signon_table* table = (signon_table*)memory;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Process-shared lets the mutex work between processes; robust keeps one that dies holding it
    // from blocking the rest for good.
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    int made = pthread_mutex_init(&table->lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (made != 0) {
        munmap(memory, sizeof(signon_table));
        return nullptr;
    }
    return table;
}

// The unmapping concerns this process alone, but the destroyed mutex is everyone's, so no other
// process may still be using the table.
void signon_table_free(signon_table* table) {
    if (table == nullptr) return;
    pthread_mutex_destroy(&table->lock);
    munmap(table, sizeof(signon_table));
}

// An IPv4 caller gets the same key whether it came in on an IPv4 socket or, as a mapped address,
// on an IPv6 one. For another family the key is left unset.
int signon_address(const sockaddr_storage& peer, uint8_t key[16]) {
    if (peer.ss_family == AF_INET6) {
        std::memcpy(key, &((const sockaddr_in6*)&peer)->sin6_addr, 16);
        return 1;
    }
    if (peer.ss_family != AF_INET) return 0;
    std::memset(key, 0, 16);
    key[10] = key[11] = 0xFF;
    std::memcpy(key + 12, &((const sockaddr_in*)&peer)->sin_addr, 4);
    return 1;
}

// With the default rules: 1, 2, 4, 8, 16 and 32 s, then 60 s from the seventh failure on, where 64
// is cut. The loop stops at the limit, so a large n cannot overflow the delay.
int64_t signon_delay_ms(const signon_rules& rules, int n) {
    int64_t delay = rules.first_delay_ms;
    for (int i = 1; i < n && delay < rules.longest_delay_ms; i++) delay *= 2;
    return delay < rules.longest_delay_ms ? delay : rules.longest_delay_ms;
}

int64_t signon_failed(signon_table* table, const uint8_t key[16], int64_t now_us, int& failures, int& refused) {
    const signon_rules& rules = signon_rule;
    lock(table);
    source& s = find_or_make(table, key, now_us);
    forget_old(s, now_us, rules);
    // With a limit of 10, at most 10 earlier failures are kept and the new one makes 11, which is
    // over the limit. The count stays at 11 from then on, and each further failure moves the end
    // of the refusal forward.
    int kept = rules.failures + 1;
    if (s.count > kept - 1) s.count = kept - 1;
    std::memmove(&s.failed_us[1], &s.failed_us[0], (size_t)s.count * sizeof s.failed_us[0]);
    s.failed_us[0] = now_us;
    s.count++;
    failures = s.count;
    refused = s.count > rules.failures;
    if (refused) s.refused_until_us = now_us + rules.refused_ms * (int64_t)1000;
    unlock(table);
    return signon_delay_ms(rules, failures) * 1000;
}

// Only looks: an address without failures gets no slot, so checking callers never pushes another
// address out of the table.
int signon_refused(signon_table* table, const uint8_t key[16], int64_t now_us) {
    lock(table);
    source* s = find(table, key);
    int refused = s != nullptr && s->refused_until_us != 0 && now_us < s->refused_until_us;
    unlock(table);
    return refused;
}

// The header declares it without a size, so other files have to take its length with strlen;
// sizeof works only here.
const char signon_refusal[] = "hopline-sim: too many failed sign-ons from your address; try again later\r\n";

int signon_guard_refuses(const sockaddr_storage& peer, int64_t now_us) {
    uint8_t key[16];
    // The order matters: the key is filled in only when signon_address succeeds, and only then is
    // it looked up.
    return signon_shared != nullptr && signon_address(peer, key) && signon_refused(signon_shared, key, now_us);
}

// Has to be called before this process reports failures. A peer of another family is logged as "?"
// and its failures are not counted.
void signon_set_source(const sockaddr_storage& peer) {
    source_known = signon_address(peer, source_key);
    char host[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &((const sockaddr_in6*)&peer)->sin6_addr, host, sizeof host);
    } else if (peer.ss_family == AF_INET) {
        inet_ntop(AF_INET, &((const sockaddr_in*)&peer)->sin_addr, host, sizeof host);
    }
    source_text = host;
}

int64_t signon_report_failure(const char* user_id, int64_t now_us) {
    // The user id as typed, quotes and backslashes escaped (the log escapes
    // control bytes), cut short: it is the caller's text.
    std::string shown;
    size_t length = std::strlen(user_id);
    for (size_t i = 0; i < length && i < 63; i++) {
        if (user_id[i] == '"' || user_id[i] == '\\') shown.push_back('\\');
        shown.push_back(user_id[i]);
    }
    if (length > 63) shown += "...";
    // Without a record or a usable address there is nothing to count by, so the failure is logged
    // and answered at once.
    if (signon_shared == nullptr || !source_known) {
        sim_log(now_us, "sign-on failed: user \"%s\" from %s", shown.c_str(), source_text.c_str());
        return 0;
    }
    int failures = 0, refused = 0;
    // Nothing waits here: the delay is returned for the caller to apply, and the log line is
    // written before the answer.
    int64_t delay_us = signon_failed(signon_shared, source_key, now_us, failures, refused);
    int64_t delay_ms = delay_us / 1000;
    std::string then = refused ? "; refused for " + std::to_string(signon_rule.refused_ms / 1000) + " s" : "";
    sim_log(now_us, "sign-on failed: user \"%s\" from %s, %d in %d s from there, answered after %d.%03d s%s",
            shown.c_str(), source_text.c_str(), failures, (int)(signon_rule.window_ms / 1000), (int)(delay_ms / 1000),
            (int)(delay_ms % 1000), then.c_str());
    return delay_us;
}
