// Reading the BBS lists: each format into the systems it lists.
#include "sim/gateway/bbs_lists.h"

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>

namespace {

// A format's number is its position here: bbs_list_format_named returns the index and
// bbs_list_format_name looks it up. The order therefore has to agree with the list_* constants
// that bbs_list_read switches on.
const char* const format_names[] = {"book", "csv", "ini", "json"};

// ASCII letters only, whatever the locale; bytes of a UTF-8 sequence pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

std::string lower_text(const std::string& text) {
    std::string out;
    for (char c : text) out.push_back(lower(c));
    return out;
}

// Takes a plain char of either sign. The standard isspace would need a cast first, since a
// negative char is outside its domain.
int is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& text) {
    // Both loops stop where the indexes meet, so a text of nothing but blanks gives an empty
    // string and to - 1 cannot wrap.
    size_t from = 0, to = text.size();
    while (from < to && is_space(text[from])) from++;
    while (to > from && is_space(text[to - 1])) to--;
    return text.substr(from, to - from);
}

// A name or a place for the directory: control bytes (a list may hold
// colour codes, a quoted field line breaks) become one blank, so that
// printing it moves no cursor.
std::string shown_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The cast matters where char is signed: without it, bytes from 0x80 up would compare
        // below 0x20 and UTF-8 names would turn into blanks. An ESC before "[1m" becomes a blank,
        // but the "[1m" itself stays as text.
        int control = (unsigned char)c < 0x20 || c == 0x7f || c == ' ';
        if (!control)
            out.push_back(c);
        else if (!out.empty() && out.back() != ' ')
            out.push_back(' ');
    }
    return trimmed(out);
}

// Letters and digits only, lower case: a CSV header's words compared.
std::string header_word(const std::string& text) {
    std::string out;
    // "Telnet Address" and "telnet-address" both become "telnetaddress", the form the table in
    // column_named is written in. Bytes outside ASCII are dropped too, so a byte order mark before
    // the first word does no harm to the match.
    for (char c : text) {
        c = lower(c);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    }
    return out;
}

// 1 to 65535 in decimal, blanks around it aside; 0 for anything else.
uint16_t port_of(const std::string& text) {
    std::string digits = trimmed(text);
    // Five characters at most keep the value under 100000, so the sum below cannot overflow a
    // long. Leading zeros count towards the five: "00023" is 23, "000023" is refused.
    if (digits.empty() || digits.size() > 5) return 0;
    long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535 ? (uint16_t)value : 0;
}

// A colon is accepted because IPv6 addresses come through here as well, without their brackets.
// This checks characters, length and the first character, not whether the address is well formed.
int host_is_usable(const std::string& host) {
    if (host.empty() || host.size() > 253 || host[0] == '-' || host[0] == '.') return 0;
    for (char c : host) {
        int letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter && c != '.' && c != '-' && c != '_' && c != ':') return 0;
    }
    return 1;
}

// An address as lists write it: HOST, HOST:PORT, [V6]:PORT, perhaps after
// SCHEME:// and before a "/". The scheme goes to `scheme` (lower case),
// the port to `port` when the address has one.
int split_address(const std::string& written, std::string& host, uint16_t& port, std::string& scheme,
                  std::string& why) {
    // Returns 0 with the reason in `why`. On success `port` keeps the caller's value when the
    // address names none, so callers put their default there first; `scheme` likewise stays as it
    // was without a "://".
    std::string text = trimmed(written);
    size_t scheme_end = text.find("://");
    if (scheme_end != std::string::npos) {
        scheme = lower_text(text.substr(0, scheme_end));
        text = text.substr(scheme_end + 3);
    }
    size_t slash = text.find('/');
    if (slash != std::string::npos) text = text.substr(0, slash);
    std::string port_text;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) {
            why = "address " + written + " has no closing ]";
            return 0;
        }
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                why = "address " + written + " is not [ADDRESS]:PORT";
                return 0;
            }
            port_text = text.substr(close + 2);
        }
    } else {
        size_t colon = text.find(':');
        // Exactly one colon separates host and port. With two or more, as in "2001:db8::1", the
        // whole text is taken for a bare IPv6 address, which can carry a port only in the
        // bracketed form.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            host = text.substr(0, colon);
            port_text = text.substr(colon + 1);
        } else {
            host = text;
        }
    }
    if (host.empty()) {
        why = "no host";
        return 0;
    }
    if (!host_is_usable(host)) {
        why = "host " + shown_text(host) + " is not a host name or address";
        return 0;
    }
    // An empty text after the colon, as in "bbs.example:", counts as no port given and leaves the
    // default in place.
    if (!port_text.empty()) {
        port = port_of(port_text);
        if (port == 0) {
            why = "port " + shown_text(port_text) + " is not 1 to 65535";
            return 0;
        }
    }
    return 1;
}

