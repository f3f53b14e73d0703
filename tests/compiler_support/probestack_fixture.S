// A harness for the stack probe: switch to a given stack, load every
// register from a table, call the probe, and store every register back.
//
// void kelm_test_probe_harness(const u64 in[16], u64 out[17], void* stack_top, void* probe)
//   table: rax (the frame size), rbx, rcx, rdx, rsi, rdi, rbp, r8 .. r15, rflags
//   out[16]: the stack pointer after the call, for the caller to check
        .text
        .globl  kelm_test_probe_harness
        .type   kelm_test_probe_harness, @function
kelm_test_probe_harness:
        pushq   %rbx
        pushq   %rbp
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        // The new stack: [top-8] old stack pointer, [top-16] out, [top-24] probe.
        movq    %rsp, -8(%rdx)
        leaq    -8(%rdx), %rsp
        pushq   %rsi
        pushq   %rcx

        pushq   120(%rdi)
        popfq
        movq    0(%rdi), %rax
        movq    8(%rdi), %rbx
        movq    16(%rdi), %rcx
        movq    24(%rdi), %rdx
        movq    32(%rdi), %rsi
        movq    48(%rdi), %rbp
        movq    56(%rdi), %r8
        movq    64(%rdi), %r9
        movq    72(%rdi), %r10
        movq    80(%rdi), %r11
        movq    88(%rdi), %r12
        movq    96(%rdi), %r13
        movq    104(%rdi), %r14
        movq    112(%rdi), %r15
        movq    40(%rdi), %rdi
        call    *(%rsp)

        pushfq
        pushq   %rax
        movq    24(%rsp), %rax          // out
        movq    %rbx, 8(%rax)
        movq    %rcx, 16(%rax)
        movq    %rdx, 24(%rax)
        movq    %rsi, 32(%rax)
        movq    %rdi, 40(%rax)
        movq    %rbp, 48(%rax)
        movq    %r8, 56(%rax)
        movq    %r9, 64(%rax)
        movq    %r10, 72(%rax)
        movq    %r11, 80(%rax)
        movq    %r12, 88(%rax)
        movq    %r13, 96(%rax)
        movq    %r14, 104(%rax)
        movq    %r15, 112(%rax)
        popq    %rbx
        movq    %rbx, 0(%rax)
        popq    %rbx
        movq    %rbx, 120(%rax)
        movq    %rsp, 128(%rax)         // back at the probe slot, as at the call
        addq    $16, %rsp               // probe and out
        movq    (%rsp), %rsp

        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbp
        popq    %rbx
        ret
        .size   kelm_test_probe_harness, . - kelm_test_probe_harness
        .section .note.GNU-stack, "", @progbits
