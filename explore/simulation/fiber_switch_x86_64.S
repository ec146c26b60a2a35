// The context switch for x86-64 System V: saves the callee-saved registers on the running
// stack, swaps stack pointers and restores the other context's registers. Unlike
// swapcontext it makes no system call, which matters at millions of switches.

        .text

// void race_fiber_switch(void** saveStackPointer, void* loadStackPointer)
        .globl  race_fiber_switch
        .type   race_fiber_switch, @function
race_fiber_switch:
        .cfi_startproc
        pushq   %rbp
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        movq    %rsp, (%rdi)
        movq    %rsi, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        ret
        .cfi_endproc
        .size   race_fiber_switch, .-race_fiber_switch

// A new fiber's first "return" lands here with its entry in %r13 and argument in %r12.
        .globl  race_fiber_trampoline
        .type   race_fiber_trampoline, @function
race_fiber_trampoline:
        .cfi_startproc
        .cfi_undefined rip
        movq    %r12, %rdi
        callq   *%r13
        ud2
        .cfi_endproc
        .size   race_fiber_trampoline, .-race_fiber_trampoline

        .section .note.GNU-stack,"",@progbits
