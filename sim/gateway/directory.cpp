// Reading the phone book's files into one directory, and printing it.
#include "sim/gateway/directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "sim/gateway/bbs_lists.h"
#include "sim/gateway/gateway_file.h"
#include "sim/gateway/lookup.h"
#include "support/text.h"

// Merges phone books and BBS lists into one set of entries and prints that set as a table or as
// JSON. directory_read takes the files in the order given: book lines go straight into the
// reading, while the systems of the lists wait in a vector of their own. Only after the last file
// are the waiting systems checked against the books and given numbers, so a book's claims hold
// wherever it stands among the files. directory_by_name then sorts pointers into the entries, and
// directory_table and directory_json print them in the order they are handed.
const char default_list_city[] = "TELNET";

namespace {

// Seven-digit numbers that do not begin with 0 or 1, as a local number
// in the book would be.
const uint32_t number_space = 8000000;
// Slots 0 to 7999999 are added to this, giving 2000000 to 9999999, so a number has seven digits
// without padding.
const uint32_t lowest_number = 2000000;

// Only A to Z change, whatever the locale; the bytes of a UTF-8 character pass through as they
// are.
std::string lower_text(const std::string& text) {
    std::string out;
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c);
    return out;
}

std::string upper_text(const std::string& text) {
    std::string out;
    for (char c : text) out.push_back(upper_ascii(c));
    return out;
}

// A colon in the host marks an IPv6 address, which needs brackets to keep its own colons apart
// from the port's: "::1" and 6400 give "[::1]:6400".
std::string host_port(const std::string& host, uint16_t port) {
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

// Which system an entry reaches: the same host, letter case aside, and port.
std::string system_key(const std::string& host, uint16_t port) { return lower_text(host) + ":" + std::to_string(port); }

// FNV-1a, 64 bits: the same on every machine and in every build.
uint64_t address_hash(const std::string& key) {
    uint64_t hash = 14695981039346656037ull;
    // Read as unsigned, a byte above 127 has one value whether or not plain char is signed on the
    // machine.
    for (unsigned char c : key) {
        hash ^= c;
        // The product wraps modulo 2^64, as unsigned arithmetic does. Changing either constant, or
        // multiplying before the XOR, would give the lists' systems other numbers.
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts) all += (all.empty() ? "" : "; ") + part;
    return all;
}

// FORMAT:FILE, when FORMAT is one of the formats' names.
void split_spec(const std::string& spec, std::string& path, int& format) {
    // Stands unless a known format is found, so a path that merely holds a colon is kept whole.
    format = -1;
    path = spec;
    // Only the first colon splits: "csv:a:b" is the path "a:b" read as CSV.
    size_t colon = spec.find(':');
    if (colon == std::string::npos) return;
    int named = bbs_list_format_named(spec.substr(0, colon));
    if (named < 0) return;
    format = named;
    path = spec.substr(colon + 1);
}

// An entry with its lower-case host and port, kept because the check against the books, the sort
// and the hash all use it.
struct list_system {
    phonebook_entry entry;
    std::string key;
};

// The book's own lines, strictly as the book has always been read.
int read_book(const std::string& path, const std::string& contents, std::vector<phonebook_entry>& entries,
              std::map<std::string, std::string>& numbers, std::string& error) {
    size_t at = 0;
    // A newline at the end of the file starts no further line, and a last line without one is
    // still read: its end is the file's size, which puts `at` past it.
    for (int line = 1; at < contents.size(); line++) {
        size_t end = contents.find('\n', at);
        if (end == std::string::npos) end = contents.size();
        std::string text = contents.substr(at, end - at);
        at = end + 1;
        phonebook_entry entry;
        std::string what;
        int got = phonebook_parse_line(text, entry, what);
        if (got == 1) {
            // The map is shared by all the books of one directory_read, so a number repeated in a
            // second book is caught as well as one repeated in the same file.
            std::string key = entry.city + " " + entry.digits;
            auto before = numbers.find(key);
            if (before != numbers.end()) {
                std::string where = before->second;
                if (where.compare(0, path.size() + 1, path + ":") == 0) where = "line " + where.substr(path.size() + 1);
                what = key + " is already on " + where;
                // Sends a duplicate down the same path as a line that does not parse.
                got = -1;
            } else {
                numbers[key] = path + ":" + std::to_string(line);
            }
        }
        if (got < 0) {
            error = path + ":" + std::to_string(line) + ": " + what;
            return 0;
        }
        if (got == 0) continue;
        entry.line = line;
        entry.file = path;
        entry.name = entry.target;
        entries.push_back(entry);
    }
    return 1;
}

}  // namespace

