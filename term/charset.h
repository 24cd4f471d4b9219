// The line's bytes as the user's terminal shows them: a BBS's CP437 (or
// Latin-1) turned into the locale's characters with the C library's iconv.
// Bytes below 128 are ASCII in every one of these, so control codes and
// ANSI escape sequences pass as they came.
#pragma once
#include <cstddef>
#include <string>

#include "term/term_options.h"

// 1 when the conversion is ready; 0 with a reason when iconv has none.
int charset_begin(term_charset charset, char* error, size_t capacity);
// Appends to `shown` what the bytes look like on the terminal.
void charset_show(const unsigned char* bytes, size_t count, std::string& shown);
void charset_end();
