// The call-host jump: code running on a private stack of its own leaves to the caller that
// armed the buffer in the middle of its work (CallHostLongJmp) and is resumed later where it
// left off by the next CallHostSetJmp on the same buffer.
#pragma once

#include <cstddef>
#include <cstdint>

/** The private stack's size. */
inline constexpr size_t VMM_STACK_SIZE = 8192;

struct CallHostJmpBuf
{
    // The arming caller's callee-saved registers, stack pointer after the return, and the
    // resume address (0 while the buffer is not armed).
    uint64_t rbx, rsi, rdi, rbp, r12, r13, r14, r15;
    uint64_t rsp;
    uint64_t rip;
    alignas(16) uint8_t xmm[10][16]; // xmm6 to xmm15
    uint64_t rflags;
    bool fInCall;                    // a worker has jumped out and waits to be resumed
    void *pvSavedStack;              // the private stack's base
    // Written when the worker jumps out: the arming caller's stack pointer, the worker's stack
    // pointer where it resumes, its frame pointer less 8 and its frame pointer.
    uint64_t SpCheck;
    uint64_t SpResume;
    uint64_t SavedEbp;
    uint64_t SavedFp;
    // Statistics, not filled by this mechanism.
    uint32_t cbUsedMax;
    uint32_t cbUsedAvg;
    uint64_t cUsedTotal;
};
static_assert(offsetof(CallHostJmpBuf, rbx) == 0 && offsetof(CallHostJmpBuf, r15) == 56);
static_assert(offsetof(CallHostJmpBuf, rsp) == 64 && offsetof(CallHostJmpBuf, rip) == 72);
static_assert(offsetof(CallHostJmpBuf, xmm) == 80 && offsetof(CallHostJmpBuf, rflags) == 240);
static_assert(offsetof(CallHostJmpBuf, fInCall) == 248 && offsetof(CallHostJmpBuf, pvSavedStack) == 256);
static_assert(offsetof(CallHostJmpBuf, SpCheck) == 264 && offsetof(CallHostJmpBuf, SavedFp) == 288);
static_assert(offsetof(CallHostJmpBuf, cbUsedMax) == 296 && offsetof(CallHostJmpBuf, cUsedTotal) == 304);
static_assert(sizeof(CallHostJmpBuf) == 320);

using PFNCALLHOSTWORKER = int (*)(uintptr_t uArg1, uintptr_t uArg2);

extern "C" {
/**
 * Arms the buffer and runs the worker on the private stack at its base + 8128, or resumes
 * the worker that jumped out (its CallHostLongJmp returns 0). Returns the worker's result
 * when it returns, the status it jumped out with, or VERR_INTERNAL_ERROR_2 without a private
 * stack (the worker is not called).
 */
int CallHostSetJmp(CallHostJmpBuf *pJmpBuf, PFNCALLHOSTWORKER pfnWorker, uintptr_t uArg1, uintptr_t uArg2);
/**
 * Jumps out to the arming caller with rc as its CallHostSetJmp result; returns 0 when resumed.
 * VERR_INTERNAL_ERROR_4 at once when the buffer is not armed or has no private stack.
 */
int CallHostLongJmp(CallHostJmpBuf *pJmpBuf, int rc);
}
