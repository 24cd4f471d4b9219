// hopline-term's pieces without a line: the command line, what the screen
// shows of the line's bytes, and the watch for a ZMODEM start.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "term/charset.h"
#include "term/term_options.h"
#include "term/zmodem.h"

namespace {

// One command line and what it must give; the words leave out the program's name, which the test
// puts in front.
struct options_case {
    std::vector<std::string> words;
    int result;
    const char* error;  // the start of the error, for a bad command line
};

// Good and refused command lines side by side, so each limit shows by its neighbour: "2.5" is a
// number of seconds but "1." is not, and "LATIN1" and "RGB" show that capitals are taken. Lines
// without a device are also expected to give options_run.
const options_case options_cases[] = {
    {{"--for", "2.5", "--type", "guest", "--until", "? ", "h:1"}, options_run, ""},
    {{"-s", "9600", "--crlf", "--charset", "LATIN1", "--escape", "b", "/dev/ttyUSB0"}, options_run, ""},
    {{"--help"}, options_help, ""},
    {{"--for", "0"}, options_bad, "--for: not a number of seconds: 0"},
    {{"--for", "-1"}, options_bad, "--for: not a number of seconds: -1"},
    {{"--for", "1.", "x:1"}, options_bad, "--for: not a number of seconds: 1."},
    {{"--for", "86401"}, options_bad, "--for: not a number of seconds: 86401"},
    {{"--for"}, options_bad, "--for needs a value"},
    {{"-s", "57600"}, options_bad, "not a speed: 57600"},
    {{"--charset", "cp850"}, options_bad, "not a charset: cp850"},
    {{"--escape", "1"}, options_bad, "not an escape letter: 1"},
    {{"--until", ""}, options_bad, "--until: an empty text"},
    {{"--type-now"}, options_bad, "--type-now without --type"},
    {{"a:1", "b:2"}, options_bad, "one device only: b:2"},
    {{"--bogus"}, options_bad, "unknown option --bogus"},
    {{"--colours", "ansi", "--backspace", "del", "--passthrough"}, options_run, ""},
    {{"--colors", "RGB", "--backspace", "bs"}, options_run, ""},
    {{"--colours", "16"}, options_bad, "--colours: not rgb, 256 or ansi: 16"},
    {{"--backspace", "erase"}, options_bad, "--backspace: not del or bs: erase"},
};

// Each case is turned into the argc and argv a main would get, then both the result and the error
// text are checked. The text is compared whole, so a new case needs the exact message, and
// take_term_options must leave an empty string in the uninitialised buffer when nothing is wrong.
TEST(TermOptions, EachCommandLineGivesItsResultAndItsReason) {
    for (const options_case& c : options_cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), "hopline-term");
        std::vector<char*> argv;
        // The pointers lead into the strings of words, so words must not grow or change once this
        // loop has run.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        term_options options;
        char error[256];
        int result = take_term_options((int)words.size(), argv.data(), &options, error, sizeof error);
        // The first word after the program's name labels a failure, so each case needs at least
        // one word.
        EXPECT_EQ(result, c.result) << words[1];
        EXPECT_EQ(std::string(error), c.error) << words[1];
    }
}

