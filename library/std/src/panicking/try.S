/* The catching frame of the panic machinery:

     int __kelm_try(void (*call)(void *data), void *data,
                    void (*on_catch)(void *data, void *exception));

   Calls `call(data)` and returns 0.  If an exception unwinds out of the
   call, the frame's exception table sends it to the landing pad below,
   which calls `on_catch(data, exception)` and returns 1.  The frame names
   kelm_eh_personality in its unwind information; its exception table marks
   the call as a catch.  The call of `on_catch` has its own call-site entry
   without a landing pad, so an exception raised inside it passes outward.

   `data` and `on_catch` stay in callee-saved registers: the unwinder
   restores those at the landing pad, and delivers the exception in RAX. */

#if defined(__APPLE__)

        .text
        .globl  ___kelm_try
        .p2align 4, 0x90
___kelm_try:
Lfunc_begin0:
        .cfi_startproc
        .cfi_personality 155, _kelm_eh_personality
        .cfi_lsda 16, Lexception0
        pushq   %rbx
        .cfi_def_cfa_offset 16
        pushq   %r12
        .cfi_def_cfa_offset 24
        subq    $8, %rsp
        .cfi_def_cfa_offset 32
        .cfi_offset %r12, -24
        .cfi_offset %rbx, -16
        movq    %rsi, %rbx
        movq    %rdx, %r12
        movq    %rdi, %rax
        movq    %rsi, %rdi
Ltmp0:
        callq   *%rax
Ltmp1:
        xorl    %eax, %eax
Lreturn0:
        addq    $8, %rsp
        popq    %r12
        popq    %rbx
        retq
Llanding0:
        movq    %rbx, %rdi
        movq    %rax, %rsi
Ltmp2:
        callq   *%r12
Ltmp3:
        movl    $1, %eax
        jmp     Lreturn0
Lfunc_end0:
        .cfi_endproc

        .section __TEXT,__gcc_except_tab
        .p2align 2
Lexception0:
        .byte   255                             /* landing-pad base: omitted */
        .byte   155                             /* type table: indirect pc-relative sdata4 */
        .uleb128 Lttbase0-Lttbaseref0
Lttbaseref0:
        .byte   1                               /* call sites: uleb128 */
        .uleb128 Lcst_end0-Lcst_begin0
Lcst_begin0:
        .uleb128 Ltmp0-Lfunc_begin0             /* the call of `call` */
        .uleb128 Ltmp1-Ltmp0
        .uleb128 Llanding0-Lfunc_begin0
        .byte   1                               /* action 1: catch */
        .uleb128 Ltmp2-Lfunc_begin0             /* the call of `on_catch` */
        .uleb128 Ltmp3-Ltmp2
        .byte   0                               /* no landing pad */
        .byte   0
Lcst_end0:
        .byte   1                               /* action 1: type filter 1 */
        .byte   0                               /*   no next action */
        .p2align 2
        .long   0                               /* type 1: every exception */
Lttbase0:

#else  /* ELF */

        .text
        .globl  __kelm_try
        .type   __kelm_try,@function
        .p2align 4, 0x90
__kelm_try:
.Lfunc_begin0:
        .cfi_startproc
        /* A shared library reaches the personality through a hidden data
           word (indirect, pc-relative, sdata4) rather than a text relocation. */
        .cfi_personality 0x9b, DW.ref.kelm_eh_personality
        .cfi_lsda 0x1b, .Lexception0
        pushq   %rbx
        .cfi_def_cfa_offset 16
        pushq   %r12
        .cfi_def_cfa_offset 24
        subq    $8, %rsp
        .cfi_def_cfa_offset 32
        .cfi_offset %r12, -24
        .cfi_offset %rbx, -16
        movq    %rsi, %rbx
        movq    %rdx, %r12
        movq    %rdi, %rax
        movq    %rsi, %rdi
.Ltmp0:
        callq   *%rax
.Ltmp1:
        xorl    %eax, %eax
.Lreturn0:
        .cfi_remember_state
        addq    $8, %rsp
        .cfi_def_cfa_offset 24
        popq    %r12
        .cfi_def_cfa_offset 16
        popq    %rbx
        .cfi_def_cfa_offset 8
        retq
        .cfi_restore_state
.Llanding0:
        movq    %rbx, %rdi
        movq    %rax, %rsi
.Ltmp2:
        callq   *%r12
.Ltmp3:
        movl    $1, %eax
        jmp     .Lreturn0
.Lfunc_end0:
        .size   __kelm_try, .Lfunc_end0-__kelm_try
        .cfi_endproc

        .section .gcc_except_table,"a",@progbits
        .p2align 2
.Lexception0:
        .byte   0xff                            /* landing-pad base: omitted */
        .byte   0x9b                            /* type table: indirect pc-relative sdata4 */
        .uleb128 .Lttbase0-.Lttbaseref0
.Lttbaseref0:
        .byte   0x01                            /* call sites: uleb128 */
        .uleb128 .Lcst_end0-.Lcst_begin0
.Lcst_begin0:
        .uleb128 .Ltmp0-.Lfunc_begin0           /* the call of `call` */
        .uleb128 .Ltmp1-.Ltmp0
        .uleb128 .Llanding0-.Lfunc_begin0
        .byte   0x01                            /* action 1: catch */
        .uleb128 .Ltmp2-.Lfunc_begin0           /* the call of `on_catch` */
        .uleb128 .Ltmp3-.Ltmp2
        .byte   0x00                            /* no landing pad */
        .byte   0x00
.Lcst_end0:
        .byte   0x01                            /* action 1: type filter 1 */
        .byte   0x00                            /*   no next action */
        .p2align 2
        .long   0                               /* type 1: every exception */
.Lttbase0:

        .hidden DW.ref.kelm_eh_personality
        .weak   DW.ref.kelm_eh_personality
        .section .data.DW.ref.kelm_eh_personality,"awG",@progbits,DW.ref.kelm_eh_personality,comdat
        .p2align 3
        .type   DW.ref.kelm_eh_personality,@object
        .size   DW.ref.kelm_eh_personality, 8
DW.ref.kelm_eh_personality:
        .quad   kelm_eh_personality

        .section .note.GNU-stack,"",@progbits

#endif
