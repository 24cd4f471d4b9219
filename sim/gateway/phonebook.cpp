// Reading the phone book and looking numbers up in it.
#include "sim/gateway/phonebook.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sim/gateway/gateway_file.h"
#include "support/text.h"

namespace {

std::vector<phonebook_entry> book;
int in_use = 0;

const size_t longest_city = 15;

int is_digit(char c) { return c >= '0' && c <= '9'; }

std::string digits_of(const char* text) {
    std::string digits;
    for (; *text != 0; text++)
        if (is_digit(*text)) digits.push_back(*text);
    return digits;
}

// The line's fields, up to a comment. A CR (a file written on MS-DOS)
// parts fields as a blank does.
std::vector<std::string> fields_of(const std::string& text) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        while (at < text.size() && (is_blank(text[at]) || text[at] == '\r')) at++;
        if (at == text.size() || text[at] == '#') break;
        size_t end = at;
        while (end < text.size() && !is_blank(text[end]) && text[end] != '\r') end++;
        fields.push_back(text.substr(at, end - at));
        at = end;
    }
    return fields;
}

int check_city(const std::string& city, std::string& error) {
    if (city == "*") return 1;
    if (city.size() > longest_city) {
        error = "city " + gateway_file_field(city) + " is longer than 15 letters";
        return 0;
    }
    for (char c : city) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c))) {
            error = "city " + gateway_file_field(city) + " may hold letters and digits only (or be *)";
            return 0;
        }
    }
    return 1;
}

int check_number(const std::string& number, std::string& error) {
    for (char c : number) {
        if (!is_digit(c) && c != '-' && c != ',' && c != '(' && c != ')' && c != '.') {
            error = "number " + gateway_file_field(number) + " may hold digits, - , ( ) and . only";
            return 0;
        }
    }
    if (digits_of(number.c_str()).empty()) {
        error = "number " + gateway_file_field(number) + " has no digits";
        return 0;
    }
    return 1;
}

// 1 to 65535 in decimal digits and nothing else, or 0.
uint16_t port_number(const std::string& text) {
    if (text.empty() || text.size() > 5) return 0;
    long value = 0;
    for (char c : text) {
        if (!is_digit(c)) return 0;
        value = value * 10 + (c - '0');
    }
    return value <= 65535 ? (uint16_t)value : 0;
}

// HOST:PORT, or [IPv6]:PORT; the host and port are kept.
int check_target(const std::string& target, std::string& host, uint16_t& port, std::string& error) {
    size_t colon;
    if (!target.empty() && target[0] == '[') {
        size_t close = target.find(']');
        if (close == std::string::npos || close + 1 >= target.size() || target[close + 1] != ':') {
            error = gateway_file_field(target) + " is not [ADDRESS]:PORT";
            return 0;
        }
        host = target.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = target.rfind(':');
        if (colon == std::string::npos || target.find(':') != colon) {
            error = gateway_file_field(target) + " is not HOST:PORT";
            return 0;
        }
        host = target.substr(0, colon);
    }
    port = port_number(target.substr(colon + 1));
    if (host.empty() || port == 0) {
        error = gateway_file_field(target) + (host.empty() ? " has no host" : " has no port from 1 to 65535");
        return 0;
    }
    return 1;
}

int look_up(phonebook_entry& entry, std::string& error) {
    const std::string& host = entry.host;
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int failure = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (failure != 0 || found == nullptr) {
        error = "cannot find host " + gateway_file_field(host) + ": " + gai_strerror(failure);
        return 0;
    }
    std::memset(&entry.address, 0, sizeof entry.address);
    std::memcpy(&entry.address, found->ai_addr, found->ai_addrlen);
    entry.address_length = found->ai_addrlen;
    freeaddrinfo(found);
    uint16_t port = htons(entry.port);
    if (entry.address.ss_family == AF_INET6) {
        ((sockaddr_in6*)&entry.address)->sin6_port = port;
    } else {
        ((sockaddr_in*)&entry.address)->sin_port = port;
    }
    return 1;
}

}  // namespace

int phonebook_parse_line(const std::string& text, phonebook_entry& entry, std::string& error) {
    std::vector<std::string> fields = fields_of(text);
    if (fields.empty()) return 0;
    if (fields.size() < 3) {
        error = fields.size() == 1 ? "no number and no HOST:PORT" : "no HOST:PORT";
        return -1;
    }
    if (fields.size() > 4) {
        error = "unexpected " + gateway_file_field(fields[4]) + " after the kind";
        return -1;
    }
    if (!check_city(fields[0], error) || !check_number(fields[1], error) ||
        !check_target(fields[2], entry.host, entry.port, error))
        return -1;
    entry.kind = phonebook_telnet;
    if (fields.size() == 4) {
        if (fields[3] == "raw") {
            entry.kind = phonebook_raw;
        } else if (fields[3] != "telnet") {
            error = "unknown kind " + gateway_file_field(fields[3]) + " (telnet or raw)";
            return -1;
        }
    }
    entry.city.clear();
    for (char c : fields[0]) entry.city.push_back(upper_ascii(c));
    entry.digits = digits_of(fields[1].c_str());
    entry.target = fields[2];
    entry.address_length = 0;
    return 1;
}

int phonebook_load(const char* path, std::string& error) {
    phonebook_clear();
    struct stat status;
    std::string contents;
    int fd = gateway_file_open(path, "the phone book", status, error);
    if (fd < 0 || !gateway_file_read(fd, path, "the phone book", contents, error)) return 0;
    size_t at = 0;
    for (int line = 1; at < contents.size(); line++) {
        size_t end = contents.find('\n', at);
        if (end == std::string::npos) end = contents.size();
        std::string text = contents.substr(at, end - at);
        at = end + 1;
        phonebook_entry entry;
        std::string what;
        int got = phonebook_parse_line(text, entry, what);
        if (got == 1 && !look_up(entry, what)) got = -1;
        if (got < 0) {
            error = std::string(path) + ":" + std::to_string(line) + ": " + what;
            phonebook_clear();
            return 0;
        }
        if (got == 0) continue;
        entry.line = line;
        book.push_back(entry);
    }
    in_use = 1;
    return 1;
}

void phonebook_clear() {
    book.clear();
    in_use = 0;
}

int phonebook_in_use() { return in_use; }

namespace {

int city_matches(const phonebook_entry& entry, const char* city) {
    if (entry.city == "*") return 1;
    size_t i = 0;
    for (; city[i] != 0; i++)
        if (i >= entry.city.size() || upper_ascii(city[i]) != entry.city[i]) return 0;
    return i == entry.city.size();
}

}  // namespace

int phonebook_knows_city(const char* city) {
    for (const phonebook_entry& entry : book)
        if (city_matches(entry, city)) return 1;
    return 0;
}

const phonebook_entry* phonebook_find(const char* city, const char* dialled) {
    std::string digits = digits_of(dialled);
    if (digits.empty()) return nullptr;
    for (const phonebook_entry& entry : book)
        if (city_matches(entry, city) && entry.digits == digits) return &entry;
    return nullptr;
}