int directory_read(const std::vector<std::string>& files, const std::string& list_city, directory_reading& reading,
                   std::string& error) {
    // Drops whatever the caller's reading held. After a 0 it may still hold the lines of books
    // read before the failure, so use it only after a 1.
    reading = directory_reading();
    std::map<std::string, std::string> numbers;  // CITY and digits of the books: where they stand
    std::vector<list_system> listed;
    std::set<std::string> seen;  // the systems so far
    struct file_notes {
        std::string path;
        std::vector<std::string> skipped, left_out, twice;
    };
    // Kept to the end rather than turned into text file by file, because the check against the
    // books adds to `twice` later.
    std::vector<file_notes> notes;
    for (const std::string& spec : files) {
        std::string path;
        int format;
        split_spec(spec, path, format);
        struct stat status;
        std::string contents;
        int fd = gateway_file_open(path.c_str(), "the phone book", status, error);
        if (fd < 0 || !gateway_file_read(fd, path.c_str(), "the phone book", contents, error)) return 0;
        // A format named in the spec wins; the content is looked at only when none was.
        if (format < 0) format = bbs_list_format_of(contents);
        if (format == list_book) {
            if (!read_book(path, contents, reading.entries, numbers, error)) return 0;
            continue;
        }
        list_reading list;
        std::string why;
        if (!bbs_list_read(format, contents, list, why)) {
            error = path + ": " + why;
            return 0;
        }
        file_notes n;
        n.path = path;
        n.skipped = list.malformed;
        n.left_out = list.left_out;
        for (const listed_system& system : list.systems) {
            // The entry's own city comes first. A bad `list_city` is not refused up front: it
            // skips each entry that has no city of its own.
            std::string city = system.city.empty() ? list_city : system.city;
            std::string city_error;
            if (!phonebook_city_is_valid(city, city_error) || city == "*") {
                n.skipped.push_back("line " + std::to_string(system.line) + ": " +
                                    (city == "*" ? "city * is for the book's own lines" : city_error));
                continue;
            }
            list_system s;
            // The key spans all the lists, so the first file to hold a system keeps it. It is
            // looked up only after the city test, so an entry skipped for its city does not block
            // a later one for the same system.
            s.key = system_key(system.host, system.port);
            if (seen.count(s.key) != 0) {
                n.twice.push_back("line " + std::to_string(system.line) + " (" + system.name + ")");
                continue;
            }
            seen.insert(s.key);
            phonebook_entry& e = s.entry;
            e.city = upper_text(city);
            e.target = host_port(system.host, system.port);
            e.host = system.host;
            e.port = system.port;
            e.address_length = 0;
            // The result is not looked at: a system whose host is a name stays in the directory
            // too.
            lookup_numeric(e.host, e.port, e.address, e.address_length);
            e.kind = system.raw ? phonebook_raw : phonebook_telnet;
            e.line = system.line;
            e.file = path;
            e.name = system.name;
            e.location = system.location;
            // The entry has no digits yet; numbering has to wait until every book's numbers are
            // known.
            listed.push_back(s);
        }
        notes.push_back(n);
    }
    // A list's system that a book already reaches is the book's.
    std::set<std::string> in_books;
    // Numbers on the books' "*" lines, which a list's system may not take in whatever city it is.
    std::set<std::string> star_numbers;
    std::map<std::string, std::set<std::string>> taken;  // city: its numbers
    for (const phonebook_entry& e : reading.entries) {
        in_books.insert(system_key(e.host, e.port));
        if (e.city == "*")
            star_numbers.insert(e.digits);
        else
            taken[e.city].insert(e.digits);
    }
    // Numbers in the order of the systems' addresses: the same whatever
    // order the lists hold them in.
    std::vector<size_t> order;
    for (size_t i = 0; i < listed.size(); i++) {
        // Such a system is not put in `order`, so it gets no number, and its 0 in `numbered` keeps
        // it out of the entries. A book read after the list counts as much as one read before.
        if (in_books.count(listed[i].key) != 0) {
            for (file_notes& n : notes)
                if (n.path == listed[i].entry.file)
                    n.twice.push_back("line " + std::to_string(listed[i].entry.line) + " (" + listed[i].entry.name +
                                      ")");
            continue;
        }
        order.push_back(i);
    }
    // The keys are unique thanks to `seen`, so this order is complete and needs no stable sort. It
    // matters when two systems want the same slot: the lower key is served first, however the
    // lists were ordered.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return listed[a].key < listed[b].key; });
    std::vector<int> numbered(listed.size(), 0);
    for (size_t i : order) {
        phonebook_entry& e = listed[i].entry;
        // A reference, so each number given out is at once taken for the next system; a city no
        // book names starts with an empty set.
        std::set<std::string>& city_numbers = taken[e.city];
        // The remainder is below 8000000, so the cast to 32 bits loses nothing.
        uint32_t slot = (uint32_t)(address_hash(listed[i].key) % number_space);
        // Tries the next slot until one is free in this city and on no "*" line. The loop counts
        // on the city having a free number left.
        for (;;) {
            std::string digits = std::to_string(lowest_number + slot);
            if (city_numbers.count(digits) == 0 && star_numbers.count(digits) == 0) {
                e.digits = digits;
                city_numbers.insert(digits);
                break;
            }
            // Wraps at the top: after slot 7999999, number 9999999, comes slot 0, number 2000000.
            slot = (slot + 1) % number_space;
        }
        numbered[i] = 1;
    }
    // Back to the order in which the files gave the systems; the key order served only the
    // numbering.
    for (size_t i = 0; i < listed.size(); i++)
        if (numbered[i]) reading.entries.push_back(listed[i].entry);
    for (const file_notes& n : notes) {
        if (!n.skipped.empty())
            reading.warnings.push_back(n.path + ": " + counted(n.skipped.size(), "entry", "entries") +
                                       " skipped, not readable: " + joined(n.skipped));
        if (!n.left_out.empty())
            reading.notes.push_back(n.path + ": " + counted(n.left_out.size(), "entry", "entries") +
                                    " left out, reached only by a way other than telnet or raw: " + joined(n.left_out));
        if (!n.twice.empty())
            reading.notes.push_back(n.path + ": " + counted(n.twice.size(), "entry", "entries") +
                                    " left out, the same system as an entry before: " + joined(n.twice));
    }
    return 1;
}

