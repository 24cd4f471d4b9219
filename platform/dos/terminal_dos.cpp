// No line is drawn in place on MS-DOS: standard error may be the console,
// a file or a printer, and the program does not ask which.
#include "platform/terminal.h"

int platform_terminal() { return terminal_none; }

int platform_terminal_columns() { return 0; }
