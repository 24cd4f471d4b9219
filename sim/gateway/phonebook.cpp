// Reading the phone book and looking numbers up in it.
#include "sim/gateway/phonebook.h"

#include <netinet/in.h>
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "platform/host/clock_host.h"
#include "sim/gateway/directory.h"
#include "sim/gateway/gateway_file.h"
#include "sim/gateway/lookup.h"
#include "support/host_port.h"
#include "support/text.h"

namespace {

std::vector<phonebook_entry> book;
int in_use = 0;
std::vector<std::string> load_warnings;
std::vector<std::string> load_notes;

const size_t longest_city = 15;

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

// HOST:PORT, or [IPv6]:PORT; the host and port are kept.
int check_target(const std::string& target, std::string& host, uint16_t& port, std::string& error) {
    static const char* const faults[] = {"", " is not [ADDRESS]:PORT", " is not HOST:PORT", " has no host",
                                         " has no port from 1 to 65535"};
    host_port split;
    host_port_fault fault = split_host_port(target.data(), target.size(), &split);
    if (fault != host_port_ok) {
        error = gateway_file_field(target) + faults[fault];
        return 0;
    }
    host.assign(split.host, split.host_length);
    port = (uint16_t)split.port;
    return 1;
}

int32_t monotonic_ms() { return (int32_t)(monotonic_ns() / 1000000); }

// The names of the book looked up side by side, a few at a time, all within
// the one limit. A name not found is a warning: it is looked up again when
// dialled.
void look_up_names(std::vector<phonebook_entry>& entries, std::vector<std::string>& warnings) {
    const size_t at_once = 16;
    struct pending {
        lookup_block lookup;
        size_t entry;
    };
    std::vector<pending> running;
    size_t next = 0;
    int32_t deadline = monotonic_ms() + lookup_limit_ms;
    auto warn = [&](size_t i, const std::string& why) {
        warnings.push_back(entries[i].file + ":" + std::to_string(entries[i].line) + ": " + why +
                           "; looked up again when dialled");
    };
    for (;;) {
        while (running.size() < at_once && next < entries.size()) {
            size_t i = next++;
            if (entries[i].address_length != 0) continue;
            pending p;
            std::string why;
            if (!lookup_start(p.lookup, entries[i].host, why)) {
                warn(i, why);
                continue;
            }
            p.entry = i;
            running.push_back(p);
        }
        if (running.empty()) break;
        int32_t left = deadline - monotonic_ms();
        if (left <= 0) {
            for (pending& p : running) {
                lookup_cancel(p.lookup);
                warn(p.entry, "no answer for host " + gateway_file_field(entries[p.entry].host) + " in " +
                                  std::to_string(lookup_limit_ms / 1000) + " s");
            }
            running.clear();
            for (size_t i = next; i < entries.size(); i++)
                if (entries[i].address_length == 0)
                    warn(i, "no time left to look up host " + gateway_file_field(entries[i].host));
            break;
        }
        std::vector<pollfd> waits;
        for (pending& p : running) waits.push_back({p.lookup.fd, POLLIN, 0});
        poll(waits.data(), (nfds_t)waits.size(), left);
        std::vector<pending> still;
        for (size_t k = 0; k < running.size(); k++) {
            pending& p = running[k];
            if (waits[k].revents == 0) {
                still.push_back(p);
                continue;
            }
            phonebook_entry& e = entries[p.entry];
            std::string why;
            int got = lookup_take(p.lookup, e.port, e.address, e.address_length, why);
            if (got == 0) {
                still.push_back(p);
            } else if (got < 0) {
                e.address_length = 0;
                warn(p.entry, why);
            }
        }
        running.swap(still);
    }
}

}  // namespace

int phonebook_city_is_valid(const std::string& city, std::string& error) { return check_city(city, error); }

int phonebook_parse_line(const std::string& text, phonebook_entry& entry, std::string& error) {
    error = gateway_file_control_byte(text);
    if (!error.empty()) return -1;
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
    std::string host;
    uint16_t port = 0;
    if (!check_city(fields[0], error) || !check_number(fields[1], error) || !check_target(fields[2], host, port, error))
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
    entry.host = host;
    entry.port = port;
    entry.address_length = 0;
    lookup_numeric(host, entry.port, entry.address, entry.address_length);
    return 1;
}

namespace {

// The whole book, or 0 with what is wrong and the book before kept.
int load(const std::vector<std::string>& files, const std::string& list_city, int names_now, std::string& error) {
    directory_reading reading;
    if (!directory_read(files, list_city, reading, error)) return 0;
    std::vector<std::string>& warnings = reading.warnings;
    if (reading.entries.empty()) {
        std::string paths;
        for (const std::string& file : files) paths += (paths.empty() ? "" : ", ") + file;
        warnings.push_back("the phone book " + paths + " has no entries: no city is known");
    }
    if (names_now) look_up_names(reading.entries, warnings);
    book.swap(reading.entries);
    load_warnings.swap(warnings);
    load_notes.swap(reading.notes);
    in_use = 1;
    return 1;
}

}  // namespace

int phonebook_load(const char* path, std::string& error) { return load({path}, default_list_city, 1, error); }

int phonebook_read(const char* path, std::string& error) { return load({path}, default_list_city, 0, error); }

int phonebook_load_files(const std::vector<std::string>& files, const std::string& list_city, int names_now,
                         std::string& error) {
    return load(files, list_city, names_now, error);
}

const std::vector<std::string>& phonebook_warnings() { return load_warnings; }

const std::vector<std::string>& phonebook_notes() { return load_notes; }

const std::vector<phonebook_entry>& phonebook_entries() { return book; }

void phonebook_clear() {
    book.clear();
    load_warnings.clear();
    load_notes.clear();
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
