/*
 * Turns bytes from the line into text for the terminal, with its state in one file-wide block.
 * charset_begin picks the way: a table filled once for the single-byte sets, an iconv descriptor
 * for UTF-8 on another kind of terminal, or neither when bytes go through unchanged. charset_show
 * follows that choice for each chunk it is given, and charset_end closes the descriptor and drops
 * bytes held back. Call charset_begin before charset_show; one conversion can be active at a time.
 */
#include "term/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct charset_block {
    term_charset charset;
    // Zero-ended, so at most 7 bytes each. CP437's byte 196, a horizontal line, is high[68]: E2 94
    // 80 on a UTF-8 terminal.
    char high[128][8];         // the shown form of each byte from 128 on
    iconv_t from_utf8;         // utf8 on a terminal that is not UTF-8
    unsigned char pending[8];  // the start of a UTF-8 sequence not yet complete
    size_t pending_count;
};

charset_block block;

// Marks "none open" in block.from_utf8. The block starts out zeroed, so charset_end takes a zero
// there the same way and may run before any begin.
const iconv_t no_iconv = (iconv_t)-1;

// The locale's character set; the plain C locale's ASCII counts as UTF-8,
// as nearly every terminal today is, or box drawing would show as '?'.
const char* terminal_codeset() {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || codeset[0] == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
    return codeset;
}

int is_utf8(const char* codeset) { return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0; }

int fill_table(const char* from, const char* to, char* error, size_t capacity) {
    iconv_t converter = iconv_open(to, from);
    if (converter == no_iconv) {
        std::snprintf(error, capacity, "no conversion from %s to %s: %s", from, to, std::strerror(errno));
        return 0;
    }
    for (int i = 0; i < 128; i++) {
        char in[1] = {(char)(128 + i)};
        char* in_at = in;
        size_t in_left = 1;
        char* out_at = block.high[i];
        size_t out_left = sizeof block.high[i] - 1;
        // Puts the converter back in its initial state, so that no byte's result depends on the
        // one before it.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == (size_t)-1) {
            block.high[i][0] = '?';
            out_at = block.high[i] + 1;
        }
        *out_at = 0;
    }
    iconv_close(converter);
    return 1;
}

}  // namespace

int charset_begin(term_charset charset, char* error, size_t capacity) {
    // Frees an earlier begin's descriptor and leaves from_utf8 at no_iconv, which charset_show
    // reads as pass-through for UTF-8.
    charset_end();
    block.charset = charset;
    const char* codeset = terminal_codeset();
    char target[64];
    // With //TRANSLIT iconv may put a similar character where the terminal's set lacks the exact
    // one.
    std::snprintf(target, sizeof target, "%s//TRANSLIT", codeset);
    switch (charset) {
        case charset_cp437: return fill_table("CP437", target, error, capacity);
        case charset_latin1: return fill_table("ISO-8859-1", target, error, capacity);
        case charset_utf8:
            if (is_utf8(codeset)) return 1;
            block.from_utf8 = iconv_open(target, "UTF-8");
            if (block.from_utf8 == no_iconv) {
                std::snprintf(error, capacity, "no conversion from UTF-8 to %s: %s", codeset, std::strerror(errno));
                return 0;
            }
            return 1;
        case charset_raw: return 1;
    }
    return 1;
}

void charset_show(const unsigned char* bytes, size_t count, std::string& shown) {
    if (block.charset == charset_raw || (block.charset == charset_utf8 && block.from_utf8 == no_iconv)) {
        shown.append((const char*)bytes, count);
        return;
    }
    if (block.charset == charset_utf8) {
        // A sequence cut between two reads waits for its rest.
        std::string in((const char*)block.pending, block.pending_count);
        in.append((const char*)bytes, count);
        char* in_at = in.data();
        size_t in_left = in.size();
        while (in_left > 0) {
            char out[256];
            char* out_at = out;
            size_t out_left = sizeof out;
            size_t done = iconv(block.from_utf8, &in_at, &in_left, &out_at, &out_left);
            shown.append(out, (size_t)(out_at - out));
            // E2BIG only means that out is full: it has just been appended, so the next round goes
            // on with an empty one.
            if (done != (size_t)-1 || errno == E2BIG) continue;
            // EINVAL is a sequence cut off at the end of the input. E2 94 stays in pending until a
            // later call brings the 80.
            if (errno == EINVAL && in_left < sizeof block.pending) break;
            shown.push_back('?');  // not UTF-8: shown as such, and on
            in_at++;
            in_left--;
        }
        block.pending_count = in_left;
        std::memcpy(block.pending, in_at, in_left);
        return;
    }
    for (size_t i = 0; i < count; i++) {
        if (bytes[i] < 128) {
            shown.push_back((char)bytes[i]);
        } else {
            shown.append(block.high[bytes[i] - 128]);
        }
    }
}

void charset_end() {
    if (block.from_utf8 != no_iconv && block.from_utf8 != (iconv_t)0) iconv_close(block.from_utf8);
    block.from_utf8 = no_iconv;
    block.pending_count = 0;
}
