// The network's connect command and the log's hiding of its password: any
// bytes typed at the network's prompt, each logged and then taken by the
// world as hopline-sim's relay does. Every password the network takes is
// the tail of the line it edited; the bytes that made it are then typed
// again with other letters in a second run, which must leave the same log
// byte for byte: no byte of a password ever reaches the log, however the
// command is written or edited.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sim/log/sim_log.h"
#include "sim/world/sim.h"

namespace {

struct run_record {
    std::string log;
    std::vector<size_t> password_bytes;  // indices into the input
};

// The input index of each byte in the network's line, as its editor keeps it.
std::vector<size_t> shadow;
std::vector<std::string> passwords;  // what the network took, in order

int no_subscriber(const char*, const char* password) {
    passwords.push_back(password);
    return 0;
}

int any_city(const char*) { return 1; }

// The editor's rules: CR ends the line, BS and DEL take the last byte
// back, LF is dropped, and a full line takes no more. A line the network
// took as a connect command gives its last bytes as the password's.
// The network reads its line as a C string: a NUL typed ends it there.
void edit(const std::string& typed, size_t index, int parsed, std::vector<size_t>& taken) {
    uint8_t byte = (uint8_t)typed[index];
    if (byte == '\r') {
        size_t end = 0;
        while (end < shadow.size() && typed[shadow[end]] != 0) end++;
        if (parsed && passwords.back().size() <= end)
            for (size_t i = end - passwords.back().size(); i < end; i++) taken.push_back(shadow[i]);
        shadow.clear();
    } else if (byte == 8 || byte == 127) {
        if (!shadow.empty()) shadow.pop_back();
    } else if (byte != '\n' && shadow.size() < 199) {
        shadow.push_back(index);
    }
}

// Steps 1 and 2 of a call that stands from the start, then the input typed
// at the prompt, each byte 10 ms after the one before.
run_record run(const std::string& typed) {
    run_record r;
    char* text = nullptr;
    size_t length = 0;
    FILE* log = open_memstream(&text, &length);
    sim_log_to(log);
    sim_reset();
    sim_world_setup.byte_pacing = 0;
    sim_world_hooks.accepts_subscriber = no_subscriber;
    sim_world_hooks.knows_city = any_city;
    passwords.clear();
    shadow.clear();
    sim_start_online(0);
    int32_t now = 0;
    for (char c : std::string("@\r\r")) sim_dte_write((uint8_t)c, now += 10);
    sim_run_until(now += 1000);
    while (sim_dte_readable() > 0) sim_dte_read();
    std::vector<size_t> taken;
    for (size_t i = 0; i < typed.size(); i++) {
        uint8_t b = (uint8_t)typed[i];
        now += 10;
        sim_log_bytes(now, "dte", &b, 1);
        size_t before = passwords.size();
        sim_dte_write(b, now);
        edit(typed, i, passwords.size() > before, taken);
        sim_run_until(now);
        while (sim_dte_readable() > 0) {
            uint8_t out = (uint8_t)sim_dte_read();
            sim_log_bytes(now, "net", &out, 1);
        }
    }
    sim_log_flush();
    std::fclose(log);
    sim_log_to(stderr);
    r.log.assign(text, length);
    std::free(text);
    r.password_bytes = taken;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string typed((const char*)data, size);
    run_record first = run(typed);
    if (first.password_bytes.empty()) return 0;
    std::string other = typed;
    for (size_t i : first.password_bytes) other[i] = other[i] == 'x' ? 'y' : 'x';
    run_record second = run(other);
    fuzz_check(second.password_bytes == first.password_bytes, "the second run types its passwords alike");
    fuzz_check(second.log == first.log, "no byte of a password reaches the log");
    return 0;
}