// The pointers lead into `entries`, so that vector must outlive the result and not be resized
// while it is used.
std::vector<const phonebook_entry*> directory_by_name(const std::vector<phonebook_entry>& entries) {
    std::vector<const phonebook_entry*> sorted;
    // By reference: the address of a copy would dangle after each turn of the loop.
    for (const phonebook_entry& e : entries) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(), [](const phonebook_entry* a, const phonebook_entry* b) {
        std::string x = lower_text(a->name), y = lower_text(b->name);
        if (x != y) return x < y;
        if (a->city != b->city) return a->city < b->city;
        return a->digits < b->digits;
    });
    return sorted;
}

namespace {

// Columns on the screen: UTF-8 continuation bytes take none.
size_t width_of(const std::string& text) {
    // A byte of the form 10xxxxxx continues a character. The two bytes of "é", c3 a9, count as one
    // because only c3 passes the test.
    size_t width = 0;
    for (unsigned char c : text)
        if ((c & 0xc0) != 0x80) width++;
    return width;
}

void pad_to(std::string& line, const std::string& text, size_t width) {
    line += text;
    size_t w = width_of(text);
    // Two spaces part the columns. Text wider than its column still gets two; without that test
    // the unsigned subtraction would wrap to a huge count. A width of 13 and "zulu" give 11
    // spaces.
    line.append(w + 2 > width + 2 ? 2 : width + 2 - w, ' ');
}

}  // namespace

std::string directory_table(const std::vector<const phonebook_entry*>& entries) {
    const char* heads[] = {"NAME", "CITY", "NUMBER", "HOST:PORT"};
    size_t widths[4];
    // Starting from the headings keeps a column at least as wide as its heading, also when there
    // are no entries.
    for (int i = 0; i < 4; i++) widths[i] = width_of(heads[i]);
    for (const phonebook_entry* e : entries) {
        const std::string* fields[] = {&e->name, &e->city, &e->digits, &e->target};
        for (int i = 0; i < 4; i++) widths[i] = std::max(widths[i], width_of(*fields[i]));
    }
    // A longer name is not cut; it pushes out the rest of its own line only, instead of widening
    // the column for all.
    widths[0] = std::min(widths[0], (size_t)40);
    std::string out;
    auto add = [&](const std::string* fields[5]) {
        std::string line;
        for (int i = 0; i < 4; i++) pad_to(line, *fields[i], widths[i]);
        // The last field is not padded, and the spaces left by an empty location are trimmed
        // below.
        line += *fields[4];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    };
    // The lambda takes pointers to strings, so the headings need strings that live through the
    // call.
    std::string head[5] = {heads[0], heads[1], heads[2], heads[3], "LOCATION"};
    const std::string* head_fields[5] = {&head[0], &head[1], &head[2], &head[3], &head[4]};
    add(head_fields);
    for (const phonebook_entry* e : entries) {
        const std::string* fields[5] = {&e->name, &e->city, &e->digits, &e->target, &e->location};
        add(fields);
    }
    return out;
}

std::string directory_json(const std::vector<const phonebook_entry*>& entries) {
    // The ordered type prints the keys as written here, not alphabetically, and starting from an
    // array makes an empty directory print as "[]" instead of "null".
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const phonebook_entry* e : entries) {
        list.push_back({{"name", e->name},
                        {"city", e->city},
                        {"number", e->digits},
                        {"host", e->host},
                        {"port", e->port},
                        {"kind", e->kind == phonebook_raw ? "raw" : "telnet"},
                        {"location", e->location}});
    }
    // Bytes that are not UTF-8 are replaced rather than refused.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
