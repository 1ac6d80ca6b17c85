// __chkstk for ARM64 Windows, which the compiler calls before it lowers the
// stack pointer by more than a page: x15 holds the size in 16-byte units, and
// each page from the stack pointer down to the new one is touched in order,
// so that the stack's guard page moves down one page at a time. Only x16 and
// x17 (and the flags) change. Zig's compiler_rt has one, in an object whose
// tables and locks (13 KiB) come with it; this one is linked ahead of it.
    .text
    .p2align 2
    .globl __chkstk
__chkstk:
    lsl     x16, x15, #4        // bytes still to probe
    mov     x17, sp
1:  cmp     x16, #4096
    b.ls    2f
    sub     x17, x17, #4096     // the next whole page down
    ldr     xzr, [x17]
    sub     x16, x16, #4096
    b       1b
2:  sub     x17, x17, x16       // the last, partial page: the new stack pointer
    ldr     xzr, [x17]
    ret
