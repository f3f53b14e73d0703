/* Two frames as compiled code of the language lays them out, naming
   kelm_eh_personality in their unwind information:

     void kelm_test_cleanup_frame(void (*call)(void *), void *data,
                                  void (*on_cleanup)(void *));
       Calls call(data); an exception passing the call enters a clean-up
       landing pad that calls on_cleanup(data) and resumes unwinding.

     void kelm_test_no_pad_frame(void (*call)(void *), void *data,
                                 void (*on_cleanup)(void *));
       The same code, but the call's call-site entry has landing pad 0: an
       exception passes without running anything.

     void kelm_test_malformed_frame(void (*call)(void *), void *data);
       Calls call(data); its exception table uses an unknown encoding.

   Each call is the last instruction of its call-site range, so its return
   address is the end of the range: the personality must look up ip - 1. */

        .text

        .globl  kelm_test_cleanup_frame
        .type   kelm_test_cleanup_frame,@function
        .p2align 4
kelm_test_cleanup_frame:
.Lcf_begin:
        .cfi_startproc
        .cfi_personality 0x9b, DW.ref.kelm_eh_personality
        .cfi_lsda 0x1b, .Lcf_lsda
        pushq   %rbx
        .cfi_def_cfa_offset 16
        pushq   %r12
        .cfi_def_cfa_offset 24
        pushq   %r13
        .cfi_def_cfa_offset 32
        .cfi_offset %r13, -32
        .cfi_offset %r12, -24
        .cfi_offset %rbx, -16
        movq    %rsi, %rbx
        movq    %rdx, %r12
        movq    %rdi, %rax
        movq    %rsi, %rdi
.Lcf_call0:
        callq   *%rax
.Lcf_call1:
        .cfi_remember_state
        popq    %r13
        .cfi_def_cfa_offset 24
        popq    %r12
        .cfi_def_cfa_offset 16
        popq    %rbx
        .cfi_def_cfa_offset 8
        retq
        .cfi_restore_state
.Lcf_pad:
        movq    %rax, %r13
        movq    %rbx, %rdi
.Lcf_cleanup0:
        callq   *%r12
.Lcf_cleanup1:
        movq    %r13, %rdi
        callq   _Unwind_Resume@PLT
        ud2
.Lcf_end:
        .size   kelm_test_cleanup_frame, .Lcf_end-kelm_test_cleanup_frame
        .cfi_endproc

        .globl  kelm_test_no_pad_frame
        .type   kelm_test_no_pad_frame,@function
        .p2align 4
kelm_test_no_pad_frame:
.Lnp_begin:
        .cfi_startproc
        .cfi_personality 0x9b, DW.ref.kelm_eh_personality
        .cfi_lsda 0x1b, .Lnp_lsda
        pushq   %rbx
        .cfi_def_cfa_offset 16
        pushq   %r12
        .cfi_def_cfa_offset 24
        pushq   %r13
        .cfi_def_cfa_offset 32
        .cfi_offset %r13, -32
        .cfi_offset %r12, -24
        .cfi_offset %rbx, -16
        movq    %rsi, %rbx
        movq    %rdx, %r12
        movq    %rdi, %rax
        movq    %rsi, %rdi
.Lnp_call0:
        callq   *%rax
.Lnp_call1:
        .cfi_remember_state
        popq    %r13
        .cfi_def_cfa_offset 24
        popq    %r12
        .cfi_def_cfa_offset 16
        popq    %rbx
        .cfi_def_cfa_offset 8
        retq
        .cfi_restore_state
.Lnp_pad:                       /* reachable only if landing pad 0 were entered */
        movq    %rax, %r13
        movq    %rbx, %rdi
        callq   *%r12
        movq    %r13, %rdi
        callq   _Unwind_Resume@PLT
        ud2
.Lnp_end:
        .size   kelm_test_no_pad_frame, .Lnp_end-kelm_test_no_pad_frame
        .cfi_endproc

        .globl  kelm_test_malformed_frame
        .type   kelm_test_malformed_frame,@function
        .p2align 4
kelm_test_malformed_frame:
.Lmf_begin:
        .cfi_startproc
        .cfi_personality 0x9b, DW.ref.kelm_eh_personality
        .cfi_lsda 0x1b, .Lmf_lsda
        pushq   %rax
        .cfi_def_cfa_offset 16
        movq    %rdi, %rax
        movq    %rsi, %rdi
.Lmf_call0:
        callq   *%rax
.Lmf_call1:
        popq    %rax
        .cfi_def_cfa_offset 8
        retq
.Lmf_end:
        .size   kelm_test_malformed_frame, .Lmf_end-kelm_test_malformed_frame
        .cfi_endproc

        .section .gcc_except_table,"a",@progbits
        .p2align 2
.Lcf_lsda:
        .byte   0xff                    /* landing-pad base: function start */
        .byte   0xff                    /* no type table */
        .byte   0x01                    /* call sites: uleb128 */
        .uleb128 .Lcf_cst_end-.Lcf_cst_begin
.Lcf_cst_begin:
        .uleb128 .Lcf_call0-.Lcf_begin
        .uleb128 .Lcf_call1-.Lcf_call0
        .uleb128 .Lcf_pad-.Lcf_begin
        .byte   0                       /* action 0: clean-up */
        .uleb128 .Lcf_cleanup0-.Lcf_begin
        .uleb128 .Lcf_cleanup1-.Lcf_cleanup0
        .byte   0                       /* no landing pad */
        .byte   0
.Lcf_cst_end:

        .p2align 2
.Lnp_lsda:
        .byte   0xff
        .byte   0xff
        .byte   0x01
        .uleb128 .Lnp_cst_end-.Lnp_cst_begin
.Lnp_cst_begin:
        .uleb128 .Lnp_call0-.Lnp_begin
        .uleb128 .Lnp_call1-.Lnp_call0
        .byte   0                       /* landing pad 0: nothing to run */
        .byte   0
.Lnp_cst_end:

        .p2align 2
.Lmf_lsda:
        .byte   0xff
        .byte   0xff
        .byte   0x07                    /* call sites: an encoding that does not exist */
        .uleb128 .Lmf_cst_end-.Lmf_cst_begin
.Lmf_cst_begin:
        .uleb128 .Lmf_call0-.Lmf_begin
        .uleb128 .Lmf_call1-.Lmf_call0
        .byte   0
        .byte   0
.Lmf_cst_end:

        .hidden DW.ref.kelm_eh_personality
        .weak   DW.ref.kelm_eh_personality
        .section .data.DW.ref.kelm_eh_personality,"awG",@progbits,DW.ref.kelm_eh_personality,comdat
        .p2align 3
        .type   DW.ref.kelm_eh_personality,@object
        .size   DW.ref.kelm_eh_personality, 8
DW.ref.kelm_eh_personality:
        .quad   kelm_eh_personality

        .section .note.GNU-stack,"",@progbits