TEST(TermOptions, TheValuesTaken) {
    std::vector<std::string> words = {"hopline-term", "-s",  "9600",           "--charset", "raw", "--escape",  "^B",
                                      "--for",        "2.5", "127.0.0.1:4000", "--type",    "x",   "--type-now"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    term_options o;
    char error[256];
    ASSERT_EQ(take_term_options((int)words.size(), argv.data(), &o, error, sizeof error), options_run) << error;
    // An index of the speed, not the rate itself.
    EXPECT_EQ(o.speed_index, 3);
    EXPECT_EQ(o.charset, charset_raw);
    // "^B" is Ctrl-B, whose control code is 2.
    EXPECT_EQ(o.escape, 2);
    // Seconds become whole milliseconds: 2.5 gives 2500.
    EXPECT_EQ(o.for_ms, 2500);
    EXPECT_STREQ(o.device, "127.0.0.1:4000") << "options after the device count too";
    EXPECT_STREQ(o.type, "x");
    EXPECT_EQ(o.type_now, 1);
    EXPECT_EQ(o.colours, -1) << "the terminal's environment decides";
    EXPECT_EQ(o.backspace_del, 0);
    EXPECT_EQ(o.passthrough, 0);
    std::vector<std::string> more = {"hopline-term", "--colours", "256", "--backspace", "del", "--passthrough"};
    // The old pointers lead into words; they are dropped so that argv holds the second command
    // line alone.
    argv.clear();
    for (std::string& w : more) argv.push_back(w.data());
    argv.push_back(nullptr);
    ASSERT_EQ(take_term_options((int)more.size(), argv.data(), &o, error, sizeof error), options_run) << error;
    EXPECT_EQ(o.colours, 1);
    EXPECT_EQ(o.backspace_del, 1);
    EXPECT_EQ(o.passthrough, 1);
}

// Runs one whole conversion, from charset_begin to charset_end, with all the bytes in a single
// charset_show. A failed begin is an EXPECT because gtest's ASSERT cannot be used in a function
// that returns a value.
std::string shown_as(term_charset charset, const std::string& bytes) {
    char error[128];
    EXPECT_EQ(charset_begin(charset, error, sizeof error), 1) << error;
    std::string shown;
    // Passed with its length, as the raw case has a NUL in the middle.
    charset_show((const unsigned char*)bytes.data(), bytes.size(), shown);
    charset_end();
    return shown;
}

struct charset_case {
    term_charset charset;
    std::string line;
    std::string screen;
};

// ANSI colour around CP437's double box and blocks; Latin-1's letters;
// control bytes as they came.
const charset_case charset_cases[] = {
    {charset_cp437, "\x1b[1;33m\xc9\xcd\xbb\xb0\xb1\xb2\xdb\x1b[0m\r\n",
     "\x1b[1;33m\u2554\u2550\u2557\u2591\u2592\u2593\u2588\x1b[0m\r\n"},
    {charset_cp437, "\x82t\x82 \x9c\xe1", "\u00e9t\u00e9 \u00a3\u00df"},
    {charset_latin1, "\xe9t\xe9 \xa3\xdf\x07", "\u00e9t\u00e9 \u00a3\u00df\x07"},
    {charset_utf8, "\u2554\u2550", "\u2554\u2550"},
    {charset_raw, std::string("\xc9\xff\x00\x1b[m", 6), std::string("\xc9\xff\x00\x1b[m", 6)},
};

TEST(TermCharset, TheLinesBytesAsAUtf8TerminalShowsThem) {
    std::setlocale(LC_ALL, "C.UTF-8");
    for (const charset_case& c : charset_cases) EXPECT_EQ(shown_as(c.charset, c.line), c.screen) << c.line;
    // The locale belongs to the whole process, so it is put back for the tests that follow; a
    // failed EXPECT does not skip this.
    std::setlocale(LC_ALL, "C");
}

TEST(TermCharset, TheCLocaleCountsAsUtf8) {
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(shown_as(charset_cp437, "\xc4\xb3"), "\u2500\u2502");
}

// The header is held back from the screen while it may still come, and is
// found whatever pieces it comes in.
TEST(TermZmodemWatch, FindsTheStartHeaderAndHoldsNothingElseBack) {
    struct watch_case {
        std::string line;
        int found_after;  // bytes taken when the header is complete, -1 never
        std::string passed;
    };
    // In the first case three bytes pass and the six of the header complete it at the ninth; the
    // rest is never fed. With three stars the first passes and the header ends at byte 7. "B01"
    // fails on its last byte, which lets the five held bytes go, then the '1'. The literals are
    // split after \x18 because a hex escape would swallow the 'B' and the digits too.
    const watch_case cases[] = {
        {"rz\r**\x18"
         "B00000000000000\r\n",
         9, "rz\r"},
        {"***\x18"
         "B00",
         7, "*"},
        {"**\x18"
         "B01",
         -1,
         "**\x18"
         "B01"},
        {"a*b**c", -1, "a*b**c"},
    };
    for (const watch_case& c : cases) {
        zmodem_start_watch watch = {0};
        std::string passed;
        int found_after = -1;
        // One byte at a time, the smallest pieces a line can deliver, stopping at the byte that
        // completes the header.
        for (size_t i = 0; i < c.line.size() && found_after < 0; i++)
            if (zmodem_watch_byte(&watch, (uint8_t)c.line[i], passed)) found_after = (int)i + 1;
        // Without a header, whatever is still held is let go at the end, so a line ending in "**"
        // would keep its stars.
        if (found_after < 0) zmodem_watch_release(&watch, passed);
        EXPECT_EQ(found_after, c.found_after) << c.line;
        EXPECT_EQ(passed, c.passed) << c.line;
    }
}

}  // namespace
