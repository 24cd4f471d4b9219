// The resident half of breakin: presses Ctrl-C or Ctrl-Break for a test,
// a given number of timer ticks after it was loaded, the way a real PC
// delivers them. Ctrl-Break: the BIOS keyboard handler raises int 1Bh from
// inside a hardware interrupt; here the timer's int 1Ch does the same.
// Ctrl-C: DOS raises int 23h when a console function (01h to 0Ch) finds
// the key; DOSBox's DOS makes no such check, so our int 21h hook makes it
// once the time has come.

        .code16

        .section .text.breakin_timer, "ax"
        .globl  breakin_timer
breakin_timer:
        cmpw    $0, %cs:breakin_countdown
        je      2f
        decw    %cs:breakin_countdown
        jnz     2f
        cmpb    $'B', %cs:breakin_mode
        jne     1f
        int     $0x1b
        jmp     2f
1:      movb    $1, %cs:breakin_armed
2:      ljmp    *%cs:breakin_old_1c

        .section .text.breakin_dos, "ax"
        .globl  breakin_dos
breakin_dos:
        cmpb    $0, %cs:breakin_armed
        je      1f
        cmp     $0x01, %ah
        jb      1f
        cmp     $0x0c, %ah
        ja      1f
        movb    $0, %cs:breakin_armed
        int     $0x23
1:      ljmp    *%cs:breakin_old_21

        .data
        .globl  breakin_countdown, breakin_mode, breakin_armed, breakin_old_1c, breakin_old_21
breakin_countdown:
        .word   0
breakin_mode:
        .byte   0
breakin_armed:
        .byte   0
breakin_old_1c:
        .long   0
breakin_old_21:
        .long   0

        .section .note.GNU-stack, "", @progbits