std::string line_note(int line, const std::string& why) { return "line " + std::to_string(line) + ": " + why; }

std::string left_out_note(int line, const std::string& name, const std::string& how) {
    return "line " + std::to_string(line) + " (" + name + "): " + how;
}

// How a system is reached, as a list names it: 1 telnet, 2 raw, 0 a way
// this network does not go (rlogin, ssh, a modem, ...).
int reach_of(const std::string& protocol) {
    std::string p = lower_text(trimmed(protocol));
    // No protocol at all counts as telnet, so a directory section without a connection type, or a
    // JSON service without a "protocol", is still listed.
    if (p.empty() || p == "telnet") return 1;
    if (p == "raw") return 2;
    return 0;
}

// The CSV export: RFC 4180 records. A record that is malformed is skipped
// and reading goes on at the next line.
struct csv_record {
    std::vector<std::string> fields;
    // The line the record begins on, which differs from where it ends when a quoted field holds
    // line breaks.
    int line;
    // Empty for a well-formed record. When it is set, `fields` may hold just the part read before
    // the error.
    std::string error;
};

// The outer loop makes one record per turn, the inner one reads it character by character.
// Malformed records are returned as well, with their error, so that read_csv can note them in file
// order.
std::vector<csv_record> csv_records(const std::string& text) {
    std::vector<csv_record> records;
    size_t at = 0;
    int line = 1;
    while (at < text.size()) {
        csv_record record;
        record.line = line;
        std::string field;
        // 0 outside quotes, 1 inside them, 2 after the closing quote. State 2 is what lets a
        // quoted field be told from a plain one once it has ended.
        int quoted = 0;
        size_t record_start = at;
        int record_line = line;
        for (;;) {
            // Tested inside the record so that a last line without a line break is kept, and "a,"
            // ends with an empty second field. A text that ends in a line break yields no extra
            // record, because the outer loop stops first.
            if (at == text.size()) {
                if (quoted == 1) record.error = "a quoted field is not closed";
                record.fields.push_back(field);
                break;
            }
            char c = text[at];
            if (quoted == 1) {
                at++;
                if (c == '"') {
                    // A doubled quote stands for one quote character: "a ""b""" between its outer
                    // quotes reads as a "b".
                    if (at < text.size() && text[at] == '"') {
                        field.push_back('"');
                        at++;
                    } else {
                        quoted = 2;  // closed: only a comma or the end of the record may follow
                    }
                } else {
                    // Breaks inside quotes belong to the field but still count, or the line
                    // numbers of later records would be too low.
                    if (c == '\n') line++;
                    field.push_back(c);
                }
                continue;
            }
            if (c == ',') {
                record.fields.push_back(field);
                field.clear();
                quoted = 0;
                at++;
                continue;
            }
            if (c == '\n' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
                at += c == '\r' ? 2 : 1;
                line++;
                record.fields.push_back(field);
                break;
            }
            if (quoted == 2) {
                record.error = "text after a quoted field";
            } else if (c == '"') {
                // A quote opens a field only as its very first character; even a blank before it
                // makes the record malformed.
                if (field.empty()) {
                    quoted = 1;
                    at++;
                    continue;
                }
                record.error = "a quote inside a field that is not quoted";
            }
            if (!record.error.empty()) {
                // Go on at the line after the one the record began on.
                size_t end = text.find('\n', record_start);
                at = end == std::string::npos ? text.size() : end + 1;
                line = record_line + 1;
                break;
            }
            field.push_back(c);
            at++;
        }
        // The unclosed quote is found only at the end of the text, where `at` has passed all later
        // records; going back to the second line recovers them. Errors found above leave `quoted`
        // at 0 or 2 and have moved `at` already.
        if (!record.error.empty() && quoted == 1) {
            size_t end = text.find('\n', record_start);
            at = end == std::string::npos ? text.size() : end + 1;
            line = record_line + 1;
        }
        records.push_back(record);
    }
    return records;
}

