// The int 14h entry of fossil.com, the test FOSSIL driver. The caller's
// AX BX CX DX go to fossil_regs, fossil_service runs on our own stack (as
// the receive interrupt does, start.S), and the registers it leaves in
// fossil_regs go back to the caller.

        .code16

        .section .text.fossil_entry, "ax"
        .globl  fossil_entry
fossil_entry:
        pushal
        push    %ds
        push    %es
        push    %fs
        push    %gs
        mov     %sp, %bp
        mov     %cs:machine_data_segment, %ax
        mov     %ax, %ds
        mov     %ax, %es
        // pushal's frame above the four segments: EDI ESI EBP ESP EBX EDX ECX EAX
        mov     %ss:36(%bp), %ax
        mov     %ax, fossil_regs
        mov     %ss:24(%bp), %ax
        mov     %ax, fossil_regs+2
        mov     %ss:32(%bp), %ax
        mov     %ax, fossil_regs+4
        mov     %ss:28(%bp), %ax
        mov     %ax, fossil_regs+6
        incb    entry_depth
        cmpb    $1, entry_depth
        jne     1f
        mov     %ss, outer_ss
        mov     %esp, outer_esp
        mov     %ds, %ax
        mov     %ax, %ss
        mov     $entry_stack_top, %esp
1:      cld
        calll   fossil_service
        cli
        decb    entry_depth
        jnz     2f
        mov     outer_ss, %ss
        mov     outer_esp, %esp
2:      mov     fossil_regs, %ax
        mov     %ax, %ss:36(%bp)
        mov     fossil_regs+2, %ax
        mov     %ax, %ss:24(%bp)
        mov     fossil_regs+4, %ax
        mov     %ax, %ss:32(%bp)
        mov     fossil_regs+6, %ax
        mov     %ax, %ss:28(%bp)
        pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popal
        iret

        .section .note.GNU-stack, "", @progbits
