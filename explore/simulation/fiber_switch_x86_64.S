// The context switch for x86-64 System V: saves the callee-saved registers and the
// floating-point control state (MXCSR and the x87 control word, callee-saved as well) on the
// running stack, swaps stack pointers and restores the other context's. Unlike swapcontext it
// makes no system call, which matters at millions of switches. Its call frame information
// follows every push and pop, so that a debugger or profiler can unwind a context stopped
// anywhere inside it: both stacks hold the same layout at the same point.

        .text

// void* race_fiber_switch(void** saveStackPointer, void* loadStackPointer, void* result)
// The context it resumes sees `result` as the value of the call that suspended it.
        .globl  race_fiber_switch
        .type   race_fiber_switch, @function
race_fiber_switch:
        .cfi_startproc
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset rbp, 0
        pushq   %rbx
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset rbx, 0
        pushq   %r12
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset r12, 0
        pushq   %r13
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset r13, 0
        pushq   %r14
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset r14, 0
        pushq   %r15
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset r15, 0
        leaq    -8(%rsp), %rsp
        .cfi_adjust_cfa_offset 8
        stmxcsr (%rsp)
        fnstcw  4(%rsp)

        movq    %rsp, (%rdi)
        movq    %rsi, %rsp

        ldmxcsr (%rsp)
        fldcw   4(%rsp)
        leaq    8(%rsp), %rsp
        .cfi_adjust_cfa_offset -8
        popq    %r15
        .cfi_adjust_cfa_offset -8
        .cfi_restore r15
        popq    %r14
        .cfi_adjust_cfa_offset -8
        .cfi_restore r14
        popq    %r13
        .cfi_adjust_cfa_offset -8
        .cfi_restore r13
        popq    %r12
        .cfi_adjust_cfa_offset -8
        .cfi_restore r12
        popq    %rbx
        .cfi_adjust_cfa_offset -8
        .cfi_restore rbx
        popq    %rbp
        .cfi_adjust_cfa_offset -8
        .cfi_restore rbp
        movq    %rdx, %rax
        ret
        .cfi_endproc
        .size   race_fiber_switch, .-race_fiber_switch

// A new fiber's first "return" lands one byte in, past the nop, with its entry in %r13 and
// argument in %r12. An unwinder looks a return address up by the byte before it, which must
// lie in this function: this frame is the outermost, with no return address of its own.
        .globl  race_fiber_trampoline
        .type   race_fiber_trampoline, @function
race_fiber_trampoline:
        .cfi_startproc
        .cfi_undefined rip
        nop
        movq    %r12, %rdi
        callq   *%r13
        ud2
        .cfi_endproc
        .size   race_fiber_trampoline, .-race_fiber_trampoline

        .section .note.GNU-stack,"",@progbits
