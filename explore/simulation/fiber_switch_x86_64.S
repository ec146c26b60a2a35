// The context switch for x86-64 System V: saves the callee-saved registers and the
// floating-point control state (MXCSR and the x87 control word, callee-saved as well) on the
// running stack, swaps stack pointers and restores the other context's. Unlike swapcontext it
// makes no system call, which matters at millions of switches. Its call frame information
// follows every push and pop, so that a debugger or profiler can unwind a context stopped
// anywhere inside it: both stacks hold the same layout at the same point.

#include "explore/simulation/saved_context_x86_64.inc"

        .text

// void* race_fiber_switch(void** saveStackPointer, void* loadStackPointer, void* result)
// The context it resumes sees `result` as the value of the call that suspended it.
        .globl  race_fiber_switch
        .type   race_fiber_switch, @function
race_fiber_switch:
        .cfi_startproc
        push_callee_saved
        leaq    -8(%rsp), %rsp
        .cfi_adjust_cfa_offset 8
        stmxcsr (%rsp)
        fnstcw  4(%rsp)

        movq    %rsp, (%rdi)
        movq    %rsi, %rsp

        pop_saved_context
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
