// Lock handles: the object lock of every API object and the exclusive lock of short critical
// regions. Code takes them through the scoped locks of glue/auto-lock.h, never directly.
//
// Every handle carries a lock class that names what kind of lock it is for the developers who
// nest them; it is stored and nothing checks a locking order with it.
#pragma once

#include <cstdint>
#include <memory>

enum class LockingClass : uint32_t
{
    RootObject = 2,     ///< the root object's object lock
    HostObject = 3,     ///< the host object's object lock
    MachineList = 4,    ///< the root object's list of registered machines
    MachineObject = 5,  ///< machines, and the machines standing for a session or a snapshot
    SnapshotObject = 6, ///< snapshots
    MediaList = 7,      ///< the root object's media lists; the host's drive lists
    OtherList = 8,      ///< guest OS types, global shared folders, DHCP servers
    OtherObject = 9,    ///< every other API object (the default)
    UsbList = 10,       ///< the host's USB device and filter lists
    ProgressList = 11,  ///< the root object's map of progress operations
    ObjectState = 12,   ///< the state lock inside every API object
};

namespace util {

class LockHandle
{
public:
    LockHandle() = default;
    LockHandle(const LockHandle &) = delete;
    LockHandle &operator=(const LockHandle &) = delete;
    virtual ~LockHandle() = default;

    virtual bool isWriteLockOnCurrentThread() const = 0;
    /** How often the write owner has taken the handle; 0 when nobody writes. */
    virtual uint32_t writeLockLevel() const = 0;
    // The statuses of the runtime calls underneath are dropped: a lock waits as long as it takes.
    virtual void lockWrite() = 0;
    virtual void unlockWrite() = 0;
    virtual void lockRead() = 0;
    virtual void unlockRead() = 0;
};

/** Many readers or one writer; the writer may nest and may take read locks too. */
class RWLockHandle : public LockHandle
{
public:
    /** Raises std::bad_alloc when the semaphore cannot be made. */
    explicit RWLockHandle(LockingClass enmClass);
    ~RWLockHandle() override;

    bool isWriteLockOnCurrentThread() const override;
    uint32_t writeLockLevel() const override;
    void lockWrite() override;
    void unlockWrite() override;
    void lockRead() override;
    void unlockRead() override;

private:
    struct Data;
    std::unique_ptr<Data> m;
};

/** One owner at a time, nesting; a read lock is as exclusive as a write lock. */
class WriteLockHandle : public LockHandle
{
public:
    explicit WriteLockHandle(LockingClass enmClass);
    ~WriteLockHandle() override;

    bool isWriteLockOnCurrentThread() const override;
    uint32_t writeLockLevel() const override;
    void lockWrite() override;
    void unlockWrite() override;
    void lockRead() override;
    void unlockRead() override;

private:
    struct Data;
    std::unique_ptr<Data> m;
};

/** Anything with an object lock. */
class Lockable
{
public:
    virtual LockHandle *lockHandle() const = 0;

protected:
    ~Lockable() = default;
};

} // namespace util
