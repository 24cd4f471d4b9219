// The Telnet layer: any bytes as a peer's stream, the first byte the size
// of the pieces they come in. Beside the sanitizers' findings it checks what
// the layer promises: the pieces change nothing, no subnegotiation handed on
// is longer than the buffer and an overlong one is told once, and a
// request is answered exactly when it would change the option's state.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "line/telnet.h"

namespace {

struct transcript {
    std::string seen;  // every event, as bytes
    // on_option lets telnet_answer change this table, so each run needs its own. With a shared
    // one, an option turned on in the first run would count as a repeat in the second and go
    // unanswered.
    telnet_options* table;
    std::vector<uint8_t> answers;  // verb, option pairs
    int overlong_told;
};

void on_data(void* context, uint8_t byte) {
    std::string& seen = ((transcript*)context)->seen;
    seen.push_back('d');
    seen.push_back((char)byte);
}

// Works out from the state before the call what telnet_answer must do, then compares. DO and DONT
// concern our side of the option, WILL and WONT the peer's, and the permission function is picked
// by the same split.
void on_option(void* context, uint8_t verb, uint8_t option) {
    transcript& t = *(transcript*)context;
    t.seen.push_back('o');
    t.seen.push_back((char)verb);
    t.seen.push_back((char)option);
    int about_ours = verb == telnet_do || verb == telnet_dont;
    uint8_t& state = about_ours ? t.table->ours[option] : t.table->theirs[option];
    // Copied before telnet_answer runs, because `state` refers to the very entry that call
    // changes.
    uint8_t before = state;
    uint8_t answer = telnet_answer(*t.table, verb, option);
    int wanted = verb == telnet_do || verb == telnet_will;
    int may = (about_ours ? t.table->we_may : t.table->they_may)(option);
    uint8_t should_be = wanted ? (may ? (uint8_t)telnet_on : before) : (uint8_t)telnet_off;
    fuzz_check(state == should_be, "the state is what was asked, if agreed");
    if (answer == 0) {
        fuzz_check(wanted ? may && (before == telnet_on || before == telnet_asked) : before != telnet_on,
                   "only a repeat of the state or an answer to our own request goes unanswered");
        return;
    }
    fuzz_check(wanted ? before != telnet_on : before == telnet_on, "a repeat of the state gets no answer");
    uint8_t agree = about_ours ? telnet_will : telnet_do;
    // Each refusing verb is numbered one above its agreeing one: WILL 251 and WONT 252, DO 253 and
    // DONT 254. A DO for an option we may not turn on thus expects 252.
    fuzz_check(answer == (wanted && may ? agree : (uint8_t)(agree + 1)), "agreed when we may, refused otherwise");
    t.answers.push_back(answer);
    t.answers.push_back(option);
}

void on_sub(void* context, const uint8_t* sub, int length) {
    transcript& t = *(transcript*)context;
    fuzz_check(length >= 0 && length <= telnet_sub_capacity, "a subnegotiation fits the buffer");
    t.seen.push_back('s');
    t.seen.append((const char*)sub, (size_t)length);
    t.seen.push_back('e');
}

void on_overlong(void* context, uint8_t option) {
    transcript& t = *(transcript*)context;
    t.seen.push_back('l');
    t.seen.push_back((char)option);
    t.overlong_told++;
}

void on_command(void* context, uint8_t command) {
    std::string& seen = ((transcript*)context)->seen;
    seen.push_back('c');
    seen.push_back((char)command);
}

// Together the two rules give every mix of permissions: option 0 passes both, 3 only this one, 2
// only `others`, and 1 neither.
int some(uint8_t option) { return option % 3 == 0; }
int others(uint8_t option) { return option % 2 == 0; }

void read_in_pieces(const uint8_t* data, size_t size, size_t piece, transcript& t) {
    telnet_parser p;
    telnet_parser_start(p);
    const telnet_events events = {&t, on_data, on_option, on_sub, on_overlong, on_command};
    // The same parser takes all the pieces, so its state must carry over each cut. Ten bytes in
    // pieces of 4 go as 4, 4 and 2; a piece of 0 would never advance.
    for (size_t at = 0; at < size; at += piece)
        telnet_feed(p, events, data + at, size - at < piece ? size - at : piece);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t piece = data[0] == 0 ? 1 : data[0];
    data++, size--;
    telnet_options whole_table, piece_table;
    telnet_options_start(whole_table, some, others, 0);
    telnet_options_start(piece_table, some, others, 0);
    transcript whole = {{}, &whole_table, {}, 0};
    transcript pieces = {{}, &piece_table, {}, 0};
    read_in_pieces(data, size, size == 0 ? 1 : size, whole);
    read_in_pieces(data, size, piece, pieces);
    fuzz_check(whole.seen == pieces.seen, "the pieces change nothing");
    fuzz_check(whole.answers == pieces.answers, "the pieces change no answer");
    fuzz_check(whole.overlong_told <= (int)(size / (telnet_sub_capacity + 3)) + 1, "an overlong one is told once");
    // Plain data grows most in the log, one byte in and two recorded, so 10 input bytes may log 20
    // at most.
    fuzz_check(whole.seen.size() <= 2 * size, "nothing is made up");
    return 0;
}
