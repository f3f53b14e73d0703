// __kelm_probestack: see probestack.hpp for the convention.
//
// Mach-O prefixes C symbols with an underscore and has no ELF type/size
// directives; everything else is the same on both object formats.
#if defined(__APPLE__)
#define KELM_SYMBOL(name) _##name
#else
#define KELM_SYMBOL(name) name
#endif

        .text
        .globl  KELM_SYMBOL(__kelm_probestack)
#if !defined(__APPLE__)
        .type   __kelm_probestack, @function
#endif
        .p2align 4
KELM_SYMBOL(__kelm_probestack):
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        // The loop needs a counter and changes the flags: keep both.
        pushfq
        pushq   %r11
        movq    %rax, %r11

        cmpq    $0x1000, %r11
        jbe     2f
1:      // One page down, then touch the word just above the new top.
        subq    $0x1000, %rsp
        testq   %rsp, 8(%rsp)
        subq    $0x1000, %r11
        cmpq    $0x1000, %r11
        ja      1b
2:      // The last partial page (or the whole frame when it is smaller).
        subq    %r11, %rsp
        testq   %rsp, 8(%rsp)

        leaq    -16(%rbp), %rsp
        popq    %r11
        popfq
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
#if !defined(__APPLE__)
        .size   __kelm_probestack, . - __kelm_probestack
        .section .note.GNU-stack, "", @progbits
#endif
