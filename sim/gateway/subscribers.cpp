// The subscribers file and the check of a connect command's credentials.
#include "sim/gateway/subscribers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/gateway/gateway_file.h"
#include "support/text.h"

namespace {

// Every field is compared over its whole width, so a check takes the same
// time for every input and every entry.
enum { field_width = 64 };

struct subscriber {
    uint8_t user_id[field_width];
    uint8_t password[field_width];
};

std::vector<subscriber> subscribers;
int in_use = 0;

// 0 when `text` (zero-terminated, any length) equals the field; every byte
// of the field is looked at either way.
uint32_t difference(const uint8_t* field, const char* text) {
    uint32_t diff = 0;
    size_t i = 0;
    uint32_t ended = 0;
    for (; i < field_width; i++) {
        uint8_t c = (uint8_t)text[i & (ended ? 0 : ~(size_t)0)];
        uint8_t mask = (uint8_t)(ended ? 0 : 0xFF);
        diff |= (uint32_t)(field[i] ^ (c & mask));
        ended |= (uint32_t)(c == 0);
    }
    // A text longer than the field never matches.
    diff |= (uint32_t)!ended;
    return diff;
}

void wipe(void* bytes, size_t length) {
    volatile uint8_t* p = (volatile uint8_t*)bytes;
    while (length-- > 0) *p++ = 0;
}

int take_line(const std::string& text, subscriber& entry, std::string& error) {
    // A NUL would end a field early: "bob \0" would be bob's empty password.
    error = gateway_file_control_byte(text);
    if (!error.empty()) return -1;
    std::string fields[3];
    int count = 0;
    size_t at = 0;
    for (;;) {
        while (at < text.size() && (is_blank(text[at]) || text[at] == '\r')) at++;
        if (at == text.size() || (count == 0 && text[at] == '#')) break;
        size_t end = at;
        while (end < text.size() && !is_blank(text[end]) && text[end] != '\r') end++;
        if (count < 3) fields[count] = text.substr(at, end - at);
        count++;
        at = end;
    }
    if (count == 0) return 0;
    int result = 1;
    if (count != 2) {
        error = count == 1 ? "a user id without a password" : "more than a user id and a password";
        result = -1;
    } else if (fields[0].size() >= field_width || fields[1].size() >= field_width) {
        error = "a user id or password longer than 63 characters";
        result = -1;
    } else {
        std::memset(&entry, 0, sizeof entry);
        std::memcpy(entry.user_id, fields[0].data(), fields[0].size());
        std::memcpy(entry.password, fields[1].data(), fields[1].size());
    }
    for (std::string& field : fields) wipe(field.data(), field.size());
    return result;
}

}  // namespace

int subscribers_load(const char* path, std::string& error) {
    struct stat status;
    int fd = gateway_file_open(path, "the subscribers file", status, error);
    if (fd < 0) return 0;
    if (status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) {
        error = std::string(path) + " holds passwords and others may read or change it: chmod 600 " + path;
        close(fd);
        return 0;
    }
    std::string contents;
    int ok =
        gateway_file_read(fd, path, "the subscribers file", contents, error) && subscribers_take(contents, path, error);
    wipe(contents.data(), contents.size());
    return ok;
}

int subscribers_take(const std::string& contents, const char* name, std::string& error) {
    std::vector<subscriber> fresh;
    int ok = 1;
    size_t at = 0;
    for (int line = 1; ok && at < contents.size(); line++) {
        size_t end = contents.find('\n', at);
        if (end == std::string::npos) end = contents.size();
        std::string text = contents.substr(at, end - at);
        subscriber entry;
        std::string what;
        int got = take_line(text, entry, what);
        wipe(text.data(), text.size());
        if (got < 0) {
            error = std::string(name) + ":" + std::to_string(line) + ": " + what;
            ok = 0;
        } else if (got > 0) {
            fresh.push_back(entry);
        }
        wipe(&entry, sizeof entry);
        at = end + 1;
    }
    if (ok && fresh.empty()) {
        error = std::string(name) + " names no subscriber";
        ok = 0;
    }
    if (!ok) {
        if (!fresh.empty()) wipe(fresh.data(), fresh.size() * sizeof(subscriber));
        return 0;
    }
    subscribers_clear();
    subscribers.swap(fresh);
    in_use = 1;
    return 1;
}

void subscribers_clear() {
    if (!subscribers.empty()) wipe(subscribers.data(), subscribers.size() * sizeof(subscriber));
    subscribers.clear();
    in_use = 0;
}

int subscribers_in_use() { return in_use; }

int subscribers_accept(const char* user_id, const char* password) {
    if (password[0] == 0) return 0;
    uint32_t found = 0;
    for (const subscriber& entry : subscribers) {
        uint32_t diff = difference(entry.user_id, user_id) | difference(entry.password, password);
        found |= (uint32_t)(diff == 0);
    }
    return (int)found;
}
