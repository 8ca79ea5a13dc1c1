// A held spinlock for one scope that can be dropped and taken again inside it (allocations
// happen with the lock dropped).
#pragma once

#include <rt/spinlock.h>

class SupSpinGuard
{
public:
    explicit SupSpinGuard(RTSPINLOCK hSpinlock) noexcept : m_hSpinlock(hSpinlock) { Acquire(); }
    ~SupSpinGuard()
    {
        if (m_fHeld)
            Release();
    }
    SupSpinGuard(const SupSpinGuard &) = delete;
    SupSpinGuard &operator=(const SupSpinGuard &) = delete;
    void Acquire() noexcept
    {
        m_Tmp = RTSPINLOCKTMP{};
        RTSpinlockAcquire(m_hSpinlock, &m_Tmp);
        m_fHeld = true;
    }
    void Release() noexcept
    {
        m_fHeld = false;
        RTSpinlockRelease(m_hSpinlock, &m_Tmp);
    }

private:
    RTSPINLOCK m_hSpinlock;
    RTSPINLOCKTMP m_Tmp{};
    bool m_fHeld = false;
};
