// Scoped locks: take one, two or three lock handles when built, give them back when they go
// out of scope. A write lock can give up every level its thread holds (leave) around a
// blocking wait and take exactly those levels back (enter).
//
// Handles are taken in slot order and given back in reverse order; a null slot is skipped by
// every operation. Releasing a lock the thread does not hold, leave twice without enter or
// enter without leave are programming errors these classes do not detect.
#pragma once

#include <glue/lock-handle.h>

#include <cstddef>
#include <cstdint>

namespace util {

class AutoLockBase
{
public:
    AutoLockBase(const AutoLockBase &) = delete;
    AutoLockBase &operator=(const AutoLockBase &) = delete;
    virtual ~AutoLockBase();

    /** Takes every handle in slot order. */
    void acquire();
    /** Gives every handle back in reverse order. */
    void release();
    /** Gives back every write level the thread holds of each handle and remembers the counts. */
    void leave();
    /** Takes back the levels that leave gave up. */
    void enter();

protected:
    struct Slot
    {
        LockHandle *pHandle;
        uint32_t cLeft; ///< levels given up by leave and not yet taken back
    };

    /** The most handles a scoped lock takes. */
    static constexpr size_t kcMaxSlots = 3;

    /** cSlots (at most kcMaxSlots) empty slots. */
    explicit AutoLockBase(size_t cSlots);

    virtual void callLockImpl(LockHandle &rHandle) = 0;
    virtual void callUnlockImpl(LockHandle &rHandle) = 0;

    /** The write locks' clean-up: restores levels left, else gives the handles back. */
    void cleanupWrite();

    size_t m_cSlots;
    Slot m_aSlots[kcMaxSlots] = {}; // in place: a scoped lock allocates nothing
    bool m_fLocked = false;
};

class AutoReadLock : public AutoLockBase
{
public:
    explicit AutoReadLock(LockHandle *pHandle);
    explicit AutoReadLock(LockHandle &rHandle) : AutoReadLock(&rHandle) {}
    explicit AutoReadLock(const Lockable *pLockable);
    ~AutoReadLock() override;

protected:
    void callLockImpl(LockHandle &rHandle) override;
    void callUnlockImpl(LockHandle &rHandle) override;
};

class AutoWriteLockBase : public AutoLockBase
{
public:
    /** cSlots (at most kcMaxSlots) empty slots, nothing taken. */
    explicit AutoWriteLockBase(size_t cSlots) : AutoLockBase(cSlots) {}
    ~AutoWriteLockBase() override;

protected:
    void callLockImpl(LockHandle &rHandle) final;
    void callUnlockImpl(LockHandle &rHandle) final;
};

class AutoWriteLock : public AutoWriteLockBase
{
public:
    explicit AutoWriteLock(LockHandle *pHandle);
    explicit AutoWriteLock(LockHandle &rHandle) : AutoWriteLock(&rHandle) {}
    explicit AutoWriteLock(const Lockable *pLockable);

    /**
     * Switches to another handle: the old one is given back (levels left by leave restored),
     * and while locked the new one is taken. The same handle again does nothing.
     */
    void attach(LockHandle *pHandle);
    void attach(LockHandle &rHandle) { attach(&rHandle); }

    /** Those of the handle; false and 0 for an empty lock. */
    bool isWriteLockOnCurrentThread() const;
    uint32_t writeLockLevel() const;
};

class AutoMultiWriteLock2 : public AutoWriteLockBase
{
public:
    AutoMultiWriteLock2(LockHandle *pHandle1, LockHandle *pHandle2);
    /** Both handles are fetched before either is locked. */
    AutoMultiWriteLock2(const Lockable *pLockable1, const Lockable *pLockable2);
};

class AutoMultiWriteLock3 : public AutoWriteLockBase
{
public:
    AutoMultiWriteLock3(LockHandle *pHandle1, LockHandle *pHandle2, LockHandle *pHandle3);
    AutoMultiWriteLock3(const Lockable *pLockable1, const Lockable *pLockable2, const Lockable *pLockable3);
};

} // namespace util
