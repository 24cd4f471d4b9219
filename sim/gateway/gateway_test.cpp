// The gateway's pieces that need no socket: the phone book, the
// subscribers file, Telnet toward a BBS, and the world's outdial dialing
// through the book on the virtual clock.
#include "sim/gateway/gateway.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "line/telnet.h"
#include "sim/gateway/phonebook.h"
#include "sim/gateway/signon_guard.h"
#include "sim/gateway/subscribers.h"
#include "sim/gateway/telnet_peer.h"
#include "sim/world/sim.h"
#include "sim/world/world_fixture.h"
#include "tests/run_program.h"
#include "tests/shown.h"

namespace {

// Drives each piece through its public calls, mostly by looping over a table of cases. The phone
// book and subscribers tests write a temporary file, load it and query state that outlives the
// test object, so their TearDown clears it. The Telnet tests feed bytes to a telnet_peer and
// compare what it passes on with what it answers. The outdial tests keep one order: reach the
// outdial, dial and take up the request, report a result, and then exchange bytes with the far
// system. The fixture's t is in milliseconds, while sim_outdial_result and the sim_remote calls
// take microseconds, hence the many t * 1000LL.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    // Appended one by one, so a 0 becomes a byte of the string like the rest, where a string
    // literal taken as a C string would end.
    for (int b : list) out.push_back((char)b);
    return out;
}

// The phone book.

TEST(PhoneBookLine, TakesCityNumberTargetAndKind) {
    // The target is expected just as written while the other fields are normalised: "gaatl"
    // becomes GAATL, "(555)01.23" becomes 5550123, and localhost:00001 keeps its zeros although
    // its port is 1.
    struct {
        const char* text;
        const char* city;
        const char* digits;
        const char* target;
        int kind;
        uint16_t port;
    } cases[] = {
        {"GAATL 5550123 127.0.0.1:2323", "GAATL", "5550123", "127.0.0.1:2323", phonebook_telnet, 2323},
        {"  gaatl\t555-0123  bbs.example.org:23 raw  # the raw one", "GAATL", "5550123", "bbs.example.org:23",
         phonebook_raw, 23},
        {"* (555)01.23 [::1]:2323 telnet", "*", "5550123", "[::1]:2323", phonebook_telnet, 2323},
        {"NYNYC 1,555,0123 localhost:65535\r", "NYNYC", "15550123", "localhost:65535", phonebook_telnet, 65535},
        {"NYNYC 5550123 localhost:00001", "NYNYC", "5550123", "localhost:00001", phonebook_telnet, 1},
    };
    for (auto& c : cases) {
        phonebook_entry entry;
        std::string error;
        // The parser has three results: 1 for an entry, 0 for a line with nothing on it, and -1
        // with the reason in `error`.
        EXPECT_EQ(phonebook_parse_line(c.text, entry, error), 1) << c.text << ": " << error;
        EXPECT_EQ(entry.city, c.city) << c.text;
        EXPECT_EQ(entry.digits, c.digits) << c.text;
        EXPECT_EQ(entry.target, c.target) << c.text;
        EXPECT_EQ(entry.kind, c.kind) << c.text;
        EXPECT_EQ(entry.port, c.port) << c.text;
    }
    // A comment yields 0 even when a valid entry follows the #, so text commented out in a book is
    // not parsed.
    for (const char* empty : {"", "   \t", "# GAATL 5550123 127.0.0.1:23", "  # note"}) {
        phonebook_entry entry;
        std::string error;
        EXPECT_EQ(phonebook_parse_line(empty, entry, error), 0) << empty;
    }
}

