// The callback registry behind the power and the processor notifications: a singly linked list
// under a spinlock, a generation that tells a signaller its remembered next record may be stale,
// and a per-pass bit in each record so that no callback runs twice in one signal.
#pragma once

#include "internal-r0drv.h"

#include <rt/err.h>
#include <rt/mem.h>

#include <atomic>

template <typename Callback>
class RtR0NotifyRegistry
{
public:
    int Init() noexcept
    {
        RTSPINLOCK hSpinlock = NIL_RTSPINLOCK;
        int rc = RTSpinlockCreate(&hSpinlock);
        if (RT_SUCCESS(rc))
            m_hSpinlock.store(hSpinlock);
        return rc;
    }

    void Term() noexcept
    {
        RTSPINLOCK hSpinlock = m_hSpinlock.load();
        if (hSpinlock == NIL_RTSPINLOCK)
            return;
        RTSPINLOCKTMP tmp{};
        RTSpinlockAcquire(hSpinlock, &tmp);
        m_hSpinlock.store(NIL_RTSPINLOCK);
        Record *pHead = m_pHead;
        m_pHead = nullptr;
        m_uGeneration.fetch_add(1);
        RTSpinlockRelease(hSpinlock, &tmp);
        while (pHead)
        {
            Record *pNext = pHead->pNext;
            pHead->pNext = nullptr;
            pHead->pfnCallback = nullptr;
            RTMemFree(pHead);
            pHead = pNext;
        }
        RTSpinlockDestroy(hSpinlock);
    }

    int Register(Callback pfnCallback, void *pvUser) noexcept
    {
        if (!RT_VALID_PTR(reinterpret_cast<const void *>(pfnCallback)))
            return VERR_INVALID_POINTER;
        RTSPINLOCK hSpinlock = m_hSpinlock.load();
        if (hSpinlock == NIL_RTSPINLOCK)
            return VERR_WRONG_ORDER;

        RTSPINLOCKTMP tmp{};
        RTSpinlockAcquire(hSpinlock, &tmp);
        bool fFound = false;
        for (Record *p = m_pHead; p && !fFound; p = p->pNext)
            fFound = p->pfnCallback == pfnCallback && p->pvUser == pvUser;
        RTSpinlockRelease(hSpinlock, &tmp);
        if (fFound)
            return VERR_ALREADY_EXISTS;

        auto *pNew = static_cast<Record *>(RTMemAllocTag(sizeof(Record), RTMEM_TAG_HERE));
        if (!pNew)
            return VERR_NO_MEMORY;
        pNew->pNext = nullptr;
        pNew->pfnCallback = pfnCallback;
        pNew->pvUser = pvUser;
        std::atomic_ref<uint64_t>(pNew->bmDone).store(~UINT64_C(0));

        // The pair may have turned up while the lock was released.
        RTSpinlockAcquire(hSpinlock, &tmp);
        if (!m_pHead)
            m_pHead = pNew;
        else
        {
            Record *pTail = m_pHead;
            for (;; pTail = pTail->pNext)
            {
                if (pTail->pfnCallback == pfnCallback && pTail->pvUser == pvUser)
                {
                    fFound = true;
                    break;
                }
                if (!pTail->pNext)
                    break;
            }
            if (!fFound)
                pTail->pNext = pNew;
        }
        m_uGeneration.fetch_add(1);
        RTSpinlockRelease(hSpinlock, &tmp);
        if (fFound)
        {
            RTMemFree(pNew);
            return VERR_ALREADY_EXISTS;
        }
        return VINF_SUCCESS;
    }

    int Deregister(Callback pfnCallback, void *pvUser) noexcept
    {
        if (!RT_VALID_PTR(reinterpret_cast<const void *>(pfnCallback)))
            return VERR_INVALID_POINTER;
        RTSPINLOCK hSpinlock = m_hSpinlock.load();
        if (hSpinlock == NIL_RTSPINLOCK)
            return VERR_WRONG_ORDER;

        RTSPINLOCKTMP tmp{};
        RTSpinlockAcquire(hSpinlock, &tmp);
        Record *pFound = nullptr;
        for (Record **pp = &m_pHead; *pp; pp = &(*pp)->pNext)
            if ((*pp)->pfnCallback == pfnCallback && (*pp)->pvUser == pvUser)
            {
                pFound = *pp;
                *pp = pFound->pNext;
                m_uGeneration.fetch_add(1);
                break;
            }
        RTSpinlockRelease(hSpinlock, &tmp);
        if (!pFound)
            return VERR_NOT_FOUND;
        pFound->pNext = nullptr;
        pFound->pfnCallback = nullptr;
        RTMemFree(pFound);
        return VINF_SUCCESS;
    }

    /** Calls each record's callback through invoke(callback, user argument) once. */
    template <typename Invoke>
    int Signal(Invoke &&invoke) noexcept
    {
        uint32_t const iPass = m_cPasses.fetch_add(1) + 1;
        uint64_t const fBit = UINT64_C(1) << (iPass % 64);
        RTSPINLOCK hSpinlock = m_hSpinlock.load();
        if (hSpinlock == NIL_RTSPINLOCK)
            return VERR_ACCESS_DENIED;
        RTSPINLOCKTMP tmp{};
        RTSpinlockAcquire(hSpinlock, &tmp);
        for (Record *p = m_pHead; p; p = p->pNext)
            std::atomic_ref<uint64_t>(p->bmDone).fetch_and(~fBit);

        uint32_t uGeneration = m_uGeneration.load();
        Record *p = m_pHead;
        while (p)
        {
            if (std::atomic_ref<uint64_t>(p->bmDone).fetch_or(fBit) & fBit)
            {
                p = p->pNext;
                continue;
            }
            Callback pfnCallback = p->pfnCallback;
            void *pvUser = p->pvUser;
            Record *pNext = p->pNext;
            RTSpinlockRelease(hSpinlock, &tmp);

            invoke(pfnCallback, pvUser);

            hSpinlock = m_hSpinlock.load();
            if (hSpinlock == NIL_RTSPINLOCK)
                return VERR_ACCESS_DENIED;
            RTSpinlockAcquire(hSpinlock, &tmp);
            if (m_uGeneration.load() == uGeneration)
                p = pNext;
            else if (pNext)
            {
                uGeneration = m_uGeneration.load();
                p = m_pHead;   // records already called in this pass are skipped by their bit
            }
            else
                p = nullptr;
        }
        RTSpinlockRelease(hSpinlock, &tmp);
        return VINF_SUCCESS;
    }

private:
    struct Record
    {
        Record *pNext;
        Callback pfnCallback;
        void *pvUser;
        uint64_t bmDone;
    };

    std::atomic<RTSPINLOCK> m_hSpinlock{NIL_RTSPINLOCK};
    Record *m_pHead = nullptr;
    std::atomic<uint32_t> m_uGeneration{0};
    std::atomic<uint32_t> m_cPasses{0};
};
