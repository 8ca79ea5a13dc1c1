/*
 * The call-host jump for x86-64 System V. Buffer layout: see CallHostJmp.h.
 */
        .set    JB_RBX, 0
        .set    JB_RSI, 8
        .set    JB_RDI, 16
        .set    JB_RBP, 24
        .set    JB_R12, 32
        .set    JB_R13, 40
        .set    JB_R14, 48
        .set    JB_R15, 56
        .set    JB_RSP, 64
        .set    JB_RIP, 72
        .set    JB_XMM, 80
        .set    JB_RFLAGS, 240
        .set    JB_INCALL, 248
        .set    JB_STACK, 256
        .set    JB_SPCHECK, 264
        .set    JB_SPRESUME, 272
        .set    JB_SAVEDEBP, 280
        .set    JB_SAVEDFP, 288
        .set    STACK_START, 8128
        .set    ERR_NO_STACK, -226
        .set    ERR_NOT_ARMED, -228

        .text

/* Restores the caller's registers from the buffer in %rdx and continues at its resume
   address on its stack; %eax holds the result. */
.macro  RESUME_CALLER
        movq    JB_RBX(%rdx), %rbx
        movq    JB_RSI(%rdx), %rsi
        movq    JB_RDI(%rdx), %rdi
        movq    JB_RBP(%rdx), %rbp
        movq    JB_R12(%rdx), %r12
        movq    JB_R13(%rdx), %r13
        movq    JB_R14(%rdx), %r14
        movq    JB_R15(%rdx), %r15
        movdqa  JB_XMM+0x00(%rdx), %xmm6
        movdqa  JB_XMM+0x10(%rdx), %xmm7
        movdqa  JB_XMM+0x20(%rdx), %xmm8
        movdqa  JB_XMM+0x30(%rdx), %xmm9
        movdqa  JB_XMM+0x40(%rdx), %xmm10
        movdqa  JB_XMM+0x50(%rdx), %xmm11
        movdqa  JB_XMM+0x60(%rdx), %xmm12
        movdqa  JB_XMM+0x70(%rdx), %xmm13
        movdqa  JB_XMM+0x80(%rdx), %xmm14
        movdqa  JB_XMM+0x90(%rdx), %xmm15
        movq    JB_RSP(%rdx), %rsp
        pushq   JB_RFLAGS(%rdx)
        popfq
        movq    JB_RIP(%rdx), %rcx
.endm

/* int CallHostSetJmp(CallHostJmpBuf *pJmpBuf, PFNCALLHOSTWORKER pfn, uintptr_t uArg1, uintptr_t uArg2) */
        .globl  CallHostSetJmp
        .type   CallHostSetJmp, @function
        .p2align 4
CallHostSetJmp:
        .cfi_startproc
        /* Arm: the caller's registers, stack pointer after the return, return address, flags. */
        movq    %rbx, JB_RBX(%rdi)
        movq    %rsi, JB_RSI(%rdi)
        movq    %rdi, JB_RDI(%rdi)
        movq    %rbp, JB_RBP(%rdi)
        movq    %r12, JB_R12(%rdi)
        movq    %r13, JB_R13(%rdi)
        movq    %r14, JB_R14(%rdi)
        movq    %r15, JB_R15(%rdi)
        leaq    8(%rsp), %rax
        movq    %rax, JB_RSP(%rdi)
        movq    (%rsp), %rax
        movq    %rax, JB_RIP(%rdi)
        movdqa  %xmm6, JB_XMM+0x00(%rdi)
        movdqa  %xmm7, JB_XMM+0x10(%rdi)
        movdqa  %xmm8, JB_XMM+0x20(%rdi)
        movdqa  %xmm9, JB_XMM+0x30(%rdi)
        movdqa  %xmm10, JB_XMM+0x40(%rdi)
        movdqa  %xmm11, JB_XMM+0x50(%rdi)
        movdqa  %xmm12, JB_XMM+0x60(%rdi)
        movdqa  %xmm13, JB_XMM+0x70(%rdi)
        movdqa  %xmm14, JB_XMM+0x80(%rdi)
        movdqa  %xmm15, JB_XMM+0x90(%rdi)
        pushfq
        popq    JB_RFLAGS(%rdi)

        cmpb    $0, JB_INCALL(%rdi)
        jne     .Lresume

        movq    JB_STACK(%rdi), %rax
        testq   %rax, %rax
        jnz     .Lstart
        movq    $0, JB_RIP(%rdi)
        movl    $ERR_NO_STACK, %eax
        ret

