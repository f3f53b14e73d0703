/* The catching frame of the panic machinery:

     struct TryOutcome { uintptr_t value; uintptr_t caught; };
     TryOutcome __kelm_try(void *data, void *call);

   Calls `call(data)`; `data` already sits in the register the call reads
   it from.  When the call returns, the outcome is what it left in RAX (a
   return value of up to eight bytes of the integer class, or nothing in
   particular) and `caught` = 0.  When an exception unwinds out
   of it, the frame's exception table sends it to the landing pad below,
   and the outcome is the exception pointer with `caught` = 1.  The frame
   names kelm_eh_personality in its unwind information; its exception table
   marks the call as a catch.

   The routine keeps nothing across the call but the stack: the unwinder
   restores RSP at the landing pad and delivers the exception in RAX.  The
   word pushed to align the callee's stack is the 0 that the normal return
   pops into `caught`.  With
   the value passed straight through, a closure whose last step is a call
   can tail-call it, so that catching costs one frame.

   Code built for ELF with unwind tables catches in the calling function's
   own frame instead (`enter_catching_frame` in panicking.hpp), one call
   and one jump less; this frame serves every other build, and programs
   built before. */

#if defined(__APPLE__)

        .text
        .globl  ___kelm_try
        .p2align 4, 0x90
___kelm_try:
Lfunc_begin0:
        .cfi_startproc
        .cfi_personality 155, _kelm_eh_personality
        .cfi_lsda 16, Lexception0
        pushq   $0                              /* aligns the callee's stack; popped as `caught` */
        .cfi_def_cfa_offset 16
Ltmp0:
        callq   *%rsi
Ltmp1:
        .cfi_remember_state
        popq    %rdx                            /* returned: caught = 0, the value stays in RAX */
        .cfi_def_cfa_offset 8
        retq
        .cfi_restore_state
Llanding0:
        movl    $1, %edx                        /* caught: the exception is in RAX */
        addq    $8, %rsp
        .cfi_def_cfa_offset 8
        retq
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
        pushq   $0                              /* aligns the callee's stack; popped as `caught` */
        .cfi_def_cfa_offset 16
.Ltmp0:
        callq   *%rsi
.Ltmp1:
        .cfi_remember_state
        popq    %rdx                            /* returned: caught = 0, the value stays in RAX */
        .cfi_def_cfa_offset 8
        retq
        .cfi_restore_state
.Llanding0:
        movl    $1, %edx                        /* caught: the exception is in RAX */
        addq    $8, %rsp
        .cfi_def_cfa_offset 8
        retq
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