// The first seven stand in the export's own column order, which the defaults in read_csv rely on.
// column_kinds comes last and so is the number of kinds.
enum { c_name, c_sysop, c_host, c_port, c_web, c_location, c_modem, c_city, column_kinds };

// A header's word and the column it names; the export's own order is the
// default when the file has no header.
int column_named(const std::string& word) {
    // Words must be written as header_word leaves them, lower-case letters and digits without
    // blanks, or they can match nothing.
    static const struct {
        const char* word;
        int column;
    } words[] = {
        {"name", c_name},   {"bbsname", c_name},      {"bbs", c_name},     {"sysop", c_sysop},
        {"host", c_host},   {"hostname", c_host},     {"address", c_host}, {"telnetaddress", c_host},
        {"port", c_port},   {"telnetport", c_port},   {"web", c_web},      {"website", c_web},
        {"www", c_web},     {"location", c_location}, {"modem", c_modem},  {"modemnumber", c_modem},
        {"phone", c_modem}, {"citycode", c_city},
    };
    for (const auto& w : words)
        if (word == w.word) return w.column;
    return -1;
}

// Returns 0 only for a header that has a port column but no host column. A bad record goes to
// `malformed` and a system reached some other way to `left_out`; neither stops the reading.
int read_csv(const std::string& text, list_reading& reading, std::string& error) {
    std::vector<csv_record> records = csv_records(text);
    // Indexed by kind, each entry is the field's position in a record, -1 for a column the file
    // lacks. The headerless export has no city code.
    int columns[column_kinds] = {0, 1, 2, 3, 4, 5, 6, -1};
    size_t first = 0;
    // The first record that holds anything: a header when it names a host
    // or a port column.
    while (first < records.size() && records[first].error.empty() && records[first].fields.size() == 1 &&
           trimmed(records[first].fields[0]).empty())
        first++;
    if (first < records.size() && records[first].error.empty()) {
        int named[column_kinds];
        for (int& n : named) n = -1;
        for (size_t i = 0; i < records[first].fields.size(); i++) {
            int column = column_named(header_word(records[first].fields[i]));
            // When two header words name the same column, the leftmost one wins.
            if (column >= 0 && named[column] < 0) named[column] = (int)i;
        }
        // Words for the name column do not suffice: a first record "BBS,Ann,bbs.example,23"
        // matches "bbs", yet it is a system and must not be swallowed as a header.
        if (named[c_host] >= 0 || named[c_port] >= 0) {
            if (named[c_host] < 0) {
                error = "the header on line " + std::to_string(records[first].line) + " names no host column";
                return 0;
            }
            // Replaces every default, the -1 entries too. Otherwise a file headed "Name,Host"
            // would have its missing columns read from the export's positions.
            for (int k = 0; k < column_kinds; k++) columns[k] = named[k];
            first++;
        }
    }
    for (size_t r = first; r < records.size(); r++) {
        const csv_record& record = records[r];
        if (!record.error.empty()) {
            reading.malformed.push_back(line_note(record.line, record.error));
            continue;
        }
        // A missing column and a record too short to reach it both read as empty text, so short
        // records need no check of their own.
        auto field = [&](int kind) -> std::string {
            int at = columns[kind];
            return at >= 0 && at < (int)record.fields.size() ? record.fields[(size_t)at] : std::string();
        };
        // A line of bare commas, as spreadsheets leave behind, is passed over without a note.
        int blank = 1;
        for (const std::string& f : record.fields)
            if (!trimmed(f).empty()) blank = 0;
        if (blank) continue;
        listed_system system;
        system.line = record.line;
        system.raw = 0;
        // Later sources override earlier ones: 23, then a port in the address, then the port
        // column. "bbs.example:2323" with 2424 in the port column gives 2424.
        system.port = 23;
        std::string scheme, why;
        if (!split_address(field(c_host), system.host, system.port, scheme, why)) {
            reading.malformed.push_back(line_note(record.line, why));
            continue;
        }
        std::string port = trimmed(field(c_port));
        if (!port.empty()) {
            system.port = port_of(port);
            if (system.port == 0) {
                reading.malformed.push_back(line_note(record.line, "port " + shown_text(port) + " is not 1 to 65535"));
                continue;
            }
        }
        system.name = shown_text(field(c_name));
        // Relies on split_address having filled in the host, which is not empty once it has
        // succeeded.
        if (system.name.empty()) system.name = system.host;
        system.location = shown_text(field(c_location));
        system.city = trimmed(field(c_city));
        if (!scheme.empty() && reach_of(scheme) != 1) {
            reading.left_out.push_back(left_out_note(record.line, system.name, scheme));
            continue;
        }
        reading.systems.push_back(system);
    }
    return 1;
}

