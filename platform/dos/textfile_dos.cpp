// One file read through DOS handles: open (3Dh), read (3Fh), close (3Eh).
// A name that DOS resolves to a character device (CON, AUX, NUL, ...) is
// refused, as IOCTL get device information (4400h) tells.
#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/textfile.h"

namespace {

int open_handle = -1;
unsigned char buffer[512];
uint16_t buffered = 0;
uint16_t position = 0;

const uint16_t is_character_device = 0x0080;

const char* failure = "";
int absent = 0;

// The DOS error codes that opening a file for reading can give.
const char* dos_failure(uint16_t code) {
    switch (code) {
        case 2: return "file not found";
        case 3: return "path not found";
        case 4: return "too many open files";
        case 5: return "access denied";
        default: return "DOS error";
    }
}

uint16_t offset_of(const void* p) { return (uint16_t)(uintptr_t)p; }

}  // namespace

int textfile_open(const char* name) {
    failure = "";
    absent = 0;
    machine_regs r = machine_regs_here();
    r.ax = 0x3D00;  // read only
    r.dx = offset_of(name);
    machine_int21(&r);
    if (r.flags & carry_flag) {
        failure = dos_failure(r.ax);
        absent = r.ax == 2;
        return 0;
    }
    open_handle = r.ax;
    buffered = position = 0;
    r = machine_regs_here();
    r.ax = 0x4400;
    r.bx = (uint16_t)open_handle;
    machine_int21(&r);
    if ((r.flags & carry_flag) || (r.dx & is_character_device)) {
        failure = "not a regular file";
        textfile_close();
        return 0;
    }
    return 1;
}

const char* textfile_failure() { return failure; }
int textfile_absent() { return absent; }
int textfile_shared() { return 0; }

// Only the current directory holds the settings on MS-DOS.
const char* user_settings_path() { return nullptr; }

int textfile_getc() {
    if (open_handle < 0) return -1;
    if (position == buffered) {
        machine_regs r = machine_regs_here();
        r.ax = 0x3F00;
        r.bx = (uint16_t)open_handle;
        r.cx = sizeof buffer;
        r.dx = offset_of(buffer);
        machine_int21(&r);
        if (r.flags & carry_flag) failure = dos_failure(r.ax);
        if ((r.flags & carry_flag) || r.ax == 0) return -1;
        buffered = r.ax;
        position = 0;
    }
    return buffer[position++];
}

void textfile_close() {
    if (open_handle >= 0) {
        machine_regs r = machine_regs_here();
        r.ax = 0x3E00;
        r.bx = (uint16_t)open_handle;
        machine_int21(&r);
    }
    open_handle = -1;
    buffered = position = 0;
}
