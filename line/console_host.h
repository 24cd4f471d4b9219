// The system console is never a modem: modem commands sent there would land
// on the machine's own screen or serial console.
#pragma once

// 1 when `path`, symbolic links resolved, is /dev/console, a virtual
// console (/dev/tty0, /dev/tty1, ...) or a device in the kernel's list of
// the console's devices; nothing is opened.
int is_system_console(const char* path);

// The kernel's list of the console's devices, names under /dev separated by
// blanks; the tests give a list of their own.
extern const char* console_list_path;
