// The PC as it really is under MS-DOS: port I/O, the interrupt flag, DOS's
// vector functions, software interrupts, far memory; and the record of what
// the program changed, so every way out gives it back.
#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace {

const uint16_t pic_mask_port = 0x21;

// Vectors changed through pc_set_vector, with what they held before the
// first change.
enum { hooked_capacity = 8 };
struct hooked_vector {
    uint8_t number;
    far_address original;
};
hooked_vector hooked[hooked_capacity];
int hooked_count = 0;

int pic_mask_changed = 0;
uint8_t original_pic_mask = 0;

uint16_t offset_of(const void* p) { return (uint16_t)(uintptr_t)p; }

far_address dos_get_vector(uint8_t number) {
    machine_regs r = machine_regs_here();
    r.ax = (uint16_t)(0x3500 | number);
    machine_int21(&r);
    return far_address{r.bx, r.es};
}

void dos_set_vector(uint8_t number, far_address handler) {
    machine_regs r = machine_regs_here();
    r.ax = (uint16_t)(0x2500 | number);
    r.ds = handler.segment;
    r.dx = handler.offset;
    machine_int21(&r);
}

int same_address(far_address a, far_address b) { return a.offset == b.offset && a.segment == b.segment; }

}  // namespace

machine_regs machine_regs_here() {
    machine_regs r = {};
    r.ds = r.es = machine_segment();
    return r;
}

uint8_t far_peek8(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("pushw %%fs\n\tmov %w1, %%fs\n\tmovb %%fs:(%2), %0\n\tpopw %%fs"
                 : "=q"(value)
                 : "r"(segment), "r"((uint32_t)offset)
                 : "memory");
    return value;
}

uint32_t far_peek32(uint16_t segment, uint16_t offset) {
    uint32_t value;
    asm volatile("pushw %%fs\n\tmov %w1, %%fs\n\tmovl %%fs:(%2), %0\n\tpopw %%fs"
                 : "=r"(value)
                 : "r"(segment), "r"((uint32_t)offset)
                 : "memory");
    return value;
}

uint8_t pc_inb(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

void pc_outb(uint16_t port, uint8_t value) {
    if (port == pic_mask_port && !pic_mask_changed) {
        original_pic_mask = pc_inb(pic_mask_port);
        pic_mask_changed = 1;
    }
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void pc_interrupts_off() { asm volatile("cli" : : : "memory"); }

void pc_interrupts_on() { asm volatile("sti" : : : "memory"); }

far_address pc_get_vector(uint8_t number) { return dos_get_vector(number); }

void pc_set_vector(uint8_t number, far_address handler) {
    int known = 0;
    for (int i = 0; i < hooked_count; i++) known |= hooked[i].number == number;
    if (!known && hooked_count < hooked_capacity) {
        hooked[hooked_count].number = number;
        hooked[hooked_count].original = dos_get_vector(number);
        hooked_count++;
    }
    dos_set_vector(number, handler);
}

far_address pc_receive_handler() {
    return far_address{offset_of((const void*)machine_receive_entry), machine_segment()};
}

uint16_t pc_int14(uint8_t ah, uint8_t al, uint16_t bx, uint16_t dx) {
    machine_regs r = machine_regs_here();
    r.ax = (uint16_t)(ah << 8 | al);
    r.bx = bx;
    r.dx = dx;
    machine_int14(&r);
    return r.ax;
}

// The waits spin on the clock; all they need between passes is DOS's look
// for a Ctrl-C.
void pc_idle(int32_t) { dos_check_break(); }

void dos_check_break() {
    machine_regs r = machine_regs_here();
    r.ax = 0x0B00;
    machine_int21(&r);
}

uint16_t dos_write(uint16_t handle, const void* bytes, uint16_t count) {
    machine_regs r = machine_regs_here();
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = count;
    r.dx = offset_of(bytes);
    machine_int21(&r);
    return (r.flags & carry_flag) ? 0 : r.ax;
}

void machine_give_back() {
    // The mask first: DOS turns interrupts on inside its calls, and an IRQ
    // that arrives before its vector is back still finds our handler here.
    if (pic_mask_changed && pc_inb(pic_mask_port) != original_pic_mask) pc_outb(pic_mask_port, original_pic_mask);
    for (int i = hooked_count - 1; i >= 0; i--) {
        if (!same_address(dos_get_vector(hooked[i].number), hooked[i].original))
            dos_set_vector(hooked[i].number, hooked[i].original);
    }
}

void dos_terminate(uint8_t status) {
    machine_regs r = machine_regs_here();
    r.ax = (uint16_t)(0x4C00 | status);
    machine_int21(&r);
    for (;;) {
    }
}
