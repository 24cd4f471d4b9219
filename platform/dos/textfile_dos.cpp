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

uint16_t offset_of(const void* p) { return (uint16_t)(uintptr_t)p; }

}  // namespace

int textfile_open(const char* name) {
    machine_regs r = machine_regs_here();
    r.ax = 0x3D00;  // read only
    r.dx = offset_of(name);
    machine_int21(&r);
    if (r.flags & carry_flag) return 0;
    open_handle = r.ax;
    buffered = position = 0;
    r = machine_regs_here();
    r.ax = 0x4400;
    r.bx = (uint16_t)open_handle;
    machine_int21(&r);
    if ((r.flags & carry_flag) || (r.dx & is_character_device)) {
        textfile_close();
        return 0;
    }
    return 1;
}

int textfile_getc() {
    if (open_handle < 0) return -1;
    if (position == buffered) {
        machine_regs r = machine_regs_here();
        r.ax = 0x3F00;
        r.bx = (uint16_t)open_handle;
        r.cx = sizeof buffer;
        r.dx = offset_of(buffer);
        machine_int21(&r);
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