.Lstart:
        /* The worker on the private stack; %rbx keeps the buffer across it (callee-saved). */
        movq    %rsi, %r11
        movq    %rdi, %rbx
        leaq    STACK_START(%rax), %rsp
        movq    %rdx, %rdi
        movq    %rcx, %rsi
        call    *%r11
        /* Back to the latest arming caller with the worker's result, disarming the buffer. */
        movq    %rbx, %rdx
        RESUME_CALLER
        movq    $0, JB_RIP(%rdx)
        jmp     *%rcx

.Lresume:
        /* The worker that jumped out: its registers lie on its stack, pushed by CallHostLongJmp. */
        movq    JB_SPRESUME(%rdi), %rsp
        movb    $0, JB_INCALL(%rdi)
        movdqu  0x00(%rsp), %xmm6
        movdqu  0x10(%rsp), %xmm7
        movdqu  0x20(%rsp), %xmm8
        movdqu  0x30(%rsp), %xmm9
        movdqu  0x40(%rsp), %xmm10
        movdqu  0x50(%rsp), %xmm11
        movdqu  0x60(%rsp), %xmm12
        movdqu  0x70(%rsp), %xmm13
        movdqu  0x80(%rsp), %xmm14
        movdqu  0x90(%rsp), %xmm15
        addq    $0xa0, %rsp
        popfq
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        xorl    %eax, %eax
        ret
        .cfi_endproc
        .size   CallHostSetJmp, .-CallHostSetJmp

/* int CallHostLongJmp(CallHostJmpBuf *pJmpBuf, int rc) */
        .globl  CallHostLongJmp
        .type   CallHostLongJmp, @function
        .p2align 4
CallHostLongJmp:
        .cfi_startproc
        pushq   %rbp
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        pushfq
        subq    $0xa0, %rsp
        movdqu  %xmm6, 0x00(%rsp)
        movdqu  %xmm7, 0x10(%rsp)
        movdqu  %xmm8, 0x20(%rsp)
        movdqu  %xmm9, 0x30(%rsp)
        movdqu  %xmm10, 0x40(%rsp)
        movdqu  %xmm11, 0x50(%rsp)
        movdqu  %xmm12, 0x60(%rsp)
        movdqu  %xmm13, 0x70(%rsp)
        movdqu  %xmm14, 0x80(%rsp)
        movdqu  %xmm15, 0x90(%rsp)

        cmpq    $0, JB_RIP(%rdi)
        je      .Lrefuse
        cmpq    $0, JB_STACK(%rdi)
        je      .Lrefuse

        movq    JB_RSP(%rdi), %rax
        movq    %rax, JB_SPCHECK(%rdi)
        movq    %rsp, JB_SPRESUME(%rdi)
        leaq    -8(%rbp), %rax
        movq    %rax, JB_SAVEDEBP(%rdi)
        movq    %rbp, JB_SAVEDFP(%rdi)
        movb    $1, JB_INCALL(%rdi)
        movq    %rdi, %rdx
        movl    %esi, %eax
        RESUME_CALLER
        jmp     *%rcx

.Lrefuse:
        addq    $0xa0, %rsp
        popfq
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        movl    $ERR_NOT_ARMED, %eax
        ret
        .cfi_endproc
        .size   CallHostLongJmp, .-CallHostLongJmp

        .section .note.GNU-stack,"",@progbits