// The dialing directory: "[Name]" sections of "Key=Value" lines; ";"
// begins a comment line.
struct ini_section {
    std::string name;
    // 0 until a "[Name]" line is met; finish_section takes that to mean there is no section to
    // report.
    int line = 0;
    std::string address, port, type, location, comment, city;
    int bad_line = 0;  // the first line in it that is no Key=Value
};

// Turns a completed section into one system or one note, whichever test fails first. It runs when
// the next header comes or the text ends, because the keys may stand in any order and cannot be
// judged before that.
void finish_section(const ini_section& s, list_reading& reading) {
    if (s.line == 0) return;
    std::string name = shown_text(s.name);
    if (s.bad_line != 0) {
        reading.malformed.push_back(line_note(s.bad_line, "not a Key=Value line (in [" + name + "])"));
        return;
    }
    // Tested before the address, so that a modem entry with a phone number is left out by its type
    // and not reported as a bad host.
    int reach = reach_of(s.type);
    if (reach == 0) {
        reading.left_out.push_back(left_out_note(s.line, name, lower_text(trimmed(s.type))));
        return;
    }
    listed_system system;
    system.line = s.line;
    system.raw = reach == 2;
    // Telnet has a usual port, raw has none; 0 marks it as still unknown until the address or the
    // Port key supplies one.
    system.port = reach == 2 ? 0 : 23;
    std::string scheme, why;
    if (!split_address(s.address, system.host, system.port, scheme, why)) {
        reading.malformed.push_back(line_note(s.line, why + " (in [" + name + "])"));
        return;
    }
    if (!trimmed(s.port).empty()) {
        system.port = port_of(s.port);
        if (system.port == 0) {
            reading.malformed.push_back(
                line_note(s.line, "port " + shown_text(s.port) + " is not 1 to 65535 (in [" + name + "])"));
            return;
        }
    }
    // Only a raw system can get here with 0, since telnet began with 23 and a bad port has
    // returned already.
    if (system.port == 0) {
        reading.malformed.push_back(line_note(s.line, "a raw system needs a port (in [" + name + "])"));
        return;
    }
    system.name = name.empty() ? system.host : name;
    system.location = shown_text(!s.location.empty() ? s.location : s.comment);
    system.city = trimmed(s.city);
    reading.systems.push_back(system);
}

int read_ini(const std::string& text, list_reading& reading) {
    ini_section section;
    size_t at = 0;
    for (int line = 1; at < text.size(); line++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string content = trimmed(text.substr(at, end - at));
        // May end one past the size when the last line has no line break; the loop test then stops
        // before `at` is used.
        at = end + 1;
        if (content.empty() || content[0] == ';' || content[0] == '#') continue;
        if (content[0] == '[') {
            finish_section(section, reading);
            section = ini_section();
            section.line = line;
            if (content.back() != ']') {
                section.name = content.substr(1);
                section.bad_line = line;
            } else {
                // The length is at least 2 here: a lone "[" does not end in "]" and went to the
                // branch above, so the subtraction cannot wrap.
                section.name = content.substr(1, content.size() - 2);
            }
            continue;
        }
        // The first "=" divides the line, so a value may hold more of them: "Comment=a=b" gives
        // "a=b".
        size_t equals = content.find('=');
        if (equals == std::string::npos) {
            // Before the first header there is no section to carry the error, as finish_section
            // would drop it, so it is noted at once. Within a section the first bad line is kept
            // and the whole section is reported by it.
            if (section.line == 0)
                reading.malformed.push_back(line_note(line, "not a Key=Value line"));
            else if (section.bad_line == 0)
                section.bad_line = line;
            continue;
        }
        // Keys compare without regard to case. Unknown keys are ignored, and of a repeated key the
        // last value counts.
        std::string key = lower_text(trimmed(content.substr(0, equals)));
        std::string value = trimmed(content.substr(equals + 1));
        if (key == "address")
            section.address = value;
        else if (key == "port")
            section.port = value;
        else if (key == "connectiontype")
            section.type = value;
        else if (key == "location")
            section.location = value;
        else if (key == "comment")
            section.comment = value;
        else if (key == "citycode")
            section.city = value;
    }
    // No header follows the last section, so it has to be finished here or it would be lost.
    finish_section(section, reading);
    return 1;
}

