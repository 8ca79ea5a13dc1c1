// Scoped locks: taking and giving back, leave and enter, and the clean-up of write locks.
#include <glue/auto-lock.h>

namespace util {

namespace {

// Keeps locks for the length of a scope. Constructors put handles into slots, null ones being
// skipped throughout, and acquire() takes them in slot order, while giving back runs the other
// way. The slot loops in AutoLockBase reach the handles through callLockImpl and callUnlockImpl,
// by which the derived classes choose read or write locking. leave() and enter() share the cLeft
// count of each slot, and the destructors use that count and m_fLocked to find out what is still
// to be given back.
LockHandle *handleOf(const Lockable *pLockable)
{
    return pLockable ? pLockable->lockHandle() : nullptr;
}

} // namespace

AutoLockBase::AutoLockBase(size_t cSlots) : m_cSlots(cSlots < kcMaxSlots ? cSlots : kcMaxSlots)
{
}

// Unlocks nothing itself: callUnlockImpl belongs to the derived classes, whose part is already
// gone here, so their destructors do the clean-up.
AutoLockBase::~AutoLockBase() = default;

void AutoLockBase::acquire()
{
    for (size_t i = 0; i < m_cSlots; i++)
        if (m_aSlots[i].pHandle)
            callLockImpl(*m_aSlots[i].pHandle);
    // Set even when the slots are null. A write lock built on a null handle thus counts as locked,
    // and a later attach() takes the new handle at once.
    m_fLocked = true;
}

void AutoLockBase::release()
{
    for (size_t i = m_cSlots; i-- > 0;)
        if (m_aSlots[i].pHandle)
            callUnlockImpl(*m_aSlots[i].pHandle);
    m_fLocked = false;
}

void AutoLockBase::leave()
{
    for (size_t i = m_cSlots; i-- > 0;)
    {
        Slot &rSlot = m_aSlots[i];
        if (!rSlot.pHandle)
            continue;
        // Gives up every level the thread holds, including those of outer scopes, since one left
        // over would keep other threads out. With the same handle in both of two slots the level
        // is 2: slot 1 records 2 and unlocks twice, slot 0 then records 0, and enter() takes 2
        // again.
        rSlot.cLeft = rSlot.pHandle->writeLockLevel();
        for (uint32_t c = rSlot.cLeft; c > 0; c--)
            callUnlockImpl(*rSlot.pHandle);
    }
}

void AutoLockBase::enter()
{
    for (size_t i = 0; i < m_cSlots; i++)
    {
        Slot &rSlot = m_aSlots[i];
        if (!rSlot.pHandle)
            continue;
        for (; rSlot.cLeft > 0; rSlot.cLeft--)
            callLockImpl(*rSlot.pHandle);
    }
}

void AutoLockBase::cleanupWrite()
{
    // A leave without its enter: one of the levels it gave up was this scope's own; the others
    // belong to outer scopes of this thread, which get them back.
    bool fLeavePending = false;
    for (size_t i = 0; i < m_cSlots; i++)
    {
        Slot &rSlot = m_aSlots[i];
        if (!rSlot.pHandle || rSlot.cLeft == 0)
            continue;
        if (m_fLocked)
        {
            // Example: an outer scope and this one each hold the handle once, so leave() recorded
            // 2. This drops it to 1, and the loop below locks once, for the outer scope. When
            // m_fLocked is false, all recorded levels are outer ones and are taken again.
            rSlot.cLeft--;
            fLeavePending = true;
        }
        for (; rSlot.cLeft > 0; rSlot.cLeft--)
            callLockImpl(*rSlot.pHandle);
    }
    if (m_fLocked && !fLeavePending)
        for (size_t i = m_cSlots; i-- > 0;)
            if (m_aSlots[i].pHandle)
                callUnlockImpl(*m_aSlots[i].pHandle);
}

AutoReadLock::AutoReadLock(LockHandle *pHandle) : AutoLockBase(1)
{
    m_aSlots[0].pHandle = pHandle;
    acquire();
}

AutoReadLock::AutoReadLock(const Lockable *pLockable) : AutoReadLock(handleOf(pLockable))
{
}

AutoReadLock::~AutoReadLock()
{
    if (m_fLocked && m_aSlots[0].pHandle)
        m_aSlots[0].pHandle->unlockRead();
}

void AutoReadLock::callLockImpl(LockHandle &rHandle)
{
    rHandle.lockRead();
}

void AutoReadLock::callUnlockImpl(LockHandle &rHandle)
{
    rHandle.unlockRead();
}

AutoWriteLockBase::~AutoWriteLockBase()
{
    cleanupWrite();
}

void AutoWriteLockBase::callLockImpl(LockHandle &rHandle)
{
    rHandle.lockWrite();
}

void AutoWriteLockBase::callUnlockImpl(LockHandle &rHandle)
{
    rHandle.unlockWrite();
}

AutoWriteLock::AutoWriteLock(LockHandle *pHandle) : AutoWriteLockBase(1)
{
    m_aSlots[0].pHandle = pHandle;
    acquire();
}

AutoWriteLock::AutoWriteLock(const Lockable *pLockable) : AutoWriteLock(handleOf(pLockable))
{
}

void AutoWriteLock::attach(LockHandle *pHandle)
{
    // Attaching the same handle must not drop the lock even for a moment.
    if (pHandle == m_aSlots[0].pHandle)
        return;
    bool const fLocked = m_fLocked;
    cleanupWrite();
    m_aSlots[0].pHandle = pHandle;
    // The locked state moves over to the new handle, null included, so that a chain of attach()
    // calls keeps it.
    m_fLocked = fLocked;
    if (fLocked && pHandle)
        callLockImpl(*pHandle);
}

bool AutoWriteLock::isWriteLockOnCurrentThread() const
{
    return m_aSlots[0].pHandle && m_aSlots[0].pHandle->isWriteLockOnCurrentThread();
}

uint32_t AutoWriteLock::writeLockLevel() const
{
    return m_aSlots[0].pHandle ? m_aSlots[0].pHandle->writeLockLevel() : 0;
}

// Locks are taken in argument order, so scopes that share handles must name them in the same order
// or two threads can deadlock.
AutoMultiWriteLock2::AutoMultiWriteLock2(LockHandle *pHandle1, LockHandle *pHandle2) : AutoWriteLockBase(2)
{
    m_aSlots[0].pHandle = pHandle1;
    m_aSlots[1].pHandle = pHandle2;
    acquire();
}

AutoMultiWriteLock2::AutoMultiWriteLock2(const Lockable *pLockable1, const Lockable *pLockable2)
    : AutoMultiWriteLock2(handleOf(pLockable1), handleOf(pLockable2))
{
}

AutoMultiWriteLock3::AutoMultiWriteLock3(LockHandle *pHandle1, LockHandle *pHandle2, LockHandle *pHandle3)
    : AutoWriteLockBase(3)
{
    m_aSlots[0].pHandle = pHandle1;
    m_aSlots[1].pHandle = pHandle2;
    m_aSlots[2].pHandle = pHandle3;
    acquire();
}

AutoMultiWriteLock3::AutoMultiWriteLock3(const Lockable *pLockable1, const Lockable *pLockable2,
                                         const Lockable *pLockable3)
    : AutoMultiWriteLock3(handleOf(pLockable1), handleOf(pLockable2), handleOf(pLockable3))
{
}

} // namespace util
