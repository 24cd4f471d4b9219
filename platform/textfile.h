// Raw reading of one file at a time; the text-mode rules are applied above.
#pragma once

// 1 when the file is open; 0 when it cannot be opened or is not a regular
// file (a FIFO, a device, a directory), which is refused without waiting.
int textfile_open(const char* name);
// Why the last textfile_open failed, or the read after it, in a few words
// for a message; empty while nothing has.
const char* textfile_failure();
// Nonzero when the last textfile_open failed because there is no such file.
int textfile_absent();
// Nonzero when users other than its owner may read the open file; 0 where
// files have no owners.
int textfile_shared();
// The next byte, 0 to 255, or -1 at the end of the file or on a read error
// (which textfile_failure then names).
int textfile_getc();
void textfile_close();

// Where the user keeps hopline.ini when the current directory has none, or
// nullptr where there is no such place.
const char* user_settings_path();
