#include "tests/dosbox/cpu86.h"

#include <cstdio>
#include <cstring>

namespace {

const uint16_t carry = 0x0001, parity = 0x0004, zero = 0x0040, sign = 0x0080, overflow = 0x0800;

// FLAGS as the processor keeps them after a POPF: bit 1 always set, bits 3
// and 5 always clear; bits 12-15 always set on an 8086, always clear on a
// 286 in real mode; bit 15 always clear on a 386.
uint16_t as_kept(const cpu86& cpu, uint16_t value) {
    value = (uint16_t)((value | 0x0002) & ~0x0028);
    switch (cpu.model) {
        case cpu86_8086: return (uint16_t)(value | 0xF000);
        case cpu86_286: return (uint16_t)(value & 0x0FFF);
        case cpu86_386: return (uint16_t)(value & 0x7FFF);
    }
    return value;
}

uint8_t fetch(cpu86* cpu) { return cpu->memory[cpu->ip++]; }

uint16_t fetch16(cpu86* cpu) {
    uint16_t low = fetch(cpu);
    return (uint16_t)(low | fetch(cpu) << 8);
}

void push(cpu86* cpu, uint16_t value) {
    uint16_t& sp = cpu->regs[cpu86_sp];
    sp = (uint16_t)(sp - 2);
    cpu->memory[sp] = (uint8_t)value;
    cpu->memory[(uint16_t)(sp + 1)] = (uint8_t)(value >> 8);
}

uint16_t pop(cpu86* cpu) {
    uint16_t& sp = cpu->regs[cpu86_sp];
    uint16_t value = (uint16_t)(cpu->memory[sp] | cpu->memory[(uint16_t)(sp + 1)] << 8);
    sp = (uint16_t)(sp + 2);
    return value;
}

void set_result_flags(cpu86* cpu, uint16_t result, int carried, int overflowed) {
    uint16_t f = (uint16_t)(cpu->flags & ~(carry | parity | zero | sign | overflow));
    if (carried) f |= carry;
    if (overflowed) f |= overflow;
    if (result == 0) f |= zero;
    if (result & 0x8000) f |= sign;
    if (__builtin_popcount(result & 0xFF) % 2 == 0) f |= parity;
    cpu->flags = f;
}

// OR, AND and CMP of the group that 81 and 83 encode; 0 for the others.
int arithmetic(cpu86* cpu, int operation, uint16_t* target, uint16_t operand) {
    uint16_t a = *target;
    switch (operation) {
        case 1:
            *target = (uint16_t)(a | operand);
            set_result_flags(cpu, *target, 0, 0);
            return 1;
        case 4:
            *target = (uint16_t)(a & operand);
            set_result_flags(cpu, *target, 0, 0);
            return 1;
        case 7: {
            uint16_t r = (uint16_t)(a - operand);
            set_result_flags(cpu, r, operand > a, ((a ^ operand) & (a ^ r) & 0x8000) != 0);
            return 1;
        }
    }
    return 0;
}

// The register a ModRM byte names, which must be one (mod 3): the start-up
// code touches no memory but the stack.
uint16_t* register_operand(cpu86* cpu, uint8_t modrm) {
    if ((modrm & 0xC0) != 0xC0) return nullptr;
    return &cpu->regs[modrm & 7];
}

void dos_call(cpu86* cpu) {
    uint8_t function = (uint8_t)(cpu->regs[cpu86_ax] >> 8);
    char name[8];
    std::snprintf(name, sizeof name, "21/%02X", function);
    cpu->dos_calls.push_back(name);
    uint16_t dx = cpu->regs[cpu86_dx];
    switch (function) {
        case 0x09:
            for (uint16_t at = dx; cpu->memory[at] != '$' && cpu->output.size() < 65536; at++)
                cpu->output += (char)cpu->memory[at];
            cpu->regs[cpu86_ax] = (uint16_t)((cpu->regs[cpu86_ax] & 0xFF00) | '$');
            return;
        case 0x40:
            cpu->output_handle = cpu->regs[cpu86_bx];
            for (uint16_t i = 0; i < cpu->regs[cpu86_cx]; i++) cpu->output += (char)cpu->memory[(uint16_t)(dx + i)];
            cpu->regs[cpu86_ax] = cpu->regs[cpu86_cx];
            cpu->flags &= (uint16_t)~carry;
            return;
        case 0x4C:
            cpu->exited = 1;
            cpu->exit_status = cpu->regs[cpu86_ax] & 0xFF;
            return;
    }
    cpu->stopped = std::string("DOS function ") + (name + 3) + " is not modelled";
}

// One instruction; 0 when it is not one of ours.
int execute(cpu86* cpu, uint8_t op) {
    uint16_t* regs = cpu->regs;
    if (op >= 0x50 && op <= 0x57) {
        push(cpu, regs[op - 0x50]);
        return 1;
    }
    if (op >= 0x58 && op <= 0x5F) {
        regs[op - 0x58] = pop(cpu);
        return 1;
    }
    if (op >= 0xB8 && op <= 0xBF) {
        regs[op - 0xB8] = fetch16(cpu);
        return 1;
    }
    if (op >= 0xB0 && op <= 0xB7) {
        uint8_t value = fetch(cpu);
        uint16_t& r = regs[(op - 0xB0) & 3];
        r = op - 0xB0 < 4 ? (uint16_t)((r & 0xFF00) | value) : (uint16_t)((r & 0x00FF) | value << 8);
        return 1;
    }
    switch (op) {
        case 0x9C: push(cpu, cpu->flags); return 1;
        case 0x9D: cpu->flags = as_kept(*cpu, pop(cpu)); return 1;
        case 0x89:
        case 0x8B: {
            uint8_t modrm = fetch(cpu);
            uint16_t* rm = register_operand(cpu, modrm);
            if (rm == nullptr) return 0;
            uint16_t* reg = &regs[(modrm >> 3) & 7];
            if (op == 0x89)
                *rm = *reg;
            else
                *reg = *rm;
            return 1;
        }
        case 0x0D: return arithmetic(cpu, 1, &regs[cpu86_ax], fetch16(cpu));
        case 0x25: return arithmetic(cpu, 4, &regs[cpu86_ax], fetch16(cpu));
        case 0x3D: return arithmetic(cpu, 7, &regs[cpu86_ax], fetch16(cpu));
        case 0x81:
        case 0x83: {
            uint8_t modrm = fetch(cpu);
            uint16_t* rm = register_operand(cpu, modrm);
            if (rm == nullptr) return 0;
            uint16_t operand = op == 0x81 ? fetch16(cpu) : (uint16_t)(int16_t)(int8_t)fetch(cpu);
            return arithmetic(cpu, (modrm >> 3) & 7, rm, operand);
        }
        case 0xA9: set_result_flags(cpu, (uint16_t)(regs[cpu86_ax] & fetch16(cpu)), 0, 0); return 1;
        case 0xF7: {
            uint8_t modrm = fetch(cpu);
            uint16_t* rm = register_operand(cpu, modrm);
            if (rm == nullptr || (modrm & 0x38) != 0) return 0;
            set_result_flags(cpu, (uint16_t)(*rm & fetch16(cpu)), 0, 0);
            return 1;
        }
        case 0x74:
        case 0x75:
        case 0xEB: {
            int8_t offset = (int8_t)fetch(cpu);
            int taken = op == 0xEB || ((cpu->flags & zero) != 0) == (op == 0x74);
            if (taken) cpu->ip = (uint16_t)(cpu->ip + offset);
            return 1;
        }
        case 0xFC: cpu->flags &= (uint16_t)~0x0400; return 1;
        case 0xCD:
            if (fetch(cpu) != 0x21) return 0;
            dos_call(cpu);
            return 1;
    }
    return 0;
}

}  // namespace

