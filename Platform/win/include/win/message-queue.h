// Thread message queues: any thread posts a message to a thread by its id; the thread takes its
// messages in posting order. A thread has a queue once it asked for a message (peek or get).
#pragma once

#include <cstdint>

namespace win {

inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_USER = 0x0400;

inline constexpr uint32_t PM_NOREMOVE = 0x0000;
inline constexpr uint32_t PM_REMOVE = 0x0001;

inline constexpr uint32_t WAIT_OBJECT_0 = 0x00000000;
inline constexpr uint32_t WAIT_TIMEOUT = 0x00000102;
inline constexpr uint32_t WAIT_FAILED = 0xffffffff;
inline constexpr uint32_t INFINITE = 0xffffffff;
inline constexpr uint32_t QS_ALLINPUT = 0x04ff;

/** One message. Windows do not exist here: hwnd is always null for thread messages. */
struct MSG
{
    void *hwnd = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

/** The kernel's id of the calling thread. */
uint32_t GetCurrentThreadId() noexcept;

/**
 * Appends a message to the queue of thread idThread. False (nothing posted) when that thread
 * has no queue, because it never asked for a message or has ended.
 */
bool PostThreadMessage(uint32_t idThread, uint32_t uMsg, uintptr_t wParam, intptr_t lParam) noexcept;

/**
 * The first waiting message of the calling thread numbered uMin to uMax (0 and 0: any), removed
 * with PM_REMOVE. False when none waits. Creates the calling thread's queue.
 */
bool PeekMessage(MSG *pMsg, void *hwnd, uint32_t uMin, uint32_t uMax, uint32_t fRemove) noexcept;

/**
 * Blocks for the next message numbered uMin to uMax (0 and 0: any); WM_QUIT always matches.
 * 0 for WM_QUIT, -1 for a bad argument, else a positive value.
 */
int GetMessage(MSG *pMsg, void *hwnd, uint32_t uMin, uint32_t uMax) noexcept;

/**
 * Waits until a message waits in the calling thread's queue or cMillies pass. Only the
 * message part is kept: cHandles must be 0. WAIT_OBJECT_0 for input, WAIT_TIMEOUT, or
 * WAIT_FAILED for handles.
 */
uint32_t MsgWaitForMultipleObjects(uint32_t cHandles, const void *pahHandles, bool fWaitAll, uint32_t cMillies,
                                   uint32_t fWakeMask) noexcept;

/** Messages for windows only: there are none here, so both do nothing. */
bool TranslateMessage(const MSG *pMsg) noexcept;
intptr_t DispatchMessage(const MSG *pMsg) noexcept;

} // namespace win
