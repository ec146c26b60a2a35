// The platform calls that end a worker's step, for x86-64 System V (see platform_call.h).
// Each saves the worker right where worker code called it: the callee-saved registers and
// the floating-point control state go onto the worker's stack in race_fiber_switch's layout,
// the call's kind and arguments into the thread's PendingCall, and the stack switches to the
// scheduler's, which race_fiber_switch left waiting. The scheduler resumes the worker with
// race_fiber_switch, whose result becomes the value of the call.

#include "explore/simulation/saved_context_x86_64.inc"

        .text

// PendingCall: kind at 0, the arguments at 8, 16 and 24, the worker's stack pointer at 32,
// the scheduler's at 40. Its address is the thread pointer (at %fs:0) plus the offset the
// GOT holds for it.
.macro PLATFORM_CALL name, kind
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        movl    $\kind, %eax
        jmp     race_suspend_worker
        .cfi_endproc
        .size   \name, .-\name
.endm

PLATFORM_CALL _Z16lockSharedStringv, 1
PLATFORM_CALL _Z17sleepMillisecondsj, 2
PLATFORM_CALL _Z14waitForThreadsPKPvj, 3
PLATFORM_CALL race_print_point, 7
PLATFORM_CALL _Z11startThreadPFjPvES_RNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE, 4

// unlockSharedString(): lets go of the lock at once, unless race_unlock says that letting go
// is a choice: then the worker is suspended in it, as in the calls above.
        .globl  _Z18unlockSharedStringv
        .type   _Z18unlockSharedStringv, @function
_Z18unlockSharedStringv:
        .cfi_startproc
        movq    (%rsp), %rdi
        subq    $8, %rsp
        .cfi_adjust_cfa_offset 8
        call    race_unlock
        addq    $8, %rsp
        .cfi_adjust_cfa_offset -8
        testb   %al, %al
        jnz     1f
        ret
1:
        movl    $8, %eax
        jmp     race_suspend_worker
        .cfi_endproc
        .size   _Z18unlockSharedStringv, .-_Z18unlockSharedStringv

// [[noreturn]] void race_suspend_for_good(uint32_t kind)
        .globl  race_suspend_for_good
        .type   race_suspend_for_good, @function
race_suspend_for_good:
        .cfi_startproc
        movl    %edi, %eax
        subq    $8, %rsp
        call    race_suspend_worker
        ud2
        .cfi_endproc
        .size   race_suspend_for_good, .-race_suspend_for_good

// Entered by a jump with the kind in %eax and the call's arguments in their registers; the
// return address on top is the worker's.
        .type   race_suspend_worker, @function
race_suspend_worker:
        .cfi_startproc
        movq    race_pending_call@gottpoff(%rip), %r11
        addq    %fs:0, %r11
        movl    %eax, 0(%r11)
        movq    %rdi, 8(%r11)
        movq    %rsi, 16(%r11)
        movq    %rdx, 24(%r11)
        call    race_suspend_here
        // Resumed: %rax holds the call's value.
        pushq   %rax
        .cfi_adjust_cfa_offset 8
        call    race_worker_resumed
        popq    %rax
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   race_suspend_worker, .-race_suspend_worker

// Saves the worker in race_fiber_switch's layout and loads the scheduler. Its return address
// leads back into race_suspend_worker, where race_fiber_switch lands on resuming.
        .type   race_suspend_here, @function
race_suspend_here:
        .cfi_startproc
        push_callee_saved
        // The control-state slot is zeroed first: its two spare bytes must not carry whatever
        // lay there, since the worker's state is compared byte for byte.
        pushq   $0
        .cfi_adjust_cfa_offset 8
        stmxcsr (%rsp)
        fnstcw  4(%rsp)
        // Aligned for the call, whose frame lies below what is saved and is gone with it.
        subq    $8, %rsp
        .cfi_adjust_cfa_offset 8
        call    race_worker_suspending
        addq    $8, %rsp
        .cfi_adjust_cfa_offset -8
        movq    race_pending_call@gottpoff(%rip), %r11
        addq    %fs:0, %r11
        movq    %rsp, 32(%r11)
        movq    40(%r11), %rsp
        .cfi_def_cfa rsp, 64
        .cfi_offset rbp, -16
        .cfi_offset rbx, -24
        .cfi_offset r12, -32
        .cfi_offset r13, -40
        .cfi_offset r14, -48
        .cfi_offset r15, -56
        pop_saved_context
        xorl    %eax, %eax
        ret
        .cfi_endproc
        .size   race_suspend_here, .-race_suspend_here

// A new worker's first resumption lands one byte in, past the nop, with the routine in %r12
// and its argument in %r13 (see simulation's worker stacks). An unwinder looks a return
// address up by the byte before it, which must lie in this function: this frame is the
// outermost, with no return address of its own.
        .globl  race_worker_trampoline
        .type   race_worker_trampoline, @function
race_worker_trampoline:
        .cfi_startproc
        .cfi_undefined rip
        nop
        call    race_worker_resumed
        movq    %r12, %rdi
        movq    %r13, %rsi
        call    race_run_worker
        movl    $5, %eax
        call    race_suspend_worker
        ud2
        .cfi_endproc
        .size   race_worker_trampoline, .-race_worker_trampoline

        .section .note.GNU-stack,"",@progbits
