// The BBS lists read as the phone book: each format from a sample as the
// lists publish them, the numbers their systems get, and the merge with
// the book's own lines.
#include "sim/gateway/directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/gateway/phonebook.h"
#include "tests/run_program.h"
#include "tests/shown.h"

namespace {

// Writes sample lists and books into a temporary directory, reads them back and compares the
// entries, warnings, notes and errors with the expected text. The fixture's `read` expects
// success, so the tests of refused files call directory_read themselves. Expected numbers are not
// spelled out, since they come from a hash: number_of takes them from one reading, and the tests
// compare them with another or build a clash from them. One test also loads the gateway's own
// phone book, which outlives the fixture and is therefore cleared after each test.
struct directory : testing::Test {
    // googletest builds a new fixture for each test, so no test sees another's files.
    std::string dir = make_temp_dir();
    void TearDown() override {
        phonebook_clear();
        remove_tree(dir);
    }
    // Returns the full path, which is what directory_read puts in front of its messages and in
    // each entry's `file`.
    std::string file(const std::string& name, const std::string& contents) {
        write_file(dir + "/" + name, contents);
        return dir + "/" + name;
    }
    // EXPECT rather than ASSERT, because googletest's ASSERT macros can only return from a void
    // function. After a failure the test goes on with whatever the reading holds.
    directory_reading read(const std::vector<std::string>& files, const std::string& city = default_list_city) {
        directory_reading reading;
        std::string error;
        EXPECT_EQ(directory_read(files, city, reading, error), 1) << error;
        return reading;
    }
};

// Each entry as "NAME|CITY|HOST:PORT|kind|LOCATION", by name.
std::vector<std::string> listed(const directory_reading& reading) {
    // The number is left out, as it cannot be read off the sample; sorting by name makes the lines
    // independent of the order in the file.
    std::vector<std::string> lines;
    for (const phonebook_entry* e : directory_by_name(reading.entries))
        lines.push_back(e->name + "|" + e->city + "|" + e->target + "|" +
                        (e->kind == phonebook_raw ? "raw" : "telnet") + "|" + e->location);
    return lines;
}

// The match is exact, letter case included, because the target keeps the host as the list wrote
// it. A missing target gives "", and two of those would compare equal, so the number test checks
// the count of entries first.
std::string number_of(const directory_reading& reading, const std::string& target) {
    for (const phonebook_entry& e : reading.entries)
        if (e.target == target) return e.digits;
    return "";
}

const char tbg_csv[] =
    "\"BBS Name\",\"Sysop\",\"Telnet Address\",\"Port\",\"Web Site\",\"Location\",\"Modem\"\r\n"
    "\"Alpha, the \"\"First\"\" BBS\",Ada,alpha.example.org,,http://alpha.example.org,\"Austin, TX\",\r\n"
    "Beta BBS,Bob,beta.example.org,2323,,Berlin,555-1234\r\n"
    "\r\n"
    "Broken \"BBS,Carl,broken.example.org,23,,,\r\n"
    "Gamma BBS,Gus,gamma.example.org,99999,,,\r\n"
    "Alpha Again,Ada,ALPHA.example.org,23,,,\r\n"
    "\"Two\r\nLines BBS\",Mo,two.example.org,23,,Moon,\r\n"
    "No Host BBS,Nobody,,23,,,\r\n";

// The first line is a comment, so telling the format has to look past it. Raw Feed has its keys in
// lower case, spaces around "=" and its port inside the address. Delta Again gives neither type
// nor port and so falls on telnet port 23, the system of Delta BBS.
const char syncterm_ini[] =
    "; SyncTERM's dialing directory\n"
    "[Delta BBS]\n"
    "ConnectionType=Telnet\n"
    "Address=delta.example.org\n"
    "Port=23\n"
    "Comment=Denver, CO\n"
    "\n"
    "[Secure Only]\n"
    "ConnectionType=SSH\n"
    "Address=ssh.example.org\n"
    "Port=22\n"
    "\n"
    "[Raw Feed]\n"
    "connectiontype = Raw\n"
    "address = raw.example.org:6400\n"
    "\n"
    "[Garbled]\n"
    "Address delta2.example.org\n"
    "\n"
    "[Delta Again]\n"
    "Address=DELTA.example.org\n";

const char sbbslist_json[] =
    "[\n"
    "  {\"name\": \"Epsilon BBS\", \"location\": \"Eugene, OR\",\n"
    "   \"service\": [{\"protocol\": \"telnet\", \"address\": \"epsilon.example.org\", \"port\": 23}]},\n"
    "  {\"name\": \"SSH Only\", \"service\": [{\"protocol\": \"ssh\", \"address\": \"s.example.org\", \"port\": "
    "22}]},\n"
    "  {\"name\": \"Bad Port\", \"service\": [{\"protocol\": \"telnet\", \"address\": \"bp.example.org\", \"port\": "
    "0}]},\n"
    "  {\"name\": \"Both Ways\", \"service\": [{\"protocol\": \"rlogin\", \"address\": \"both.example.org\", \"port\": "
    "513},\n"
    "                                    {\"protocol\": \"Telnet\", \"address\": \"both.example.org\", \"port\": "
    "2323}]},\n"
    "  {\"name\": \"Epsilon Mirror\", \"service\": [{\"protocol\": \"telnet\", \"address\": "
    "\"telnet://EPSILON.example.org\"}]},\n"
    "  \"junk\"\n"
    "]\n";

// Each format from a sample with quoting, blanks, a broken entry, one
// listed twice and one reached by ssh only: what is kept, and the one
// warning and the notes that say what was not, with their lines.
TEST_F(directory, EachListGivesItsSystemsAndSaysWhatItLeftOutByLine) {
    // Entries stand in the order `listed` gives, by name and not by place in the file. Warnings
    // and notes are written without their path, as the temporary directory is known only at run
    // time. The headerless CSV shows that columns are then taken by position, and that a row may
    // stop after its port, as Eta BBS does.
    struct {
        const char* name;
        const char* contents;
        std::vector<std::string> entries;
        std::vector<std::string> warnings;  // after "PATH: "
        std::vector<std::string> notes;
    } cases[] = {
        {"tbg.csv",
         tbg_csv,
         {"Alpha, the \"First\" BBS|TELNET|alpha.example.org:23|telnet|Austin, TX",
          "Beta BBS|TELNET|beta.example.org:2323|telnet|Berlin", "Two Lines BBS|TELNET|two.example.org:23|telnet|Moon"},
         {"3 entries skipped, not readable: line 5: a quote inside a field that is not quoted; line 6: port 99999 is "
          "not 1 to 65535; line 10: no host"},
         {"1 entry left out, the same system as an entry before: line 7 (Alpha Again)"}},
        {"headerless.csv",
         "Zeta BBS,Zed,zeta.example.org,,,Zurich,\nEta BBS,Eve,eta.example.org,8023\n",
         {"Eta BBS|TELNET|eta.example.org:8023|telnet|", "Zeta BBS|TELNET|zeta.example.org:23|telnet|Zurich"},
         {},
         {}},
        {"syncterm.lst",
         syncterm_ini,
         {"Delta BBS|TELNET|delta.example.org:23|telnet|Denver, CO", "Raw Feed|TELNET|raw.example.org:6400|raw|"},
         {"1 entry skipped, not readable: line 18: not a Key=Value line (in [Garbled])"},
         {"1 entry left out, reached only by a way other than telnet or raw: line 8 (Secure Only): ssh",
          "1 entry left out, the same system as an entry before: line 20 (Delta Again)"}},
        {"sbbslist.json",
         sbbslist_json,
         {"Both Ways|TELNET|both.example.org:2323|telnet|",
          "Epsilon BBS|TELNET|epsilon.example.org:23|telnet|Eugene, OR"},
         {"2 entries skipped, not readable: line 5: port 0 is not 1 to 65535 (in Bad Port); line 9: not an object"},
         {"1 entry left out, reached only by a way other than telnet or raw: line 4 (SSH Only): ssh",
          "1 entry left out, the same system as an entry before: line 8 (Epsilon Mirror)"}},
    };
    for (const auto& c : cases) {
        std::string path = file(c.name, c.contents);
        // No format is named here, so each case also rests on the content being recognised.
        directory_reading reading = read({path});
        EXPECT_EQ(listed(reading), c.entries) << c.name;
        std::vector<std::string> warnings, notes;
        for (const std::string& w : c.warnings) warnings.push_back(path + ": " + w);
        for (const std::string& n : c.notes) notes.push_back(path + ": " + n);
        EXPECT_EQ(reading.warnings, warnings) << c.name;
        // Compared as whole vectors, so an extra note fails the test as well as a missing one.
        EXPECT_EQ(reading.notes, notes) << c.name;
        for (const phonebook_entry& e : reading.entries) {
            // Together with the first digit's range below, this holds the numbers to 2000000 to
            // 9999999.
            EXPECT_EQ(e.digits.size(), 7u) << e.name;
            EXPECT_TRUE(e.digits[0] >= '2' && e.digits[0] <= '9') << e.digits;
            EXPECT_EQ(e.file, path);
        }
    }
}

// The format is told by the content whatever the file's name, or named
// before it; a book named as one is read as the book, strictly.
TEST_F(directory, TheFormatIsToldByContentOrNamed) {
    // All four files end in .txt, so the name gives no hint of the format.
    std::string list = file("list.txt", sbbslist_json);
    std::string book = file("book.txt", "GAATL 555-0123 127.0.0.1:2323\n");
    std::string ini = file("ini.txt", syncterm_ini);
    std::string csv = file("csv.txt", tbg_csv);
    EXPECT_EQ(read({list}).entries.size(), 2u);
    // The prefix must be taken off before the file is opened, and the result must equal that of
    // the unnamed reading above.
    EXPECT_EQ(read({"json:" + list}).entries.size(), 2u);
    EXPECT_EQ(read({ini}).entries.size(), 2u);
    EXPECT_EQ(read({csv}).entries.size(), 3u);
    directory_reading the_book = read({"book:" + book});
    ASSERT_EQ(the_book.entries.size(), 1u);
    EXPECT_EQ(the_book.entries[0].name, "127.0.0.1:2323") << "a book line is named by its address";
    // The book wrote 555-0123; the hyphen is not kept in the digits.
    EXPECT_EQ(the_book.entries[0].digits, "5550123");

    directory_reading reading;
    std::string error;
    // Naming the format turns off the look at the content. The JSON list is then read as book
    // lines and stopped at its first line, "[", where a list would only have skipped a bad entry.
    EXPECT_EQ(directory_read({"book:" + list}, default_list_city, reading, error), 0);
    EXPECT_EQ(error, list + ":1: no number and no HOST:PORT");
}

// A list that cannot be read as a whole is refused, as a bad book is.
TEST_F(directory, AFileThatIsNoListIsRefusedWhole) {
    // Three ways to fail as a whole: text that does not parse, JSON that parses but is an object
    // and not an array, and a CSV header without a host column.
    struct {
        const char* contents;
        const char* error;  // after "PATH: "
    } cases[] = {
        {"[\n  {\"name\": \"A\",\n   \"service\": [}\n]\n", "not JSON (line 3): "},
        {"{\"name\": \"A\", \"service\": []}\n", "not a list of systems (a JSON array)"},
        {"Name,Sysop,Port\nA,B,23\n", "the header on line 1 names no host column"},
    };
    for (const auto& c : cases) {
        std::string path = file("list", c.contents);
        directory_reading reading;
        std::string error;
        EXPECT_EQ(directory_read({path}, default_list_city, reading, error), 0) << c.contents;
        // Only the beginning is compared, the path, ": " and the expected text, because the JSON
        // error goes on with further detail after the line number. An error shorter than that is
        // compared whole, and so fails without reading past its end.
        EXPECT_EQ(error.substr(0, path.size() + 2 + std::strlen(c.error)), path + ": " + c.error) << error;
    }
}

// A system's number comes from its address: the same in another order,
// another format and with its host in another case; a number the book
// holds is the book's, and the system takes the next free one.
TEST_F(directory, NumbersStayAcrossOrderFormatAndCase) {
    std::string csv = file("a.csv",
                           "Name,Host,Port\n"
                           "One,one.example.org,23\n"
                           "Two,two.example.org,2323\n"
                           "Three,three.example.org,23\n");
    // The systems of a.csv in another order and under other names, with the port once absent, once
    // a string and once inside the address. None of this may change a number, which hangs on host
    // and port alone.
    std::string json = file("b.json",
                            "[{\"name\": \"3\", \"service\": [{\"protocol\": \"telnet\", \"address\": "
                            "\"THREE.example.org\"}]},\n"
                            " {\"name\": \"1\", \"service\": [{\"protocol\": \"telnet\", \"address\": "
                            "\"one.example.org\", \"port\": \"23\"}]},\n"
                            " {\"name\": \"2\", \"service\": [{\"protocol\": \"telnet\", \"address\": "
                            "\"two.example.org:2323\"}]}]\n");
    directory_reading first = read({csv});
    directory_reading second = read({json});
    // ASSERT, because the comparisons below would mean nothing if systems were missing.
    ASSERT_EQ(first.entries.size(), 3u);
    ASSERT_EQ(second.entries.size(), 3u);
    std::vector<std::string> numbers;
    for (const char* target : {"one.example.org:23", "two.example.org:2323"}) {
        EXPECT_EQ(number_of(first, target), number_of(second, target)) << target;
        numbers.push_back(number_of(first, target));
    }
    // Kept out of the loop because its target differs between the files: the host stays in
    // capitals in the target, while the number is hashed from the lower-case key.
    EXPECT_EQ(number_of(first, "three.example.org:23"), number_of(second, "THREE.example.org:23"));
    EXPECT_NE(numbers[0], numbers[1]);

    // The book's line on One's number: One moves to the next, whichever
    // file comes first; in another city there is no clash.
    std::string one = number_of(first, "one.example.org:23");
    // The same step directory_read takes from a slot that is taken, with its wrap: for 9999999 it
    // is (7999999 + 1) % 8000000 + 2000000, which is 2000000.
    long next = (std::stol(one) - 2000000 + 1) % 8000000 + 2000000;
    // The book gives One's number to a different address, so the number clashes but the system
    // does not; with One's own address, One would be left out instead of moved.
    std::string book = file("book", "TELNET " + one + " 127.0.0.1:2323\n");
    // With the list first, One may not be numbered before the book has been read.
    for (const std::vector<std::string>& files : {std::vector<std::string>{book, csv}, {csv, book}}) {
        directory_reading merged = read(files);
        EXPECT_EQ(number_of(merged, "127.0.0.1:2323"), one);
        EXPECT_EQ(number_of(merged, "one.example.org:23"), std::to_string(next));
        EXPECT_EQ(number_of(merged, "two.example.org:2323"), numbers[1]) << "the others keep theirs";
    }
    // The systems of the list now go to GAATL while the book's line stays in TELNET. Numbers are
    // taken city by city, so One gets its first choice again.
    directory_reading elsewhere = read({book, csv}, "GAATL");
    EXPECT_EQ(number_of(elsewhere, "one.example.org:23"), one);
    // The last entry is from the list, since the lists' systems are added after all the books'
    // lines.
    EXPECT_EQ(elsewhere.entries.back().city, "GAATL");
}

// Several files merge: a system the book reaches or a list before holds
// is kept once, as the first had it; an entry's own city code stands.
TEST_F(directory, SeveralFilesMergeAndASystemStandsOnce) {
    std::string book = file("book", "GAATL 5550123 alpha.example.org:23\n");
    std::string ini = file("list.ini",
                           "[Beta]\nAddress=beta.example.org\nCityCode=nynyc\n"
                           "[Alpha Elsewhere]\nAddress=Alpha.Example.org\n");
    // Beta Copy has a location and Beta has none. The first entry stands as it was, so "Here" is
    // not carried over.
    std::string csv =
        file("list.csv", "Name,Host,Location\nBeta Copy,BETA.example.org,Here\nGamma,gamma.example.org,\n");
    // The book comes second on purpose: it still takes alpha.example.org from the list read before
    // it, while between the two lists the earlier one keeps Beta.
    directory_reading reading = read({ini, book, csv});
    // The book's line has its address for a name. It sorts before Beta because letter case is set
    // aside; in plain byte order a capital B would come before a small a.
    EXPECT_EQ(listed(reading), (std::vector<std::string>{"alpha.example.org:23|GAATL|alpha.example.org:23|telnet|",
                                                         "Beta|NYNYC|beta.example.org:23|telnet|",
                                                         "Gamma|TELNET|gamma.example.org:23|telnet|"}));
    // The notes follow the order of the files, although the one for the INI list is found only
    // after every file has been read.
    EXPECT_EQ(reading.notes,
              (std::vector<std::string>{
                  ini + ": 1 entry left out, the same system as an entry before: line 4 (Alpha Elsewhere)",
                  csv + ": 1 entry left out, the same system as an entry before: line 2 (Beta Copy)"}));
    EXPECT_EQ(number_of(reading, "alpha.example.org:23"), "5550123");

    // The gateway's book is the same merge: its numbers dial the systems.
    std::string error;
    // Loads the same files in the same order, so the notes and numbers of the two can be compared
    // directly.
    ASSERT_EQ(phonebook_load_files({ini, book, csv}, default_list_city, 0, error), 1) << error;
    EXPECT_EQ(phonebook_notes(), reading.notes);
    // The city is given in small letters while the entry has TELNET, so the lookup must set letter
    // case aside.
    const phonebook_entry* gamma = phonebook_find("telnet", number_of(reading, "gamma.example.org:23").c_str());
    // ASSERT, since the next line follows the pointer.
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(gamma->target, "gamma.example.org:23");
    EXPECT_EQ(phonebook_knows_city("nynyc"), 1);
}

// The directory as printed: columns by name, and JSON for scripts.
TEST_F(directory, TheTableAndTheJsonHoldEveryField) {
    // The file has zulu first, so the expected order comes from the sort. Alpha Station brings an
    // IPv6 address in brackets with a port, the form in which target and host differ.
    std::string ini = file("list.ini",
                           "[zulu]\nAddress=z.example.org\nPort=2323\nComment=Zagreb\n"
                           "[Alpha Station]\nAddress=[::1]:6400\nConnectionType=raw\n");
    directory_reading reading = read({ini});
    std::vector<const phonebook_entry*> sorted = directory_by_name(reading.entries);
    // The numbers are fetched by target and set into the expected text, so this test checks the
    // layout and leaves their values to the others.
    std::string a = number_of(reading, "[::1]:6400"), z = number_of(reading, "z.example.org:2323");
    // The name column is 13 wide after "Alpha Station", and NUMBER is widened to 7 by the digits.
    // Alpha Station has no location, so its line must end at the port without trailing spaces.
    EXPECT_EQ(directory_table(sorted),
              "NAME           CITY    NUMBER   HOST:PORT           LOCATION\n"
              "Alpha Station  TELNET  " +
                  a +
                  "  [::1]:6400\n"
                  "zulu           TELNET  " +
                  z + "  z.example.org:2323  Zagreb\n");
    // Here the host is "::1" without the brackets of the table, and the port is a number and not a
    // string. An empty location is still written, so each object has the same keys.
    EXPECT_EQ(directory_json(sorted),
              "[\n  {\n    \"name\": \"Alpha Station\",\n    \"city\": \"TELNET\",\n"
              "    \"number\": \"" +
                  a +
                  "\",\n    \"host\": \"::1\",\n    \"port\": 6400,\n    \"kind\": \"raw\",\n"
                  "    \"location\": \"\"\n  },\n  {\n    \"name\": \"zulu\",\n"
                  "    \"city\": \"TELNET\",\n    \"number\": \"" +
                  z +
                  "\",\n    \"host\": \"z.example.org\",\n    \"port\": 2323,\n"
                  "    \"kind\": \"telnet\",\n    \"location\": \"Zagreb\"\n  }\n]\n");
}

}  // namespace
