// The subscribers file: any bytes as its contents. Beside the sanitizers'
// findings it checks what the file promises: a refusal never quotes the
// file (so never a password), and when the file is taken, the first
// well-formed line's user id and password are accepted and nothing with a
// byte changed is.
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "sim/gateway/subscribers.h"

namespace {

int is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The first line's two fields, as a reader of the format sees them.
int first_entry(const std::string& text, std::string& user, std::string& password) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string fields[3];
        int count = 0;
        for (size_t i = at; i < end;) {
            while (i < end && is_blank(text[i])) i++;
            if (i == end || (count == 0 && text[i] == '#')) break;
            size_t stop = i;
            while (stop < end && !is_blank(text[stop])) stop++;
            if (count < 3) fields[count] = text.substr(i, stop - i);
            count++;
            i = stop;
        }
        at = end + 1;
        if (count == 0) continue;
        if (count != 2) return 0;
        user = fields[0];
        password = fields[1];
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string contents((const char*)data, size);
    std::string error;
    int taken = subscribers_take(contents, "FILE", error);
    fuzz_check(taken == subscribers_in_use(), "in use exactly when taken");
    if (!taken) {
        fuzz_check(error.rfind("FILE", 0) == 0, "a refusal names the file");
        static const char* const reasons[] = {": a user id without a password", ": more than a user id and a password",
                                              ": a user id or password longer than 63 characters",
                                              " names no subscriber"};
        int known = 0;
        for (const char* reason : reasons) {
            size_t n = std::string(reason).size();
            known |= error.size() >= n && error.compare(error.size() - n, n, reason) == 0;
        }
        // A control byte is named by its value and column only.
        size_t control = error.rfind(": a control byte (0x");
        if (control != std::string::npos) {
            unsigned value = 0;
            int column = 0, used = 0;
            const char* at = error.c_str() + control;
            known |= std::sscanf(at, ": a control byte (0x%2x) at column %d%n", &value, &column, &used) == 2 &&
                     at[used] == 0 && column > 0;
        }
        fuzz_check(known, "a refusal is one of the fixed texts, quoting nothing of the file");
        return 0;
    }
    std::string user, password;
    if (first_entry(contents, user, password) && user.find('\0') == std::string::npos &&
        password.find('\0') == std::string::npos) {
        fuzz_check(subscribers_accept(user.c_str(), password.c_str()) == 1, "the first subscriber is accepted");
        // Another line may hold the longer one: only then is it accepted.
        std::string other = password + "x";
        if (contents.find(other) == std::string::npos)
            fuzz_check(!subscribers_accept(user.c_str(), other.c_str()), "a longer password is refused");
        fuzz_check(!subscribers_accept((user + password).c_str(), ""), "an empty password is never one");
    }
    subscribers_clear();
    return 0;
}