TEST(PhoneBookLine, SaysWhatIsWrong) {
    // The whole message is compared, so a change of wording in the parser has to be made here too.
    // Columns count from 1: in the line with \v, the city, number, address and five port digits
    // with their separators fill columns 1 to 29, which puts the control byte at 30.
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"GAATL", "no number and no HOST:PORT"},
        {"GAATL 5550123", "no HOST:PORT"},
        {"GAATL 5550123 127.0.0.1", "127.0.0.1 is not HOST:PORT"},
        {"GAATL 5550123 127.0.0.1:0", "127.0.0.1:0 has no port from 1 to 65535"},
        {"GAATL 5550123 127.0.0.1:65536", "127.0.0.1:65536 has no port from 1 to 65535"},
        {"GAATL 5550123 127.0.0.1:23x", "127.0.0.1:23x has no port from 1 to 65535"},
        // Digits enough to wrap a count around to 2323, after a control
        // byte or past 65535: never a port (the control byte alone refuses
        // the line).
        {"GAATL 5550123 127.0.0.1:24998\v07766279631452244243", "a control byte (0x0b) at column 30"},
        {"GAATL 5550123 127.0.0.1:65536007766279631452244243",
         "127.0.0.1:65536007766279631452244243 has no port from 1 to 65535"},
        {"GAATL 5550123 127.0.0.1:99999999999999999999999999",
         "127.0.0.1:99999999999999999999999999 has no port from 1 to 65535"},
        {"GAATL 5550123 127.0.0.1:+23", "127.0.0.1:+23 has no port from 1 to 65535"},
        {"GAATL 5550123 127.0.0.1:", "127.0.0.1: has no port from 1 to 65535"},
        {"GAATL 5550123 :23", ":23 has no host"},
        {"GAATL 5550123 ::1:23", "::1:23 is not HOST:PORT"},
        {"GAATL 5550123 [::1]23", "[::1]23 is not [ADDRESS]:PORT"},
        {"GAATL 5550123 127.0.0.1:23 ssh", "unknown kind ssh (telnet or raw)"},
        {"GAATL 5550123 127.0.0.1:23 raw extra", "unexpected extra after the kind"},
        {"GA-ATL 5550123 127.0.0.1:23", "city GA-ATL may hold letters and digits only (or be *)"},
        {"ABCDEFGHIJKLMNOP 5550123 127.0.0.1:23", "city ABCDEFGHIJKLMNOP is longer than 15 letters"},
        {"GAATL 555x0123 127.0.0.1:23", "number 555x0123 may hold digits, - , ( ) and . only"},
        {"GAATL --- 127.0.0.1:23", "number --- has no digits"},
    };
    for (auto& c : cases) {
        // A fresh entry and error for each case, so that a message left by the case before cannot
        // pass for this one's.
        phonebook_entry entry;
        std::string error;
        EXPECT_EQ(phonebook_parse_line(c.text, entry, error), -1) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

struct phone_book : testing::Test {
    // Members are initialised in the order they are declared, so dir has to stay above path, which
    // is built from it.
    std::string dir = make_temp_dir();
    std::string path = dir + "/book";
    // The loaded book is shared by the whole process. Left in place, it would still be in use in
    // the next test, where checks such as phonebook_in_use() being 0 after a refused load would
    // fail.
    void TearDown() override {
        phonebook_clear();
        remove_tree(dir);
    }
    // Each call overwrites the same file, so messages keep the same path in front. The result is 1
    // for a book taken into use and 0 for one refused; warnings are asked for separately.
    int load(const std::string& contents, std::string& error) {
        write_file(path, contents);
        return phonebook_load(path.c_str(), error);
    }
};

TEST_F(phone_book, ABadLineStopsTheLoadWithFileAndLineNumber) {
    std::string error;
    ASSERT_EQ(load("# first\nGAATL 5550123 127.0.0.1:2323\nGAATL 5550124 127.0.0.1\n", error), 0);
    EXPECT_EQ(error, path + ":3: 127.0.0.1 is not HOST:PORT");
    EXPECT_EQ(phonebook_in_use(), 0) << "nothing of a bad book is used";
    EXPECT_EQ(phonebook_find("GAATL", "5550123"), nullptr);

    // A file that cannot be opened is reported with the system's reason and without a line number.
    EXPECT_EQ(phonebook_load((dir + "/none").c_str(), error), 0);
    EXPECT_EQ(error, "cannot read the phone book " + dir + "/none: No such file or directory");
}

// A NUL would end the host where the name look-up reads it; any control
// byte refuses its line, a comment's too. A tab and a CR part fields.
TEST_F(phone_book, ALineHoldingAControlByteIsRefused) {
    // The first line is built with its length, 38, because a plain literal would stop at the NUL:
    // 28 characters of entry, the NUL at column 29, eight more characters and the newline.
    struct {
        std::string line;
        const char* error;
    } cases[] = {
        {std::string("GAATL 5550123 127.0.0.1:2323\0.evil:23\n", 38), ":2: a control byte (0x00) at column 29"},
        {"GAATL 5550123 127.0.0.1:2323 raw\x1b[2J\n", ":2: a control byte (0x1b) at column 33"},
        {"# a comment \x7f\n", ":2: a control byte (0x7f) at column 13"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::string error;
        EXPECT_EQ(load("GAATL 5550122 127.0.0.1:2323\n" + c.line, error), 0);
        EXPECT_EQ(error, path + c.error);
        EXPECT_EQ(phonebook_in_use(), 0);
    }
    std::string error;
    EXPECT_EQ(load("GAATL\t5550123\t127.0.0.1:2323\r\n", error), 1) << error;
}

// A new book that is refused leaves the one in use as it was.
TEST_F(phone_book, ARefusedBookKeepsTheOneBefore) {
    std::string error;
    ASSERT_EQ(load("GAATL 5550123 127.0.0.1:2001\n", error), 1) << error;
    struct {
        const char* book;
        const char* error;
    } cases[] = {
        {"GAATL 5550124 127.0.0.1:2002\nGAATL 5550125 nowhere\n", ":2: nowhere is not HOST:PORT"},
        {"GAATL 555-0123 127.0.0.1:2002\n# again\ngaatl 5550123 127.0.0.1:2003\n",
         ":3: GAATL 5550123 is already on line 1"},
        {"* 5550123 127.0.0.1:2002\nNYNYC 5550199 127.0.0.1:2003\n* (555)01.23 127.0.0.1:2004 raw\n",
         ":3: * 5550123 is already on line 1"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(load(c.book, error), 0) << c.book;
        EXPECT_EQ(error, path + c.error) << c.book;
        const phonebook_entry* kept = phonebook_find("GAATL", "5550123");
        ASSERT_NE(kept, nullptr) << c.book;
        // The second book's first line gives this same number port 2002, so seeing 2001 proves
        // that nothing of it was taken over.
        EXPECT_EQ(kept->target, "127.0.0.1:2001") << c.book;
        EXPECT_EQ(phonebook_find("GAATL", "5550124"), nullptr) << c.book;
    }
    // A duplicate is the same city with the same digits. The star counts as a city of its own
    // here, so it may repeat a number that a named city has.
    ASSERT_EQ(load("GAATL 5550123 127.0.0.1:2001\nNYNYC 5550123 127.0.0.1:2002\n* 5550123 127.0.0.1:2003\n", error), 1)
        << "the same number in other cities: " << error;
    EXPECT_TRUE(phonebook_warnings().empty());
}

TEST_F(phone_book, AnEmptyBookAndAHostNotFoundAreWarnings) {
    std::string error;
    // A book without entries still loads with result 1, unlike a subscribers file without
    // subscribers, which is refused.
    ASSERT_EQ(load("# nothing yet\n\n", error), 1) << error;
    ASSERT_EQ(phonebook_warnings().size(), 1u);
    EXPECT_EQ(phonebook_warnings()[0], "the phone book " + path + " has no entries: no city is known");
    EXPECT_EQ(phonebook_in_use(), 1);
    EXPECT_EQ(phonebook_knows_city("GAATL"), 0);

    ASSERT_EQ(load("GAATL 5550123 127.0.0.1:2001\nGAATL 5550124 no-such-host.invalid:23\n", error), 1) << error;
    ASSERT_EQ(phonebook_warnings().size(), 1u);
    const std::string& warning = phonebook_warnings()[0];
    // With a start position of 0, rfind can match nowhere but at the beginning, so this tests that
    // the warning starts with the file and line.
    EXPECT_EQ(warning.rfind(path + ":2: ", 0), 0u) << warning;
    EXPECT_NE(warning.find("host no-such-host.invalid"), std::string::npos) << warning;
    EXPECT_NE(warning.find("; looked up again when dialled"), std::string::npos) << warning;
    const phonebook_entry* later = phonebook_find("GAATL", "5550124");
    ASSERT_NE(later, nullptr);
    // A length of 0 marks an entry whose address is not known yet. The host name is kept beside
    // it, since that is what a later look-up needs.
    EXPECT_EQ(later->address_length, 0u) << "left to the dial";
    EXPECT_EQ(later->host, "no-such-host.invalid");
    const phonebook_entry* numeric = phonebook_find("GAATL", "5550123");
    ASSERT_NE(numeric, nullptr);
    EXPECT_NE(numeric->address_length, 0u);

    // phonebook_read takes the same file as phonebook_load but skips the look-up, so the unknown
    // host gives no warning here and its address stays empty.
    ASSERT_EQ(phonebook_read(path.c_str(), error), 1) << error;
    EXPECT_TRUE(phonebook_warnings().empty()) << "a world's read looks nothing up";
    EXPECT_EQ(phonebook_find("GAATL", "5550124")->address_length, 0u);
}

TEST_F(phone_book, NumbersCompareByDigitsAndStarMatchesEveryCity) {
    std::string error;
    // 5550124 stands under both GAATL and the star on purpose: the city's own line has to win for
    // GAATL, and the star's line has to serve the others.
    ASSERT_EQ(load("GAATL 555-0123 127.0.0.1:2001 raw\n"
                   "GAATL 5550124 127.0.0.1:2002\n"
                   "* 5550124 127.0.0.1:2003\n"
                   "* 5550199 [::1]:2004\n",
                   error),
              1)
        << error;
    // What is dialled is reduced to its digits, so "T 555-01,23" finds 5550123. The whole number
    // has to match: 55501234 finds nothing although a listed number is its beginning, and an empty
    // number finds nothing either.
    struct {
        const char* city;
        const char* dialled;
        const char* target;  // nullptr: not in the book
    } cases[] = {
        {"GAATL", "5550123", "127.0.0.1:2001"},
        {"gaatl", "T 555-01,23", "127.0.0.1:2001"},
        {"GAATL", "5550124", "127.0.0.1:2002"},
        {"CALAN", "5550124", "127.0.0.1:2003"},
        {"CALAN", "5550123", nullptr},
        {"GAATL", "55501234", nullptr},
        {"GAATL", "", nullptr},
        {"WIMIL", "555 0199", "[::1]:2004"},
    };
    for (auto& c : cases) {
        const phonebook_entry* entry = phonebook_find(c.city, c.dialled);
        if (c.target == nullptr) {
            EXPECT_EQ(entry, nullptr) << c.city << " " << c.dialled;
        } else {
            ASSERT_NE(entry, nullptr) << c.city << " " << c.dialled;
            EXPECT_EQ(entry->target, c.target) << c.city << " " << c.dialled;
            // The address dialled has the port the book wrote.
            uint16_t port = entry->address.ss_family == AF_INET6 ? ((const sockaddr_in6*)&entry->address)->sin6_port
                                                                 : ((const sockaddr_in*)&entry->address)->sin_port;
            // The port is stored in network byte order, hence ntohs. The last colon is searched
            // for because an IPv6 target such as [::1]:2004 has colons inside the address too.
            EXPECT_EQ(std::to_string(ntohs(port)), std::string(c.target).substr(std::string(c.target).rfind(':') + 1));
        }
    }
    // One star line is enough to make every city known, even one that the book does not name.
    EXPECT_EQ(phonebook_knows_city("anywhere"), 1);

    // Without a star line only the named cities are known. They compare without regard to case, so
    // nynyc answers to NYNYC, and as a whole, so GAAT is not taken for GAATL.
    ASSERT_EQ(load("GAATL 5550123 127.0.0.1:2001\nnynyc 5550123 127.0.0.1:2001\n", error), 1) << error;
    EXPECT_EQ(phonebook_knows_city("GAATL"), 1);
    EXPECT_EQ(phonebook_knows_city("NYNYC"), 1);
    EXPECT_EQ(phonebook_knows_city("CALAN"), 0);
    EXPECT_EQ(phonebook_knows_city("GAAT"), 0);
}

// The subscribers.

struct subscribers_file : testing::Test {
    std::string dir = make_temp_dir();
    std::string path = dir + "/subscribers";
    // The subscribers are shared by the process like the phone book, and a refused load keeps
    // those in use, so ones left behind would still be there in the next test.
    void TearDown() override {
        subscribers_clear();
        remove_tree(dir);
    }
    int load(const std::string& contents, mode_t mode, std::string& error) {
        write_file(path, contents);
        // chmod sets the exact mode, which the umask could alter if it were given at creation. The
        // modes used here all leave the owner the right to write, so the next load can overwrite
        // the file.
        chmod(path.c_str(), mode);
        return subscribers_load(path.c_str(), error);
    }
};

TEST_F(subscribers_file, OneThatOthersMayReadOrChangeIsRefused) {
    // The first four modes each add a single right to 0600: group read, others read, group write,
    // others write. Any one of them has to be enough for a refusal; 0644 is the common case with
    // two at once.
    for (mode_t mode : {0640, 0604, 0620, 0602, 0644}) {
        std::string error;
        EXPECT_EQ(load("ada lovelace\n", mode, error), 0) << std::oct << mode;
        EXPECT_EQ(error, path + " holds passwords and others may read or change it: chmod 600 " + path);
        EXPECT_EQ(subscribers_in_use(), 0);
    }
    std::string error;
    EXPECT_EQ(load("ada lovelace\n", 0600, error), 1) << error;
    EXPECT_EQ(subscribers_in_use(), 1);
}

TEST_F(subscribers_file, ChecksUserIdAndPasswordTogether) {
    std::string error;
    // Blanks around the fields, a tab between them, an empty line and a CR at the end are all
    // accepted and are not part of the user id or password.
    ASSERT_EQ(load("# who may call\nada lovelace\n\n  bob\tbuilder  \r\n", 0600, error), 1) << error;
    // Both halves must come from the same line, so ada with bob's password is refused. A password
    // one letter short or one too long fails, the user id is case sensitive, and the comment line
    // does not create a user called #.
    struct {
        const char* user;
        const char* password;
        int accepted;
    } cases[] = {
        {"ada", "lovelace", 1}, {"bob", "builder", 1},   {"ada", "builder", 0},  {"bob", "lovelace", 0},
        {"ada", "lovelac", 0},  {"ada", "lovelacex", 0}, {"Ada", "lovelace", 0}, {"", "", 0},
        {"ada", "", 0},         {"#", "who", 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(subscribers_accept(c.user, c.password), c.accepted) << c.user << " / " << c.password;
    // A line of the file may hold 63 characters in each field; 200 from a caller must simply be
    // refused.
    std::string long_text(200, 'a');
    EXPECT_EQ(subscribers_accept(long_text.c_str(), long_text.c_str()), 0);
}

TEST_F(subscribers_file, AMalformedLineIsNamedWithoutItsPassword) {
    // Strings with a NUL carry their length: 19 is 13 for ada's line, 4 for "bob ", the NUL and
    // the newline. The last message has no line number because it concerns the file as a whole.
    struct {
        std::string contents;
        const char* error;
    } cases[] = {
        // Cut at the NUL, this would be bob with an empty password.
        {std::string("ada lovelace\nbob \0\n", 19), ":2: a control byte (0x00) at column 5"},
        {std::string("ada love\0lace\n", 14), ":1: a control byte (0x00) at column 9"},
        {"ada lovelace\x01\n", ":1: a control byte (0x01) at column 13"},
        {"# the password of \x1b[31mbob\n", ":1: a control byte (0x1b) at column 19"},
        {"ada lovelace\nbob\n", ":2: a user id without a password"},
        {"ada lovelace extra\n", ":1: more than a user id and a password"},
        {"ada secret-password-that-is-much-longer-than-sixty-three-characters-in-all\n",
         ":1: a user id or password longer than 63 characters"},
        {"# nobody\n", " names no subscriber"},
    };
    for (auto& c : cases) {
        std::string error;
        EXPECT_EQ(load(c.contents, 0600, error), 0) << c.contents;
        EXPECT_EQ(error, path + c.error);
        // Checked for every case, so that no message repeats a password, not even where the fault
        // lies inside it or right after it.
        EXPECT_EQ(error.find("lovelace"), std::string::npos);
        EXPECT_EQ(error.find("secret"), std::string::npos);
    }
}

TEST_F(subscribers_file, ARefusedFileKeepsTheSubscribersBefore) {
    std::string error;
    ASSERT_EQ(load("ada lovelace\n", 0600, error), 1) << error;
    // In the first file bob's line is good and carol's is not, so bob must not be let in by a file
    // that was refused. The second file is well formed but names nobody.
    for (const char* contents : {"bob builder\ncarol\n", "# nobody\n"}) {
        EXPECT_EQ(load(contents, 0600, error), 0) << contents;
        EXPECT_EQ(subscribers_in_use(), 1) << contents;
        EXPECT_EQ(subscribers_accept("ada", "lovelace"), 1) << contents;
        EXPECT_EQ(subscribers_accept("bob", "builder"), 0) << contents;
    }
    // A refusal for the file's mode must leave ada in place as well, just as a refusal for its
    // contents does.
    EXPECT_EQ(load("bob builder\n", 0644, error), 0);
    EXPECT_EQ(subscribers_accept("ada", "lovelace"), 1);
    // An accepted file replaces the list and is not merged into it, so removing a line and loading
    // again shuts that subscriber out.
    ASSERT_EQ(load("bob builder\n", 0600, error), 1) << error;
    EXPECT_EQ(subscribers_accept("ada", "lovelace"), 0) << "the new file in place of the old";
    EXPECT_EQ(subscribers_accept("bob", "builder"), 1);
}

// Telnet toward the BBS.

struct telnet_exchange {
    // The name becomes part of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char* name;
    std::string from_server;
    std::string data;     // what reaches the caller
    std::string answers;  // what goes back to the server
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// telnet_exchange. It shows the case's name on failure in place of raw control bytes.
void PrintTo(const telnet_exchange& c, std::ostream* out) { *out << c.name; }

// Plain ints, so that they mix with option numbers in the lists given to bytes(). The underscore
// in do_ is there because do is a keyword.
const int iac = telnet_iac, will = telnet_will, wont = telnet_wont, do_ = telnet_do, dont = telnet_dont;

// An answer depends on the state reached so far, so the order inside each row matters: a second
// WILL 3 gets nothing since the first already drew DO 3. In the subnegotiation row, IAC 250 opens
// the block and IAC 240 closes it; the doubled IAC within is data of the block and must not end
// it, so 24, 1, 255 and 7 are dropped and "b" passes. IAC IAC outside a block is one byte 0xFF for
// the caller.
const telnet_exchange exchanges[] = {
    {"PlainText", "Hello\r\n", "Hello\r\n", ""},
    {"AcceptsBinaryAndSgaBothWays", bytes({iac, do_, 0, iac, do_, 3, iac, will, 0, iac, will, 3}), "",
     bytes({iac, will, 0, iac, will, 3, iac, do_, 0, iac, do_, 3})},
    {"AcceptsTheServersEchoButWillNotEchoItself", bytes({iac, will, 1, iac, do_, 1}), "",
     bytes({iac, do_, 1, iac, wont, 1})},
    {"RefusesEverythingElse", bytes({iac, do_, 24, iac, do_, 31, iac, will, 5, iac, do_, 37}), "",
     bytes({iac, wont, 24, iac, wont, 31, iac, dont, 5, iac, wont, 37})},
    // What confirms a state that holds, or refuses what was never agreed,
    // is an answer, and answers get none.
    {"NeverAnswersAnAnswer",
     bytes({iac, wont, 24, iac, dont, 24, iac, will, 3, iac, will, 3, iac, do_, 0, iac, do_, 0}), "",
     bytes({iac, do_, 3, iac, will, 0})},
    {"TakesBackWhatTheServerTakesBack", bytes({iac, will, 1, iac, wont, 1, iac, wont, 1, iac, do_, 3, iac, dont, 3}),
     "", bytes({iac, do_, 1, iac, dont, 1, iac, will, 3, iac, wont, 3})},
    {"StripsSubnegotiationsAndCommands",
     "a" + bytes({iac, 250, 24, 1, iac, iac, 7, iac, 240}) + "b" + bytes({iac, 241, iac, 249, iac, 246}) + "c", "abc",
     ""},
    {"DoubledIacIsOneDataByte", bytes({'x', iac, iac, 'y'}), bytes({'x', 0xFF, 'y'}), ""},
    {"CrNulIsCrInNvtText", bytes({'a', '\r', 0, 'b', '\r', '\n'}), "a\rb\r\n", ""},
    {"NulAfterCrIsDataInBinary", bytes({iac, will, 0, 'a', '\r', 0, 'b'}), bytes({'a', '\r', 0, 'b'}),
     bytes({iac, do_, 0})},
};

struct telnet_toward_bbs : testing::TestWithParam<telnet_exchange> {};

TEST_P(telnet_toward_bbs, AnswersAndData) {
    const telnet_exchange& c = GetParam();
    // Whole, and a byte at a time: a sequence split across reads is the same.
    for (size_t piece : {c.from_server.size(), (size_t)1}) {
        // The peer remembers the options agreed, so each pass needs a new one. With the old one,
        // the second pass would find them settled and get no answers.
        telnet_peer peer;
        telnet_peer_start(peer);
        std::string data, answers;
        // Both outputs are appended to across the calls, so the sums are compared and not single
        // pieces. The last piece may be shorter, hence the min.
        for (size_t at = 0; at < c.from_server.size(); at += piece)
            telnet_from_server(peer, (const uint8_t*)c.from_server.data() + at,
                               std::min(piece, c.from_server.size() - at), data, answers);
        EXPECT_EQ(shown(data), shown(c.data)) << "pieces of " << piece;
        EXPECT_EQ(shown(answers), shown(c.answers)) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Gateway, telnet_toward_bbs, testing::ValuesIn(exchanges),
                         [](const testing::TestParamInfo<telnet_exchange>& info) { return info.param.name; });

TEST(TelnetTowardBbs, AStormOfRequestsGetsOneAnswerEachAndNoMore) {
    telnet_peer peer;
    telnet_peer_start(peer);
    std::string storm, data, answers;
    // Of the four requests in a round, DONT 3 and WONT 1 describe the state at the start and get
    // no answer. WILL 0 changes the state once; DO 24 is refused each time.
    for (int round = 0; round < 1000; round++) storm += bytes({iac, do_, 24, iac, will, 0, iac, dont, 3, iac, wont, 1});
    telnet_from_server(peer, (const uint8_t*)storm.data(), storm.size(), data, answers);
    // DO TTYPE is a request each time; WILL BINARY only the first time.
    std::string expected = bytes({iac, wont, 24, iac, do_, 0});
    // Together 6 bytes for the first round and 3 for each of the other 999, 3003 bytes in answer
    // to 12000: the answers cannot outgrow what the server sent.
    for (int round = 1; round < 1000; round++) expected += bytes({iac, wont, 24});
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(data, "");
}

TEST(TelnetTowardBbs, TheCallersBytesAsTheServerMustGetThem) {
    telnet_peer peer;
    telnet_peer_start(peer);
    std::string out;
    // Sent one byte per call, so the NUL after CR has to be added without knowing what follows.
    // That is why CR LF goes out as CR NUL LF, while 0xFF is doubled.
    for (uint8_t b : {(uint8_t)'a', (uint8_t)0xFF, (uint8_t)'\r', (uint8_t)'\n'}) telnet_to_server(peer, &b, 1, out);
    EXPECT_EQ(shown(out), shown(bytes({'a', iac, iac, '\r', 0, '\n'}))) << "NVT: CR NUL";

    std::string data, answers;
    // DO BINARY makes the direction toward the server binary. From then on a CR needs no NUL, but
    // 0xFF is still doubled, as IAC keeps its meaning in binary.
    std::string binary = bytes({iac, do_, 0});
    telnet_from_server(peer, (const uint8_t*)binary.data(), binary.size(), data, answers);
    out.clear();
    for (uint8_t b : {(uint8_t)'a', (uint8_t)0xFF, (uint8_t)'\r', (uint8_t)'\n'}) telnet_to_server(peer, &b, 1, out);
    EXPECT_EQ(shown(out), shown(bytes({'a', iac, iac, '\r', '\n'}))) << "binary: CR alone";
}

// The world's outdial with a phone book, on the virtual clock.

struct outdial_world : world {
    std::string dir = make_temp_dir();

    void SetUp() override {
        std::string error;
        write_file(dir + "/book", "GAATL 5550123 127.0.0.1:2323\n* 5550199 127.0.0.1:2324 raw\n");
        // A fatal failure in SetUp keeps the test body from running, so no test dials with a book
        // that did not load.
        ASSERT_EQ(phonebook_load((dir + "/book").c_str(), error), 1) << error;
        world::SetUp();
        gateway_hook_world();
    }
    void TearDown() override {
        phonebook_clear();
        remove_tree(dir);
    }
    // Types the text, lets the virtual clock run for ms and returns what arrived meanwhile. The
    // default of three seconds passes without real waiting.
    std::string say(const std::string& text, int32_t ms = 3000) {
        type(text);
        return listen(ms);
    }
    // At the outdial's prompt, the connect command at this speed.
    void reach_outdial(const char* speed = "24", const char* city = "GAATL") {
        say("ATDT5551234\r");
        ASSERT_EQ(sim_carrier(), 1);
        say("@\r\r");
        say("\r");
        // The address joins city and speed, as in D/GAATL/24, and after it come the user id and
        // password. The user id is the one that later appears in the dial request.
        ASSERT_NE(say(std::string("C D/") + city + "/" + speed + ",guest,secret\r").find("CONNECTED"),
                  std::string::npos);
        say("ATZ I\r");
        say("\x05\r");
    }
    // Dials and lets the gateway answer as given.
    uint32_t dial(const char* number, sim_dial* request) {
        type(std::string("D") + number + "\r");
        // Asking for the request also takes it up, so it can be had once per dial. The serial
        // tells this dial from later ones when sim_outdial_active is asked.
        EXPECT_EQ(sim_outdial_request(request), 1);
        return request->serial;
    }
};

TEST_F(outdial_world, TheNetworkTakesTheBooksCitiesOnly) {
    // The book from SetUp has a star line, which would make CALAN known. This one names GAATL
    // alone and replaces it while the world is already running.
    write_file(dir + "/book", "GAATL 5550123 127.0.0.1:2323\n");
    std::string error;
    ASSERT_EQ(phonebook_load((dir + "/book").c_str(), error), 1) << error;
    say("ATDT5551234\r");
    say("@\r\r");
    say("\r");
    EXPECT_NE(say("C D/CALAN/24,guest,secret\r").find("? UNKNOWN ADDRESS"), std::string::npos);
    EXPECT_NE(say("C D/gaatl/24,guest,secret\r").find("D/GAATL/24 CONNECTED"), std::string::npos);
}

TEST_F(outdial_world, TheDialWaitsForTheGatewayAndKeysAreLostMeanwhile) {
    reach_outdial("24", "NYNYC");
    sim_dial request;
    // NYNYC has no line of its own, so this dial rests on the star entry for 5550199. The request
    // carries the number as typed, comma and dash included; reducing it to digits is left to the
    // book.
    dial("555-01,99", &request);
    EXPECT_STREQ(request.city, "NYNYC");
    EXPECT_STREQ(request.number, "555-01,99");
    EXPECT_STREQ(request.user_id, "guest");
    EXPECT_EQ(listen(10000), "") << "nothing until the gateway reports";
    EXPECT_EQ(say("ATZ I\r"), "") << "keys while it dials are lost";
    EXPECT_EQ(sim_outdial_active(request.serial), 1);

    // The far end has answered, but dial_answer reaches the caller only as the clock runs on,
    // which the listen below allows for.
    sim_outdial_result(sim_dial_answered, t * 1000LL);
    EXPECT_EQ(sim_outdial_request(&request), 0) << "a dial is taken up once";
    EXPECT_EQ(listen(2000), dial_answer);
    EXPECT_EQ(sim_call_stands(), 1);
    EXPECT_EQ(sim_remote_is_real(), 1);
}

TEST_F(outdial_world, BusyAndNoCarrierLeaveTheOutdialTakingCommands) {
    reach_outdial();
    sim_dial first, second;
    dial("5550123", &first);
    sim_outdial_result(sim_dial_busy, t * 1000LL);
    EXPECT_EQ(listen(1000), "\r\nBUSY\r\n");
    // A failed dial ends its serial at once, yet the caller stays connected to the outdial and can
    // dial again.
    EXPECT_EQ(sim_outdial_active(first.serial), 0);

    dial("5550123", &second);
    EXPECT_NE(second.serial, first.serial);
    // A result may be given ahead of its time. Due in 6000 ms, it must not show within 5900, and
    // the next 1000 ms then cover the moment it falls due.
    int32_t due = t + 6000;
    sim_outdial_result(sim_dial_no_carrier, due * 1000LL);
    // Emptied so that the front entry, read below, is the first byte of NO CARRIER and not
    // something from before.
    arrivals.clear();
    EXPECT_EQ(listen(5900), "") << "not before its time";
    EXPECT_EQ(listen(1000), "\r\nNO CARRIER\r\n");
    EXPECT_GE(arrivals.front().first, due);
    EXPECT_EQ(say("ATZ I\r"), "\r\nOK\r\n");
    EXPECT_EQ(sim_carrier(), 1);
}

// 300 bps asked in the connect command: the system's bytes come 33.3 ms
// apart although the local line runs at 2400.
TEST_F(outdial_world, TheSystemsBytesComeAtTheCallsSpeed) {
    reach_outdial("3");
    sim_dial request;
    dial("5550123", &request);
    sim_outdial_result(sim_dial_answered, t * 1000LL);
    listen(2000);
    arrivals.clear();
    sim_remote_send((const uint8_t*)"abcd", 4, t * 1000LL);
    // Sending does not move the clock, so t is still the moment the four bytes were handed over.
    int32_t sent = t;
    EXPECT_EQ(listen(1000), "abcd");
    ASSERT_EQ(arrivals.size(), 4u);
    // A character takes 33333 microseconds at this speed, and an arrival is rounded up to the next
    // millisecond: the four are due 34, 67, 100 and 134 ms after sending. Rounding each step by
    // itself would drift to 68, 102 and 136.
    for (int i = 0; i < 4; i++) EXPECT_EQ(arrivals[i].first - sent, ((i + 1) * 33333 + 999) / 1000) << i;
}

TEST_F(outdial_world, TheQueueTowardTheCallerIsBounded) {
    reach_outdial();
    sim_dial request;
    dial("5550123", &request);
    EXPECT_EQ(sim_remote_room(), 0) << "nothing is read before the system is on the line";
    sim_outdial_result(sim_dial_answered, t * 1000LL);
    listen(2000);
    // The size is asked for and not written down, so the test holds for whatever capacity the
    // queue has. Sending exactly that many bytes must bring the room to 0.
    int room = sim_remote_room();
    EXPECT_GT(room, 0);
    std::string flood((size_t)room, 'x');
    sim_remote_send((const uint8_t*)flood.data(), room, t * 1000LL);
    EXPECT_EQ(sim_remote_room(), 0) << "full: the gateway stops reading";
    listen(1000);
    EXPECT_GT(sim_remote_room(), 0) << "room again as the caller reads";
}

TEST_F(outdial_world, TheCallersBytesGoToTheSystemWithoutAnEcho) {
    reach_outdial();
    sim_dial request;
    dial("5550123", &request);
    sim_outdial_result(sim_dial_answered, t * 1000LL);
    listen(2000);
    EXPECT_EQ(say("ada\r"), "") << "no echo of our own: the system echoes";
    uint8_t got[16];
    int n = sim_remote_take(got, sizeof got);
    // The CR is still alone at this point; the NUL that Telnet wants after it is the business of
    // telnet_to_server.
    EXPECT_EQ(std::string((const char*)got, (size_t)n), "ada\r");
    // The buffer is larger than the four bytes typed, so the first call took them all, and 0 means
    // that nothing is waiting.
    EXPECT_EQ(sim_remote_take(got, sizeof got), 0);
}

TEST_F(outdial_world, TheSystemHangingUpIsNoCarrierThenTheCarrierFalls) {
    reach_outdial();
    sim_dial request;
    dial("5550123", &request);
    sim_outdial_result(sim_dial_answered, t * 1000LL);
    listen(2000);
    sim_remote_send((const uint8_t*)"Bye", 3, t * 1000LL);
    // Hung up in the same instant as the text was sent, while it is still queued. The dial counts
    // as over at once, but the queued bytes still have to reach the caller.
    sim_remote_hung_up(t * 1000LL);
    EXPECT_EQ(sim_outdial_active(request.serial), 0);
    EXPECT_EQ(sim_private_session(), 1) << "the last words are the caller's business too";
    std::string got;
    // Listening in steps of 5 ms ends the loop soon after the carrier falls; the limit of two
    // seconds stops it if the carrier never does.
    int32_t end = t + 2000;
    while (sim_carrier() && t < end) got += listen(5);
    EXPECT_EQ(got, "Bye\r\nNO CARRIER\r\n") << "the last words, then the outdial's word, then the carrier";
    EXPECT_EQ(sim_carrier(), 0);
    EXPECT_EQ(sim_private_session(), 0);
    EXPECT_EQ(sim_stage(), sim_idle);
}

TEST_F(outdial_world, DtrDroppedLetsTheSystemGo) {
    reach_outdial();
    sim_dial request;
    dial("5550123", &request);
    sim_outdial_result(sim_dial_answered, t * 1000LL);
    listen(2000);
    // The time here is t itself, in milliseconds, not the microseconds that the remote calls take.
    sim_dte_dtr(0, t);
    listen(1000);
    EXPECT_EQ(sim_carrier(), 0);
    EXPECT_EQ(sim_outdial_active(request.serial), 0);
    EXPECT_EQ(sim_remote_room(), 0);
}

// Failed sign-ons by address, on the test's own clock.

sockaddr_storage address_of(const char* text) {
    // Zeroed first, so the port and the other fields not set here are 0.
    sockaddr_storage a = {};
    // IPv4 is tried first; text that is not a dotted address falls through to IPv6, where a
    // failure is a mistake in the test itself.
    if (inet_pton(AF_INET, text, &((sockaddr_in*)&a)->sin_addr) == 1) {
        a.ss_family = AF_INET;
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, text, &((sockaddr_in6*)&a)->sin6_addr), 1) << text;
        a.ss_family = AF_INET6;
    }
    return a;
}

struct signon_guard : testing::Test {
    signon_table* table = signon_table_make();
    // signon_rule is global and a test may change it, so its value is saved here and put back in
    // TearDown.
    signon_rules kept = signon_rule;
    void TearDown() override {
        signon_rule = kept;
        signon_table_free(table);
    }
    std::vector<uint8_t> key(const char* text) {
        // A key has 16 bytes for either family, so an IPv4 address and its ::ffff: form can share
        // one record.
        std::vector<uint8_t> k(16);
        EXPECT_EQ(signon_address(address_of(text), k.data()), 1);
        return k;
    }
    // One failure: its delay in ms.
    int64_t fail(const char* text, int64_t at_s, int* failures = nullptr, int* refused = nullptr) {
        int n = 0, r = 0;
        // The table works in microseconds for both the time given and the delay returned; the
        // tests speak in seconds and milliseconds.
        int64_t delay = signon_failed(table, key(text).data(), at_s * 1000000, n, r);
        if (failures != nullptr) *failures = n;
        if (refused != nullptr) *refused = r;
        return delay / 1000;
    }
    // Asking does not count as a failure, so it can be called between failures without changing
    // their number.
    int refused(const char* text, int64_t at_s) { return signon_refused(table, key(text).data(), at_s * 1000000); }
};

TEST_F(signon_guard, TheDelayDoublesFromOneSecondUpToAMinute) {
    ASSERT_NE(table, nullptr);
    // The delay is 1000 ms doubled n - 1 times. The seventh would be 64000, so from there on the
    // limit of 60000 holds.
    const int64_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000};
    for (int n = 1; n <= 10; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(signon_delay_ms(signon_rule, n), expected[n - 1]);
        int failures = 0, now_refused = 0;
        // One a second: all within the window.
        EXPECT_EQ(fail("192.0.2.7", n, &failures, &now_refused), expected[n - 1]);
        EXPECT_EQ(failures, n);
        EXPECT_EQ(now_refused, 0);
        EXPECT_EQ(refused("192.0.2.7", n), 0) << "ten in ten minutes are let through";
    }
    EXPECT_EQ(fail("192.0.2.8", 11), 1000) << "another address counts from the start";
    // A base delay of 0 stays 0 however often it is doubled, so these rules switch the waiting
    // off.
    signon_rules small = {0, 0, 1, 1000, 1000};
    EXPECT_EQ(signon_delay_ms(small, 1), 0);
    // The limit need not be a doubling of the base: 300, 600, then 1200 cut to 1000. The hundredth
    // failure would double far past 64 bits and must still give 1000.
    signon_rules odd = {300, 1000, 1, 1000, 1000};
    EXPECT_EQ(signon_delay_ms(odd, 2), 600);
    EXPECT_EQ(signon_delay_ms(odd, 3), 1000);
    EXPECT_EQ(signon_delay_ms(odd, 100), 1000);
}

TEST_F(signon_guard, MoreThanTenInTenMinutesAreRefusedForTenMinutes) {
    ASSERT_NE(table, nullptr);
    // Ten failures from 0 to 270 s bring the address up to the limit; the eleventh, at 300 s, is
    // the first over it.
    for (int i = 0; i < 10; i++) fail("192.0.2.7", i * 30);
    int failures = 0, now_refused = 0;
    fail("192.0.2.7", 300, &failures, &now_refused);
    EXPECT_EQ(failures, 11);
    EXPECT_EQ(now_refused, 1);
    // The refusal runs from 300 s for 600 s and its end is not included: 899 is refused, 900 is
    // not. The ::ffff: form is the same caller as the plain IPv4 address, while a neighbouring
    // address is unaffected.
    struct {
        const char* address;
        int64_t at_s;
        int refused;
    } cases[] = {
        {"192.0.2.7", 300, 1}, {"192.0.2.7", 899, 1}, {"::ffff:192.0.2.7", 600, 1},
        {"192.0.2.7", 900, 0}, {"192.0.2.8", 300, 0}, {"2001:db8::7", 300, 0},
    };
    for (auto& c : cases) EXPECT_EQ(refused(c.address, c.at_s), c.refused) << c.address << " at " << c.at_s << " s";

    // Spread out over more than the window, the oldest no longer count.
    for (int i = 0; i < 11; i++) {
        // At 61 s apart the eleventh failure falls at 610 s, when the first, at 0, has left the
        // window of 600 s. Ten remain, which is not over the limit.
        fail("198.51.100.1", i * 61, &failures, &now_refused);
        EXPECT_EQ(now_refused, 0) << i;
    }
    EXPECT_EQ(failures, 10);
    EXPECT_EQ(fail("198.51.100.1", 670), 60000) << "the delay is by the failures in the window";
}

TEST_F(signon_guard, TheRulesAreTheOptions) {
    ASSERT_NE(table, nullptr);
    // In order: the first delay, the longest delay, the failures let through, the window and the
    // length of a refusal, with the times in milliseconds.
    signon_rule = {100, 250, 2, 5000, 7000};
    EXPECT_EQ(fail("192.0.2.9", 0), 100);
    EXPECT_EQ(fail("192.0.2.9", 1), 200);
    int now_refused = 0;
    // The third delay would be 400 and is cut to 250. It is also one failure more than the two let
    // through, so the refusal starts at 2 s and ends 7 s later, at 9 s.
    EXPECT_EQ(fail("192.0.2.9", 2, nullptr, &now_refused), 250);
    EXPECT_EQ(now_refused, 1);
    EXPECT_EQ(refused("192.0.2.9", 8), 1);
    EXPECT_EQ(refused("192.0.2.9", 9), 0);
}

// Callers from ever new addresses fill the record; a refused address
// keeps its place while others are there to make room.
TEST_F(signon_guard, ARefusedAddressOutlastsAFloodOfOthers) {
    ASSERT_NE(table, nullptr);
    // The eleventh failure, at 10 s, starts a refusal that runs until 610 s, so it is still in
    // force when checked at 30 s.
    for (int i = 0; i < 11; i++) fail("192.0.2.7", i);
    for (int i = 0; i < 5000; i++) {
        std::string other =
            "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        fail(other.c_str(), 20);
    }
    // Had the flood pushed this address out of the table, its refusal would be forgotten and this
    // would be 0.
    EXPECT_EQ(refused("192.0.2.7", 30), 1);
}

}  // namespace
