// Small character tests shared by the settings parser and the simulator, so
// each rule is written once.
#pragma once

// A blank between words: space or tab.
inline int is_blank(char c) { return c == ' ' || c == '\t'; }

// A decimal digit, whatever the locale.
inline int is_digit(int c) { return c >= '0' && c <= '9'; }

// ASCII letters only: the texts compared are commands and codes, never the
// user's own language.
inline char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }
