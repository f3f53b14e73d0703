/* unsigned kelm_test_stack_misalignment(void): how far the stack pointer was
   from the alignment a call must leave (16 bytes) when this function was
   called: 0 for a correct caller. */
        .text
        .globl  kelm_test_stack_misalignment
        .type   kelm_test_stack_misalignment,@function
        .p2align 4
kelm_test_stack_misalignment:
        .cfi_startproc
        leaq    8(%rsp), %rax
        andl    $15, %eax
        retq
        .cfi_endproc
        .size   kelm_test_stack_misalignment, .-kelm_test_stack_misalignment

        .section .note.GNU-stack,"",@progbits