void cpu86_load_com(cpu86* cpu, cpu86_model model, const std::string& image) {
    cpu->model = model;
    std::memset(cpu->memory, 0, sizeof cpu->memory);
    std::memcpy(cpu->memory + 0x100, image.data(), image.size() < 0xFE00 ? image.size() : 0xFE00);
    std::memset(cpu->regs, 0, sizeof cpu->regs);
    cpu->regs[cpu86_sp] = 0xFFFE;
    cpu->ip = 0x100;
    cpu->flags = as_kept(*cpu, 0x0202);
    cpu->output.clear();
    cpu->dos_calls.clear();
    cpu->exited = 0;
    cpu->exit_status = -1;
    cpu->stopped.clear();
}

void cpu86_run(cpu86* cpu, uint16_t stop_at, int limit) {
    for (int i = 0; i < limit && !cpu->exited && cpu->stopped.empty(); i++) {
        if (cpu->ip == stop_at) return;
        uint16_t at = cpu->ip;
        if (!execute(cpu, fetch(cpu))) {
            cpu->ip = at;
            char text[64];
            std::snprintf(text, sizeof text, "instruction %02X at %04X is not 8086 code we know", cpu->memory[at], at);
            cpu->stopped = text;
        }
    }
    if (!cpu->exited && cpu->stopped.empty() && cpu->ip != stop_at) cpu->stopped = "ran out of instructions";
}
