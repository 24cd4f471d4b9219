// Raw reading of one file at a time; the text-mode rules are applied above.
#pragma once

// 1 when the file is open; 0 when it cannot be opened or is not a file (a
// character device or a directory).
int textfile_open(const char* name);
// The next byte, 0 to 255, or -1 at the end of the file or on a read error.
int textfile_getc();
void textfile_close();
