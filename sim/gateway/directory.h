// The directory: the phone book's files merged, the book's own lines and
// the BBS lists (sim/gateway/bbs_lists.h), every system with a city and a
// number. A list's system gets its number from its address, the same in
// every copy and every order of the list; the gateway and hopline-term
// read the same files and so agree on every number.
#pragma once
#include <string>
#include <vector>

#include "sim/gateway/phonebook.h"

// The city of a list's systems when neither the list nor --list-city
// names one.
extern const char default_list_city[];

struct directory_reading {
    std::vector<phonebook_entry> entries;  // the books' lines as read, then the lists' systems
    std::vector<std::string> warnings;     // "FILE: ..." entries skipped as malformed
    std::vector<std::string> notes;        // "FILE: ..." entries left out: ssh or rlogin, listed before
};

// Reads the files, each FILE or FORMAT:FILE (book, csv, ini, json; else
// told by its content), a name not looked up: 1, or 0 with "FILE:LINE:
// what is wrong" or why a file cannot be read in `error`. A book's bad
// line stops it; a list's bad entry is skipped, one warning a file.
int directory_read(const std::vector<std::string>& files, const std::string& list_city, directory_reading& reading,
                   std::string& error);

// The entries sorted by name, letter case aside, then by city and number.
std::vector<const phonebook_entry*> directory_by_name(const std::vector<phonebook_entry>& entries);
// The directory as hopline-sim --directory prints it: a header and a line
// each, NAME CITY NUMBER HOST:PORT LOCATION in columns.
std::string directory_table(const std::vector<const phonebook_entry*>& entries);
// The same as a JSON array of {name, city, number, host, port, kind,
// location}.
std::string directory_json(const std::vector<const phonebook_entry*>& entries);
