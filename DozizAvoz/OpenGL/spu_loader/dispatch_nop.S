// crSPUDispatchNop: returns 0 in the integer result register and touches nothing else. It
// stands in every empty slot whatever the slot's signature, which is sound because on these
// platforms the caller removes its own arguments. Hidden: each library carries its own.
    .text
    .globl crSPUDispatchNop
    .hidden crSPUDispatchNop
    .type crSPUDispatchNop, @function
    .p2align 4
crSPUDispatchNop:
#if defined(__x86_64__) || defined(__i386__)
    xorl %eax, %eax
    ret
#elif defined(__aarch64__)
    mov x0, #0
    ret
#else
#error "crSPUDispatchNop: no implementation for this processor"
#endif
    .size crSPUDispatchNop, . - crSPUDispatchNop

    .section .note.GNU-stack, "", @progbits
