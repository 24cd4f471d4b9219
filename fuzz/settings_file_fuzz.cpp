// The settings file: any bytes as hopline.ini's text, read from memory by
// the file's own reading between the command line and the checks of
// load_settings, and made into a call plan. Beside the sanitizers' findings
// it checks what the reading promises: every field ends inside itself, the
// four required values are there, and the text with CR LF line ends and
// more after a Ctrl-Z, given a byte at a time as the file reader gives it,
// reads as the plain text given at once.
#include <cstring>
#include <string>

#include "call/options.h"
#include "call/plan.h"
#include "call/settings_file.h"
#include "fuzz/fuzz_support.h"
#include "support/settings.h"

namespace {

char word_program[] = "hopline";
char word_options[] = "-fb2400";
char word_city[] = "GAATL";
char word_number[] = "5550123";
char* arguments[] = {word_program, word_options, word_city, word_number, nullptr};

call_plan plan;

struct settings_text {
    const std::string* bytes;
    size_t piece;  // bytes handed over at a time
};

void load_and_plan(void* context) {
    const settings_text& text = *(const settings_text*)context;
    const uint8_t* bytes = (const uint8_t*)text.bytes->data();
    size_t length = text.bytes->size();
    take_command_line(4, arguments);
    settings_text_begin();
    for (size_t at = 0; at < length; at += text.piece)
        if (!settings_text_take(bytes + at, length - at < text.piece ? length - at : text.piece)) break;
    settings_text_end();
    check_settings();
    compose_call_plan(&plan);
}

const char* const refusals[] = {
    "no userid",
    "no password",
    "no access number",
    "no dial-out prefix (dialprefix in %s, such as dialprefix ATDT)",
};

int is_refusal(const char* format) {
    for (const char* known : refusals)
        if (std::strcmp(format, known) == 0) return 1;
    // Values that do not fit where they go are refused, never cut.
    return std::strstr(format, "longer than") != nullptr;
}

struct outcome {
    int status;
    settings_record settings;
    call_plan plan;
    std::string fatal;
};

outcome read_as_settings(const std::string& bytes, size_t piece) {
    reset_process_blocks();
    outcome result;
    std::memset(&plan, 0, sizeof plan);
    settings_text text = {&bytes, piece};
    result.status = fuzz_call(load_and_plan, &text);
    result.settings = settings;
    result.plan = plan;
    result.fatal = fuzz_fatal_message();
    return result;
}

int ends_within(const char* field, size_t capacity) { return std::memchr(field, 0, capacity) != nullptr; }

int clean_value(const char* value) {
    return value[0] != ' ' && value[0] != '\t' && std::strchr(value, '\n') == nullptr;
}

void check_outcome(const outcome& o) {
    if (o.status != -1) {
        fuzz_check(o.status == 2, "a refusal ends with status 2");
        fuzz_check(fuzz_fatal_format() != nullptr && is_refusal(fuzz_fatal_format()), "known refusal");
        return;
    }
    const settings_record& s = o.settings;
    fuzz_check(ends_within(s.user_id, sizeof s.user_id) && s.user_id[0] != 0, "user id");
    fuzz_check(ends_within(s.password, sizeof s.password) && s.password[0] != 0, "password");
    fuzz_check(ends_within(s.access_number, sizeof s.access_number) && s.access_number[0] != 0, "access number");
    fuzz_check(ends_within(s.device, sizeof s.device), "device");
    fuzz_check(clean_value(s.user_id) && clean_value(s.password) && clean_value(s.access_number), "values");
    fuzz_check(s.dial_prefix_at == 0 && s.dial_suffix_at == 60 && s.modem_init_at == 120, "pool offsets");
    const char* prefix = s.code_pool + s.dial_prefix_at;
    fuzz_check(ends_within(prefix, dial_prefix_capacity) && prefix[0] != 0, "dial prefix");
    fuzz_check(std::strcmp(s.code_pool + s.dial_suffix_at, "\r") == 0, "dial suffix is one CR");
    const char* init = s.code_pool + s.modem_init_at;
    fuzz_check(ends_within(init, code_pool_size - s.modem_init_at), "modem init ends in the pool");
    size_t init_length = std::strlen(init);
    fuzz_check(init_length == 0 || init[init_length - 1] == '\r', "modem init ends with CR");
    fuzz_check(s.carrier_wait == 60, "carrier wait");
    fuzz_check(ends_within(o.plan.connect_text, sizeof o.plan.connect_text), "connect text");
    fuzz_check(std::strncmp(o.plan.connect_text, "C D/GAATL/24,", 13) == 0, "connect text format");
    fuzz_check(std::strcmp(o.plan.dial_text, "D5550123") == 0, "dial text");
}

int same(const outcome& a, const outcome& b) {
    return a.status == b.status && a.fatal == b.fatal && same_settings(a.settings, b.settings) &&
           std::memcmp(&a.plan, &b.plan, sizeof a.plan) == 0;
}

// Every line feed that has no carriage return before it gets one.
void add_crlf(std::string* out, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out->push_back('\r');
        out->push_back(bytes[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept from input to input, so that their buffers are not made anew.
    static std::string bytes, changed;
    bytes.assign((const char*)data, size);
    outcome plain = read_as_settings(bytes, size > 0 ? size : 1);
    check_outcome(plain);
    // The same lines with CR LF ends and more after a Ctrl-Z, given a byte
    // at a time as the file reader gives them.
    changed.clear();
    add_crlf(&changed, bytes);
    changed.append(
        "\x1A"
        "userid other\r\npassword other\r\n");
    fuzz_check(same(plain, read_as_settings(changed, 1)),
               "CR LF line ends, a byte at a time, with more after a Ctrl-Z, read the same");
    return 0;
}
