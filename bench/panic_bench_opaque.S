/* int kelm_bench_opaque(int x): returns x + 1.  Written in assembly so
   that no compiler can see into it: a C++ try around a call of it cannot
   be optimised away, and both sides of the comparison call the same
   code. */
        .text
        .globl  kelm_bench_opaque
        .type   kelm_bench_opaque,@function
        .p2align 6
kelm_bench_opaque:
        .cfi_startproc
        leal    1(%rdi), %eax
        retq
        .cfi_endproc
        .size   kelm_bench_opaque, .-kelm_bench_opaque

        .section .note.GNU-stack,"",@progbits
