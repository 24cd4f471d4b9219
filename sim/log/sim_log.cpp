// The simulator's log: what the line carries, with the time, gathered into
// lines of text, a connect command hidden, control bytes shown
// escaped.
#include "sim/log/sim_log.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/world/sim.h"

namespace {

FILE* log_file = stderr;
std::string log_prefix;
int log_stamped = -1;  // not yet known

// The journal stamps every line itself: systemd says which stream is its
// own in JOURNAL_STREAM ("DEVICE:INODE"), and a log on that stream leaves
// out our time, which would be a second one.
int log_goes_to_the_journal() {
    const char* named = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    if (named == nullptr || std::sscanf(named, "%llu:%llu", &device, &inode) != 2) return 0;
    struct stat status;
    if (fstat(fileno(log_file), &status) != 0) return 0;
    return (unsigned long long)status.st_dev == device && (unsigned long long)status.st_ino == inode;
}

struct pending_bytes {
    const char* who;
    int64_t since_us;
    std::string text;
    int hiding;  // "***" stands for the connect command's bytes since
};

pending_bytes pending = {nullptr, 0, {}, 0};

void write_line(int64_t now_us, const char* text) {
    if (log_stamped == -1) log_stamped = !log_goes_to_the_journal();
    if (log_stamped)
        std::fprintf(log_file, "%7lld.%03lld ", (long long)(now_us / 1000000), (long long)(now_us / 1000 % 1000));
    std::fprintf(log_file, "%s%s\n", log_prefix.c_str(), text);
    std::fflush(log_file);
}

// Control bytes and bytes past ASCII as the byte lines show them, so that
// nothing typed (a city, a number) reaches the log as a terminal's command.
std::string shown(const char* text) {
    std::string out;
    for (const char* c = text; *c != 0; c++) {
        uint8_t b = (uint8_t)*c;
        char piece[8];
        if (b >= 32 && b < 127) {
            out.push_back((char)b);
        } else {
            std::snprintf(piece, sizeof piece, "\\x%02x", b);
            out += piece;
        }
    }
    return out;
}

}  // namespace

void sim_log_to(FILE* log) {
    log_file = log;
    log_stamped = -1;
}
void sim_log_prefix(const char* prefix) { log_prefix = prefix; }

int sim_log_reopen(const char* path) {
    FILE* log = std::fopen(path, "a");
    if (log == nullptr) return 0;
    sim_log_flush();
    if (log_file != stderr && log_file != stdout) std::fclose(log_file);
    sim_log_to(log);
    return 1;
}

void sim_log_flush() {
    if (pending.who == nullptr) return;
    std::string line = std::string(pending.who) + " \"" + pending.text + "\"";
    write_line(pending.since_us, line.c_str());
    pending.who = nullptr;
    pending.text.clear();
    pending.hiding = 0;
}

void sim_log(int64_t now_us, const char* format, ...) {
    sim_log_flush();
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    write_line(now_us, shown(text).c_str());
}

void sim_log_bytes(int64_t now_us, const char* who, const uint8_t* bytes, size_t count) {
    // A session with a real system is the caller's own (its logins and
    // passwords among it): the log keeps only the call's line at its end.
    if (sim_private_session()) return;
    for (size_t i = 0; i < count; i++) {
        if (pending.who != nullptr && (std::strcmp(pending.who, who) != 0 || pending.text.size() > 300))
            sim_log_flush();
        if (pending.who == nullptr) {
            pending.who = who;
            pending.since_us = now_us;
        }
        uint8_t b = bytes[i];
        // A connect command past its "C ", as the network takes it (any
        // letter case, spacing, editing or length), and its editing keys too.
        if (b != '\r' && std::strcmp(who, "dte") == 0 && sim_typing_connect_command()) {
            if (!pending.hiding) pending.text += "***";
            pending.hiding = 1;
            continue;
        }
        pending.hiding = 0;
        char piece[8];
        if (b == '\r') {
            std::strcpy(piece, "\\r");
        } else if (b == '\n') {
            std::strcpy(piece, "\\n");
        } else if (b == '"' || b == '\\') {
            std::snprintf(piece, sizeof piece, "\\%c", b);
        } else if (b >= 32 && b < 127) {
            std::snprintf(piece, sizeof piece, "%c", b);
        } else {
            std::snprintf(piece, sizeof piece, "\\x%02x", b);
        }
        pending.text += piece;
        // A line ends where its sender ends it: the terminal side with CR.
        if (b == '\n' || (b == '\r' && std::strcmp(who, "dte") == 0)) sim_log_flush();
    }
}
