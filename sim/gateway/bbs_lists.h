// The hobby's public lists of telnet BBSes, read as they are published:
// the Telnet BBS Guide's CSV export (RFC 4180 quoting), the dialing
// directory that BBS terminals share (an INI file of [Name] sections), and
// Synchronet's BBS list in JSON. Each gives the systems it lists, and for
// each entry it cannot use, its line and why.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum bbs_list_format { list_book, list_csv, list_ini, list_json };

// What FORMAT in --phonebook FORMAT:FILE names: "book", "csv", "ini",
// "json"; -1 for another word.
int bbs_list_format_named(const std::string& word);
const char* bbs_list_format_name(int format);
// Which format the text is in, by its content: JSON from "{" or "[" and
// an object; INI from a "[Name]" line; CSV from a first line with a comma
// that is not a book line; otherwise the phone book's own.
int bbs_list_format_of(const std::string& contents);

struct listed_system {
    std::string name;
    std::string host;
    uint16_t port;
    int raw;               // 1: a raw TCP service, 0: telnet
    std::string location;  // as the list writes it, or ""
    std::string city;      // the entry's own city code, or ""
    int line;              // where the entry begins in the file
};

struct list_reading {
    std::vector<listed_system> systems;
    std::vector<std::string> malformed;  // "line N: why", each entry skipped
    std::vector<std::string> left_out;   // "line N (NAME): ssh", reached only so
};

// Reads a list (not the book) into `reading`: 1, or 0 with why in `error`
// when the file as a whole cannot be read (JSON that does not parse, a CSV
// header without a host column).
int bbs_list_read(int format, const std::string& contents, list_reading& reading, std::string& error);
