// The Telnet reader and the option table: what a peer's bytes come to,
// whatever the pieces they arrive in, and which requests get an answer.
#include "line/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
const uint8_t IAC = telnet_iac, SB = telnet_sb, SE = telnet_se, WILL = telnet_will, WONT = telnet_wont, DO = telnet_do,
              DONT = telnet_dont;

// Every event as a word, so a case reads as what the reader's user saw.
void note(std::string& seen, const std::string& word) { seen += (seen.empty() ? "" : " ") + word; }
// Two digits and the terminating null fit in the four bytes; the fixed width keeps words such as
// sb2c01 unambiguous.
std::string hex(uint8_t b) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", b);
    return text;
}

void on_data(void* context, uint8_t byte) { note(*(std::string*)context, "d" + hex(byte)); }
void on_option(void* context, uint8_t verb, uint8_t option) {
    // Indexed by verb - WILL, so 251 to 254 give 0 to 3. The order must follow the verbs' values,
    // and the parser passes no other value here.
    const char* names[] = {"WILL", "WONT", "DO", "DONT"};
    note(*(std::string*)context, std::string(names[verb - WILL]) + hex(option));
}
// The option is the first byte of `sub`, so it comes first in the word; with length 0 the word is
// a bare "sb".
void on_sub(void* context, const uint8_t* sub, int length) {
    std::string word = "sb";
    for (int i = 0; i < length; i++) word += hex(sub[i]);
    note(*(std::string*)context, word);
}
void on_overlong(void* context, uint8_t option) { note(*(std::string*)context, "overlong" + hex(option)); }
void on_command(void* context, uint8_t command) { note(*(std::string*)context, "cmd" + hex(command)); }

// `length` counts the value as the reader holds it, without the option and before doubling: 63
// makes 64 held bytes, the most that fit, while 63 IACs take 126 bytes on the wire.
bytes sub_of(uint8_t option, size_t length, uint8_t fill) {
    bytes b = {IAC, SB, option};
    for (size_t i = 0; i < length; i++) {
        b.push_back(fill);
        if (fill == IAC) b.push_back(IAC);
    }
    b.push_back(IAC);
    b.push_back(SE);
    return b;
}

// The left side is taken by value, so the append works on a copy.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct reader_case {
    const char* name;
    bytes input;
    std::string seen;
};

// 44 and 63 bytes: the buffer full.
std::string full_sub(const char* fill) {
    // 2c is option 44 in hex.
    std::string s = "sb2c";
    for (int i = 0; i < 63; i++) s += fill;
    return s;
}

// In the overlong rows the trailing 'k' or DO 1 shows that the reader found the real end and went
// back to data. In the row that breaks one off, IAC 241 ends the subnegotiation with no event at
// all, not even a command, and 'q' is data again. Inside a subnegotiation a WILL without an IAC
// before it is a plain byte, hence the fb in the last row.
const reader_case reader_cases[] = {
    {"data", {'a', 0, '\r'}, "d61 d00 d0d"},
    {"a doubled IAC is one data byte", {'a', IAC, IAC, 'b'}, "d61 dff d62"},
    {"option verbs", {IAC, WILL, 1, IAC, WONT, 3, IAC, DO, 44, IAC, DONT, 0}, "WILL01 WONT03 DO2c DONT00"},
    {"other commands", {IAC, 241, 'x', IAC, 249, IAC, 246}, "cmdf1 d78 cmdf9 cmdf6"},
    {"a subnegotiation, its IAC undoubled", {IAC, SB, 44, 107, IAC, IAC, 1, IAC, SE, 'z'}, "sb2c6bff01 d7a"},
    {"an empty subnegotiation", {IAC, SB, IAC, SE}, "sb"},
    {"one that fills the buffer", sub_of(44, 63, 'x'), full_sub("78")},
    {"doubled IACs that fill the buffer", sub_of(44, 63, IAC), full_sub("ff")},
    {"one byte too long: dropped whole, told once", sub_of(44, 64, 'x') + bytes{'k'}, "overlong2c d6b"},
    {"doubled IACs count against the bound", sub_of(44, 64, IAC) + bytes{'k'}, "overlong2c d6b"},
    {"far too long: told once", sub_of(24, 100000, IAC) + bytes{IAC, DO, 1}, "overlong18 DO01"},
    {"the next one is read afresh", sub_of(44, 200, 'x') + sub_of(44, 1, 7), "overlong2c sb2c07"},
    {"another command breaks one off", {IAC, SB, 44, 1, IAC, 241, 'q'}, "d71"},
    {"verbs and data inside one are its bytes", {IAC, SB, 24, WILL, 'a', IAC, SE}, "sb18fb61"},
};