// Synchronet's list: an array of systems, each with "name", "location"
// and "service", an array of {"protocol", "address", "port"}. The lines
// where the array's elements begin are found while it is parsed, through
// an iterator that tells how far the parser has read.
struct reading_iterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* at;
    // Points to a variable outside the iterator. The parser works on copies, and through this
    // pointer they all report to the same place.
    const char** read_to;
    reference operator*() const {
        *read_to = at;
        return *at;
    }
    reading_iterator& operator++() {
        ++at;
        return *this;
    }
    reading_iterator operator++(int) {
        reading_iterator before = *this;
        ++at;
        return before;
    }
    bool operator==(const reading_iterator& other) const { return at == other.at; }
    bool operator!=(const reading_iterator& other) const { return at != other.at; }
};

std::string json_string(const nlohmann::json& object, const char* key) {
    // A missing key, a null and a number all read as empty text; get<std::string>() on a value
    // that is no string would throw.
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Adds at most one system per element: the first service that can be reached and has a usable
// address and port. Failing that, it leaves one note.
void read_json_system(const nlohmann::json& bbs, int line, list_reading& reading) {
    if (!bbs.is_object()) {
        reading.malformed.push_back(line_note(line, "not an object"));
        return;
    }
    std::string name = shown_text(json_string(bbs, "name"));
    auto services = bbs.find("service");
    if (name.empty()) {
        reading.malformed.push_back(line_note(line, "no name"));
        return;
    }
    if (services == bbs.end() || !services->is_array()) {
        reading.malformed.push_back(line_note(line, "no service list (in " + name + ")"));
        return;
    }
    std::string other;  // the first way it is reached that the network does not go
    // Holds the latest fault among the services this network could have used. It survives the loop
    // to decide between the two kinds of note at the end.
    std::string why;
    for (const nlohmann::json& service : *services) {
        if (!service.is_object()) continue;
        std::string protocol = json_string(service, "protocol");
        std::string host, scheme;
        uint16_t port = 0;
        std::string address = json_string(service, "address");
        int reach = reach_of(protocol);
        if (reach == 0) {
            if (other.empty()) other = lower_text(trimmed(protocol));
            continue;
        }
        if (!split_address(address, host, port, scheme, why)) continue;
        if (!scheme.empty() && reach_of(scheme) == 0) continue;
        auto given = service.find("port");
        // A "port" key overrides a port in the address, and one that is unusable rules the service
        // out instead of falling back to the address.
        if (given != service.end()) {
            // The range is checked on the wide value before the cast, since 65559 cut to 16 bits
            // would pass as 23. Negative numbers, fractions and null go to the last branch and
            // become 0.
            if (given->is_number_unsigned() && given->get<uint64_t>() >= 1 && given->get<uint64_t>() <= 65535)
                port = (uint16_t)given->get<uint64_t>();
            else if (given->is_string())
                port = port_of(given->get<std::string>());
            else
                port = 0;
            if (port == 0) {
                why = "port " + shown_text(given->dump()) + " is not 1 to 65535";
                continue;
            }
        }
        // 0 now means that neither the address nor the service gave a port, so the telnet default
        // must not be applied any earlier.
        if (port == 0 && reach == 1) port = 23;
        if (port == 0) {
            why = "a raw service needs a port";
            continue;
        }
        listed_system system;
        system.name = name;
        system.host = host;
        system.port = port;
        system.raw = reach == 2;
        system.location = shown_text(json_string(bbs, "location"));
        system.city = trimmed(json_string(bbs, "citycode"));
        system.line = line;
        reading.systems.push_back(system);
        return;
    }
    // A fault in a usable kind of service outweighs the others: with an ssh service and a raw one
    // without a port, the element is malformed, not left out as "ssh".
    if (!why.empty())
        reading.malformed.push_back(line_note(line, why + " (in " + name + ")"));
    else
        reading.left_out.push_back(left_out_note(line, name, other.empty() ? "no telnet service" : other));
}

int read_json(const std::string& text, list_reading& reading, std::string& error) {
    // Must outlive the parse, because both iterators and their copies write through its address.
    const char* read_to = text.data();
    reading_iterator first{text.data(), &read_to};
    reading_iterator last{text.data() + text.size(), &read_to};
    std::vector<int> lines;  // where each element of the array begins
    int line = 1;
    const char* counted = text.data();
    // Counts the line breaks between the last stop and the parser's position. Each call goes on
    // from `counted`, so the text is gone through once however many elements there are.
    auto line_now = [&]() {
        for (; counted < read_to; counted++)
            if (*counted == '\n') line++;
        return line;
    };
    nlohmann::json list;
    try {
        // At depth 1 an event of these kinds marks an element of the outer array, so `lines` grows
        // in step with the elements. Scalars are included, or the indexes would slip after an
        // element that is not an object. Returning true keeps the value in the result.
        list = nlohmann::json::parse(first, last, [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            if (depth == 1 &&
                (event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start || event == nlohmann::json::parse_event_t::value))
                lines.push_back(line_now());
            return true;
        });
    } catch (const nlohmann::json::exception& e) {
        // Brings the count up to where the parser stopped; without it the message would name the
        // line of the last element begun.
        line_now();
        error = "not JSON (line " + std::to_string(line) + "): " + e.what();
        return 0;
    }
    if (!list.is_array()) {
        error = "not a list of systems (a JSON array)";
        return 0;
    }
    for (size_t i = 0; i < list.size(); i++) read_json_system(list[i], i < lines.size() ? lines[i] : 0, reading);
    return 1;
}

}  // namespace

