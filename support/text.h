// Small character tests shared by the settings parsers, the MS-DOS start-up
// and the simulator, so each rule is written once.
//
// The one support header the platform may include: it includes nothing and
// calls nothing, so it adds no edge from platform/ back up to support/.
#pragma once

// A blank between words: space or tab.
inline int is_blank(char c) { return c == ' ' || c == '\t'; }

// ASCII letters only: the texts compared are commands and codes, never the
// user's own language.
inline char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }
