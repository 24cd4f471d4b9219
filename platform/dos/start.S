// Start-up of a .COM and the machine's entries. The C++ code is compiled
// for 16-bit real mode with 32-bit operands (gcc -m16): calls push 32-bit
// return addresses, and the high half of ESP must stay zero.

// The preprocessor would read the processor's name as its macro.
#undef i386

        .code16

        .section .text.start, "ax"
        .globl _start, start_386
_start:
        // Anything older than a 386 would stop at the first 32-bit
        // instruction, so the processor is tested first, in 8086 code: an
        // 8086 (or 186) keeps FLAGS bits 12-15 set whatever is popped, a 286
        // in real mode keeps them clear.
        .arch   i8086
        pushf
        pop     %bx             // the flags as DOS left them
        mov     %bx, %ax
        and     $0x0fff, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        mov     %bx, %cx
        or      $0xf000, %cx
        push    %cx
        popf
        pushf
        pop     %cx
        push    %bx
        popf
        and     $0xf000, %ax
        cmp     $0xf000, %ax
        je      too_old
        test    $0xf000, %cx
        jz      too_old
        .arch   i386
start_386:
        cld
        // DOS zeroes nothing past the end of the file.
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb
        mov     %cs, %ax
        mov     %ax, machine_psp
        mov     %ax, machine_data_segment
        movzwl  %sp, %esp
        xor     %ebp, %ebp
        calll   dos_start
1:      hlt
        jmp     1b

        // Nothing is hooked yet: say why on standard error, as every other
        // refusal, and end with status 2.
        .arch   i8086
too_old:
        mov     $old_processor_text, %dx
        mov     $old_processor_length, %cx
        mov     $2, %bx
        mov     $0x40, %ah
        int     $0x21
        mov     $0x4c02, %ax
        int     $0x21
        .arch   i386

        .section .rodata.old_processor_text, "a"
old_processor_text:
        .ascii  "hopline needs a 386 or later.\r\n"
        .set    old_processor_length, . - old_processor_text

        .text

// machine_intNN(machine_regs*): loads AX BX CX DX SI DI DS ES from the
// block, raises the interrupt, stores them and the flags back.
        .macro  int_caller name, number
        .section .text.\name, "ax"
        .globl  \name
\name:
        pushal
        push    %ds
        push    %es
        movl    40(%esp), %ebx
        push    %bx
        mov     0(%bx), %ax
        mov     4(%bx), %cx
        mov     6(%bx), %dx
        mov     8(%bx), %si
        mov     10(%bx), %di
        mov     14(%bx), %es
        pushw   12(%bx)
        mov     2(%bx), %bx
        pop     %ds
        int     $\number
        push    %ds
        push    %bx
        pushf
        push    %bp
        mov     %sp, %bp
        mov     %cs:machine_data_segment, %bx
        mov     %bx, %ds
        mov     8(%bp), %bx
        mov     %ax, 0(%bx)
        mov     %cx, 4(%bx)
        mov     %dx, 6(%bx)
        mov     %si, 8(%bx)
        mov     %di, 10(%bx)
        mov     %es, 14(%bx)
        pop     %bp
        pop     16(%bx)
        pop     2(%bx)
        pop     12(%bx)
        add     $2, %sp
        pop     %es
        pop     %ds
        popal
        retl
        .endm

        int_caller machine_int21, 0x21
        int_caller machine_int14, 0x14
        int_caller machine_int1a, 0x1a

        .section .text.machine_segment, "ax"
        .globl  machine_segment
machine_segment:
        xor     %eax, %eax
        mov     %cs, %ax
        retl

// An interrupt entry: saves everything on the interrupted stack, loads our
// segments and, unless it interrupted one of our own entries, moves to our
// interrupt stack. The routine runs with interrupts off and may enable
// them; an entry that nests (a byte arriving between the end of interrupt
// and the iret) stays on the stack it found.
        .macro  async_entry name, routine
        .section .text.\name, "ax"
        .globl  \name
\name:
        pushal
        push    %ds
        push    %es
        push    %fs
        push    %gs
        mov     %cs:machine_data_segment, %ax
        mov     %ax, %ds
        mov     %ax, %es
        incb    entry_depth
        cmpb    $1, entry_depth
        jne     1f
        mov     %ss, outer_ss
        mov     %esp, outer_esp
        mov     %ax, %ss
        mov     $entry_stack_top, %esp
1:      cld
        calll   \routine
        cli
        decb    entry_depth
        jnz     2f
        mov     outer_ss, %ss
        mov     outer_esp, %esp
2:      pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popal
        iret
        .endm

        async_entry machine_receive_entry, _Z22port_receive_interruptv
        async_entry machine_break_entry, machine_break_noted

// Critical error: fail the DOS call, so the program goes on to its own
// clean-up instead of being aborted with its vectors hooked.
        .section .text.machine_critical_entry, "ax"
        .globl  machine_critical_entry
machine_critical_entry:
        mov     $3, %al
        iret

        .data
        .globl  machine_psp, machine_data_segment, outer_ss, outer_esp, entry_depth
machine_psp:
        .word   0
// Where an entry finds our segment; read through CS.
machine_data_segment:
        .word   0
// The interrupted stack, while an entry runs on ours; entries of other
// files (a resident driver's) share them.
outer_ss:
        .word   0
outer_esp:
        .long   0
entry_depth:
        .byte   0

        .bss
        .balign 16
        .globl  entry_stack_top
entry_stack:
        .space  2048
entry_stack_top:

        .section .note.GNU-stack, "", @progbits