struct telnet_reader : testing::TestWithParam<reader_case> {};

// The expected words are the same for each piece size, so a failure at one size alone points to
// state lost between two calls of telnet_feed.
TEST_P(telnet_reader, HandsOnWhatCameWhateverThePieces) {
    const reader_case& c = GetParam();
    // The first size feeds the input in one call. Size 1 cuts between every two bytes, so a
    // doubled IAC, a verb and its option, and IAC SE are all split.
    for (size_t piece : {c.input.size(), (size_t)1, (size_t)2, (size_t)3}) {
        std::string seen;
        // Filled by position, so the order must match the members of telnet_events: the two that
        // may be null come last.
        const telnet_events events = {&seen, on_data, on_option, on_sub, on_overlong, on_command};
        telnet_parser p;
        telnet_parser_start(p);
        for (size_t at = 0; at < c.input.size(); at += piece)
            telnet_feed(p, events, c.input.data() + at, std::min(piece, c.input.size() - at));
        EXPECT_EQ(seen, c.seen) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Telnet, telnet_reader, testing::ValuesIn(reader_cases),
                         [](const testing::TestParamInfo<reader_case>& info) {
                             // gtest takes no spaces or punctuation in a test name, so only
                             // letters and digits are kept. Two cases must still differ after
                             // that, as duplicate names are rejected.
                             std::string name;
                             for (const char* c = info.param.name; *c; c++)
                                 if (std::isalnum((unsigned char)*c)) name += *c;
                             return name;
                         });

// Both optional events are null here. The 70 bytes and the option make 71, past the bound of 64,
// so the overlong branch is reached as well as the command one; only the data on either side is
// seen.
TEST(telnet_reader_optional, CommandsAndOverlongNeedNoEvent) {
    std::string seen;
    const telnet_events events = {&seen, on_data, on_option, on_sub, nullptr, nullptr};
    telnet_parser p;
    telnet_parser_start(p);
    bytes input = bytes{IAC, 241, 'a'} + sub_of(44, 70, 'x') + bytes{'b'};
    telnet_feed(p, events, input.data(), input.size());
    EXPECT_EQ(seen, "d61 d62");
}

// The table: ours agrees to BINARY and SGA, theirs to BINARY, SGA and ECHO.
int we_may(uint8_t option) { return option == 0 || option == 3; }
int they_may(uint8_t option) { return option == 0 || option == 1 || option == 3; }

struct option_case {
    const char* name;
    bytes asked;  // our own requests first: verb, option pairs
    bytes peer;   // the peer's verb, option pairs
    bytes answers;
    uint8_t most_answers;
};

// In the last row, with a bound of 2, DO 0 is agreed (one answer), two repeats get nothing and
// cost nothing, DONT 0 is answered WONT (two answers), and the final DO 0 is let be although it
// would change the state. In the row before it the third DO 24 is let be, but DO 31 is still
// refused: each option has its own count.
const option_case option_cases[] = {
    {"a change is agreed", {}, {DO, 0, WILL, 3}, {WILL, 0, DO, 3}, 0},
    {"a repeat of the state gets nothing", {}, {DO, 0, DO, 0, WILL, 1, WILL, 1}, {WILL, 0, DO, 1}, 0},
    {"off repeated gets nothing", {}, {DONT, 0, WONT, 1, DONT, 3}, {}, 0},
    {"an answer to our request gets nothing", {WILL, 0, DO, 3}, {DO, 0, WILL, 3}, {}, 0},
    {"a refusal of our request gets nothing", {WILL, 0, DO, 3}, {DONT, 0, WONT, 3}, {}, 0},
    {"taking back is agreed", {}, {WILL, 1, WONT, 1, WONT, 1}, {DO, 1, DONT, 1}, 0},
    {"what we do not do is refused", {}, {DO, 24, WILL, 5, DO, 1}, {WONT, 24, DONT, 5, WONT, 1}, 0},
    {"a request after a refusal is refused again", {}, {DO, 24, DO, 24, DO, 24}, {WONT, 24, WONT, 24, WONT, 24}, 0},
    {"past the bound, let be", {}, {DO, 24, DO, 24, DO, 24, DO, 31}, {WONT, 24, WONT, 24, WONT, 31}, 2},
    {"the bound counts answers, not requests", {}, {DO, 0, DO, 0, DO, 0, DONT, 0, DO, 0}, {WILL, 0, WONT, 0}, 2},
};

struct telnet_option_table : testing::TestWithParam<option_case> {};

TEST_P(telnet_option_table, AnswersAChangeNeverARepeat) {
    const option_case& c = GetParam();
    telnet_options t;
    telnet_options_start(t, we_may, they_may, c.most_answers);
    // Written as i + 1 < size because size() - 1 would wrap round on the empty lists. These
    // requests only mark the table; nothing is sent.
    for (size_t i = 0; i + 1 < c.asked.size(); i += 2) telnet_ask(t, c.asked[i], c.asked[i + 1]);
    bytes answers;
    for (size_t i = 0; i + 1 < c.peer.size(); i += 2) {
        uint8_t answer = telnet_answer(t, c.peer[i], c.peer[i + 1]);
        // 0 means no answer is due, so silence leaves no trace in the list compared below.
        if (answer == 0) continue;
        answers.push_back(answer);
        answers.push_back(c.peer[i + 1]);
    }
    EXPECT_EQ(answers, c.answers);
}

INSTANTIATE_TEST_SUITE_P(Telnet, telnet_option_table, testing::ValuesIn(option_cases),
                         [](const testing::TestParamInfo<option_case>& info) {
                             // Same rule as for the reader's cases: letters and digits only, still
                             // distinct.
                             std::string name;
                             for (const char* c = info.param.name; *c; c++)
                                 if (std::isalnum((unsigned char)*c)) name += *c;
                             return name;
                         });

// Both sides on one table each, wired to each other: however they start,
// the talk ends, each side's view agreeing with the other's.
TEST(telnet_option_table_pair, TwoPeersNeverKeepEachOtherTalking) {
    telnet_options a, b;
    telnet_options_start(a, we_may, they_may, 0);
    // The two rules are swapped, so what `a` lets its peer do is what `b` is willing to do: `a`
    // asks DO 1 and `b` agrees to ECHO on its own side.
    telnet_options_start(b, they_may, we_may, 0);
    std::vector<std::pair<uint8_t, uint8_t>> to_b = {{WILL, 0}, {DO, 0}, {WILL, 3}, {DO, 1}, {DO, 24}};
    // The same list marks the requests as asked in `a` and is delivered to `b`; an unmarked
    // request would have its agreement answered as if it were a new one.
    for (const auto& r : to_b) telnet_ask(a, r.first, r.second);
    std::vector<std::pair<uint8_t, uint8_t>> to_a = {{WILL, 1}, {DO, 3}};
    for (const auto& r : to_a) telnet_ask(b, r.first, r.second);
    int exchanged = 0;
    // The limit makes an endless exchange fail the check below instead of hanging the test.
    while ((!to_a.empty() || !to_b.empty()) && exchanged < 1000) {
        // Answers wait for the next round, so requests from both sides cross: `b` meets WILL 3
        // while its own DO 3 is on the way, and both sides go from asked to on without a word.
        // Here the first round delivers 7 requests and the second 3 answers, DO 0, WILL 0 and WONT
        // 24, which end it.
        std::vector<std::pair<uint8_t, uint8_t>> next_a, next_b;
        for (const auto& r : to_b) {
            uint8_t answer = telnet_answer(b, r.first, r.second);
            if (answer != 0) next_a.push_back({answer, r.second});
        }
        for (const auto& r : to_a) {
            uint8_t answer = telnet_answer(a, r.first, r.second);
            if (answer != 0) next_b.push_back({answer, r.second});
        }
        exchanged += (int)(to_a.size() + to_b.size());
        to_a = next_a;
        to_b = next_b;
    }
    EXPECT_TRUE(to_a.empty() && to_b.empty()) << "still talking after " << exchanged;
    for (int option : {0, 1, 3, 24}) {
        EXPECT_EQ(a.ours[option], b.theirs[option]) << option;
        EXPECT_EQ(a.theirs[option], b.ours[option]) << option;
    }
    // The comparison above would also hold if every option had stayed off, so the outcomes are
    // pinned too.
    EXPECT_EQ(a.ours[0], telnet_on);
    EXPECT_EQ(a.theirs[0], telnet_on);
    EXPECT_EQ(a.ours[3], telnet_on);
    EXPECT_EQ(a.theirs[1], telnet_on);
    EXPECT_EQ(a.theirs[24], telnet_off);  // refused
}

// The writers: what the peer receives for data, an option and a
// subnegotiation, and that the reader gives back exactly what was written.
struct encode_case {
    bytes data;
    // Nonzero for a stream that is not binary, where CR goes out as CR NUL.
    int cr_nul;
    bytes stream;
};

TEST(TelnetWriters, DataIsEscapedAsTheStreamCarriesIt) {
    // In the row with CR, IAC and 0, the CR gains a NUL and the IAC is doubled, but the 0 is data
    // and goes out as it is: it follows an IAC, not a CR.
    const encode_case cases[] = {
        {{'a', 'b'}, 1, {'a', 'b'}},
        {{IAC}, 0, {IAC, IAC}},
        {{IAC, IAC}, 1, {IAC, IAC, IAC, IAC}},
        {{'\r', '\n'}, 1, {'\r', 0, '\n'}},
        {{'\r', '\n'}, 0, {'\r', '\n'}},
        {{'\r', IAC, 0}, 1, {'\r', 0, IAC, IAC, 0}},
        {{}, 1, {}},
    };
    for (const encode_case& c : cases) {
        // One byte more than the worst case, so the empty row has storage too. The filler would
        // show up if the count returned went past what was written.
        bytes out(2 * c.data.size() + 1, 0xAA);
        size_t n = telnet_encode(c.data.data(), c.data.size(), c.cr_nul, out.data());
        out.resize(n);
        EXPECT_EQ(out, c.stream) << c.data.size() << " bytes, cr_nul " << c.cr_nul;
        // Read back by the reader with the same rule, the data comes out whole.
        telnet_parser parser;
        telnet_parser_start(parser);
        struct back {
            bytes data;
            uint8_t after_cr;
            // The opposite of `cr_nul`: the reader must drop the NUL exactly when the writer adds
            // it.
            int binary;
        } got = {{}, 0, !c.cr_nul};
        // A lambda without captures converts to the plain function pointer the event needs, so its
        // state comes through `context`.
        auto take = [](void* context, uint8_t byte) {
            back& b = *(back*)context;
            if (telnet_data_byte(&b.after_cr, byte, b.binary)) b.data.push_back(byte);
        };
        const telnet_events events = {
            &got, take, [](void*, uint8_t, uint8_t) {}, [](void*, const uint8_t*, int) {}, nullptr, nullptr};
        telnet_feed(parser, events, out.data(), out.size());
        EXPECT_EQ(got.data, c.data);
    }
}

TEST(TelnetWriters, OptionsAndSubnegotiationsAreFramed) {
    bytes option(telnet_option_size);
    EXPECT_EQ(telnet_option_frame(DO, 44, option.data()), (size_t)telnet_option_size);
    EXPECT_EQ(option, (bytes{IAC, DO, 44}));

    const bytes value = {com_set_baudrate, 0, 0, 0x09, IAC};
    // Sized for a value made wholly of IACs, 5 + 2 * 5 = 15 bytes, then cut to the 11 written, as
    // only one byte is doubled.
    bytes frame(telnet_sub_frame_size(value.size()));
    frame.resize(telnet_sub_frame(option_com_port, value.data(), value.size(), frame.data()));
    // The value ends in IAC on purpose: of the three in a row, the first two are that byte and the
    // third opens IAC SE.
    EXPECT_EQ(frame, (bytes{IAC, SB, 44, 1, 0, 0, 0x09, IAC, IAC, IAC, SE}));
    EXPECT_LE(frame.size(), telnet_sub_frame_size(value.size()));
    std::string seen;
    const telnet_events events = {&seen, on_data, on_option, on_sub, on_overlong, on_command};
    telnet_parser parser;
    telnet_parser_start(parser);
    telnet_feed(parser, events, frame.data(), frame.size());
    EXPECT_EQ(seen, "sb2c01000009ff");
}

// A NUL right after a CR is padding only in a stream not sent binary, and
// only right after the CR.
TEST(TelnetWriters, TheReadersCrNulRule) {
    struct rule_case {
        bytes stream;
        int binary;
        bytes data;
    };
    // The third row shows a second CR keeping the rule armed for the NUL after it; in the fourth,
    // 'x' disarms it, so the 0 is data.
    const rule_case cases[] = {
        {{'\r', 0, 'a'}, 0, {'\r', 'a'}},
        {{'\r', 0, 'a'}, 1, {'\r', 0, 'a'}},
        {{'\r', '\r', 0}, 0, {'\r', '\r'}},
        {{'\r', 'x', 0}, 0, {'\r', 'x', 0}},
        {{0, 0}, 0, {0, 0}},
    };
    for (const rule_case& c : cases) {
        // Started afresh for each row, since a CR left over from one stream would swallow a NUL at
        // the start of the next.
        uint8_t after_cr = 0;
        bytes data;
        for (uint8_t byte : c.stream)
            if (telnet_data_byte(&after_cr, byte, c.binary)) data.push_back(byte);
        EXPECT_EQ(data, c.data) << "binary " << c.binary;
    }
}

}  // namespace
