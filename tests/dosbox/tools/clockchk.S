// A BIOS turns the tick count back to 0 at midnight (1800B0h ticks) and
// notes the day's end at 0040:0070; DOSBox's timer counts on instead. This
// int 1Ch hook, called on every tick after the count has moved, does what
// the BIOS does, so the clock is tested against a real midnight.

        .code16

        .section .text.clockchk_midnight, "ax"
        .globl  clockchk_midnight
clockchk_midnight:
        push    %ds
        push    %ax
        mov     $0x40, %ax
        mov     %ax, %ds
        cmpw    $0x18, 0x6e
        jb      2f
        ja      1f
        cmpw    $0xb0, 0x6c
        jb      2f
1:      movw    $0, 0x6c
        movw    $0, 0x6e
        movb    $1, 0x70
2:      pop     %ax
        pop     %ds
        ljmp    *%cs:clockchk_old_1c

        .data
        .globl  clockchk_old_1c
clockchk_old_1c:
        .long   0

        .section .note.GNU-stack, "", @progbits