int bbs_list_format_named(const std::string& word) {
    // Case is ignored but blanks are not trimmed, so " csv" names no format.
    std::string w = lower_text(word);
    for (int i = 0; i < 4; i++)
        if (w == format_names[i]) return i;
    return -1;
}

const char* bbs_list_format_name(int format) { return format >= 0 && format < 4 ? format_names[format] : "?"; }

int bbs_list_format_of(const std::string& contents) {
    size_t at = 0;
    while (at < contents.size() && is_space(contents[at])) at++;
    // An object is sent to the JSON reader although that accepts just an array, so the user hears
    // that it is no list of systems.
    if (at < contents.size() && contents[at] == '{') return list_json;
    if (at < contents.size() && contents[at] == '[') {
        size_t next = at + 1;
        while (next < contents.size() && is_space(contents[next])) next++;
        // Both JSON arrays and directory sections begin with "[". What follows decides: "[{" is
        // JSON, while "[Cave]" goes on to the line test below and is taken for a directory.
        if (next == contents.size() || contents[next] == '{' || contents[next] == ']' || contents[next] == '"')
            return list_json;
    }
    // The first line that is neither blank nor a comment decides the rest.
    for (size_t line_at = 0; line_at < contents.size();) {
        size_t end = contents.find('\n', line_at);
        if (end == std::string::npos) end = contents.size();
        std::string line = trimmed(contents.substr(line_at, end - line_at));
        line_at = end + 1;
        // "#" lines are passed over as they settle nothing, whereas a ";" comment is itself a sign
        // of the dialing directory.
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == ';' || line[0] == '[') return list_ini;
        size_t comma = line.find(',');
        if (comma == std::string::npos) return list_book;
        // A book line has its HOST:PORT as its third blank-parted field.
        size_t blank = line.find_first_of(" \t");
        return blank != std::string::npos && blank < comma && line.find(':') != std::string::npos &&
                       line.find(':') > blank
                   ? list_book
                   : list_csv;
    }
    return list_book;
}

// Returns 1 when the contents could be read as a whole, even if entries ended up in `malformed` or
// `left_out`; on 0, `error` says why. `reading` is emptied first, so results of an earlier call do
// not mix in.
int bbs_list_read(int format, const std::string& contents, list_reading& reading, std::string& error) {
    reading = list_reading();
    switch (format) {
        case list_csv: return read_csv(contents, reading, error);
        case list_ini: return read_ini(contents, reading);
        case list_json: return read_json(contents, reading, error);
    }
    // Reached by a format without a case above, the book format among them.
    error = "not a list";
    return 0;
}
