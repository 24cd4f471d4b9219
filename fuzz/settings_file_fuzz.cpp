// The settings file: any bytes as hopline.ini, read by load_settings and
// made into a call plan. Beside the sanitizers' findings it checks what
// the reading promises: every field ends inside itself, the four required
// values are there, and a file with CR LF line ends, or with anything after
// a Ctrl-Z, reads the same as the plain one.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "call/load_settings.h"
#include "call/plan.h"
#include "fuzz/fuzz_support.h"
#include "platform/textfile.h"
#include "support/settings.h"

namespace {

char word_program[] = "hopline";
char word_options[] = "-fb2400";
char word_city[] = "GAATL";
char word_number[] = "5550123";
char* arguments[] = {word_program, word_options, word_city, word_number, nullptr};

call_plan plan;

void load_and_plan(void*) {
    load_settings(4, arguments);
    compose_call_plan(&plan);
}

const char* const refusals[] = {
    "can't open `%s' (%s: %s)", "no userid", "no password", "no access number", "no dial-out prefix",
};

int is_refusal(const char* format) {
    for (const char* known : refusals)
        if (std::strcmp(format, known) == 0) return 1;
    // Values that do not fit where they go are refused, never cut.
    return std::strstr(format, "longer than") != nullptr;
}

void write_settings(const std::string& bytes) {
    int fd = open("hopline.ini", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    fuzz_check(fd >= 0, "create hopline.ini");
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        fuzz_check(n > 0, "write hopline.ini");
        done += (size_t)n;
    }
    close(fd);
}

struct outcome {
    int status;
    settings_record settings;
    call_plan plan;
    std::string fatal;
};

outcome read_as_settings(const std::string& bytes) {
    write_settings(bytes);
    reset_process_blocks();
    outcome result;
    std::memset(&plan, 0, sizeof plan);
    result.status = fuzz_call(load_and_plan, nullptr);
    // A refusal from inside the reading leaves the file open; the program
    // would have ended there.
    textfile_close();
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
std::string with_crlf(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
        out += bytes[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_check(chdir(fuzz_work_dir()) == 0, "chdir to the work directory");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes((const char*)data, size);
    outcome plain = read_as_settings(bytes);
    check_outcome(plain);
    fuzz_check(same(plain, read_as_settings(with_crlf(bytes))), "CR LF line ends read the same");
    fuzz_check(same(plain, read_as_settings(bytes + "\x1A" + "userid other\npassword other\n")),
               "nothing after Ctrl-Z counts");
    return 0;
}
