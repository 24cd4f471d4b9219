// The outdial modems' phone book: which real system a number in a city
// reaches. One entry a line, "CITY NUMBER HOST:PORT [telnet|raw]"; "#"
// begins a comment; "*" as the city matches every city. Numbers compare by
// their digits alone, so "555-0123" in the book answers a dial of 5550123.
// A number stands once in a city. Host names are looked up when the book
// is read; one not found then is looked up again when dialled.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

enum phonebook_kind { phonebook_telnet, phonebook_raw };

struct phonebook_entry {
    std::string city;    // upper case, or "*"
    std::string digits;  // the number's digits
    std::string target;  // HOST:PORT as the book writes it, for the log
    std::string host;
    uint16_t port;
    sockaddr_storage address;
    socklen_t address_length;  // 0: the host is yet to be looked up
    int kind;                  // a phonebook_kind
    int line;                  // where it stands in the book
    std::string file;          // the file it came from
    std::string name;          // a list's name for it; a book line's is its HOST:PORT
    std::string location;      // where a list says it is, or ""
};

// One line of the book: 1 and the entry when it holds one, 0 for a blank
// or comment line, -1 with what is wrong in `error`. A numeric address is
// taken here; a name is not looked up.
int phonebook_parse_line(const std::string& text, phonebook_entry& entry, std::string& error);
// A city as the book writes it: 1, or 0 with why in `error`.
int phonebook_city_is_valid(const std::string& city, std::string& error);
// Reads the whole book in place of the one before, its names looked up
// (within lookup_limit_ms in all): 1, or 0 with "FILE:LINE: what is wrong"
// (or why the file cannot be read) in `error`, the book before kept.
int phonebook_load(const char* path, std::string& error);
// The same, its names left to be looked up when dialled: for a world that
// must not wait.
int phonebook_read(const char* path, std::string& error);
// The book from several files, books and BBS lists (sim/gateway/directory.h),
// the lists' systems in `list_city` unless an entry names its own; names
// looked up now or not, as above.
int phonebook_load_files(const std::vector<std::string>& files, const std::string& list_city, int names_now,
                         std::string& error);
// What the last load found that does not stop the book: no entries, names
// not found, a list's entries skipped ("FILE:LINE: ...", "FILE: ...").
const std::vector<std::string>& phonebook_warnings();
// What the last load left out on purpose: a list's systems reached by ssh
// or rlogin only, a system listed twice.
const std::vector<std::string>& phonebook_notes();
// The book in use, in the order it was read.
const std::vector<phonebook_entry>& phonebook_entries();
void phonebook_clear();

// Whether a book is in use: without one the outdial reaches the simulated BBS.
int phonebook_in_use();
// The cities the network takes in a connect command, letter case aside.
int phonebook_knows_city(const char* city);
// The first entry for this city whose number has the dialled digits, or
// nullptr: such a number never becomes an address.
const phonebook_entry* phonebook_find(const char* city, const char* dialled);
