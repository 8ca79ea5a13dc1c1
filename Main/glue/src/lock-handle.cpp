// Lock handles over the runtime's read-write semaphore and critical section.
#include <glue/lock-handle.h>

#include <rt/critsect.h>
#include <rt/err.h>
#include <rt/semrw.h>
#include <rt/thread.h>

#include <new>

namespace util {

namespace {

// The validator sub-class the handles register with; there is no validator to read it.
constexpr uint32_t g_uLockSubClass = 2;

} // namespace

struct RWLockHandle::Data
{
    RTSEMRW hSem = NIL_RTSEMRW;
    LockingClass enmClass;
};

RWLockHandle::RWLockHandle(LockingClass enmClass) : m(new Data{NIL_RTSEMRW, enmClass})
{
    // A handle without its semaphore must not exist, so failure surfaces as an exception from the
    // constructor.
    if (RT_FAILURE(RTSemRWCreateEx(&m->hSem, 0, NIL_RTLOCKVALCLASS, g_uLockSubClass, nullptr)))
        throw std::bad_alloc();
}

RWLockHandle::~RWLockHandle()
{
    RTSemRWDestroy(m->hSem);
}

bool RWLockHandle::isWriteLockOnCurrentThread() const
{
    return RTSemRWIsWriteOwner(m->hSem);
}

// AutoLockBase::leave() unlocks this many times, so nested write requests of the owner must each
// count.
uint32_t RWLockHandle::writeLockLevel() const
{
    return RTSemRWGetWriteRecursion(m->hSem);
}

void RWLockHandle::lockWrite()
{
    RTSemRWRequestWrite(m->hSem, RT_INDEFINITE_WAIT);
}

void RWLockHandle::unlockWrite()
{
    RTSemRWReleaseWrite(m->hSem);
}

void RWLockHandle::lockRead()
{
    RTSemRWRequestRead(m->hSem, RT_INDEFINITE_WAIT);
}

void RWLockHandle::unlockRead()
{
    RTSemRWReleaseRead(m->hSem);
}

// Backed by a critical section, which knows one owner and no shared mode.
struct WriteLockHandle::Data
{
    RTCRITSECTION CritSect;
    LockingClass enmClass;
};

WriteLockHandle::WriteLockHandle(LockingClass enmClass) : m(new Data{{}, enmClass})
{
    if (RT_FAILURE(RTCritSectInitEx(&m->CritSect, 0, NIL_RTLOCKVALCLASS, g_uLockSubClass, nullptr)))
        throw std::bad_alloc();
}

WriteLockHandle::~WriteLockHandle()
{
    RTCritSectDelete(&m->CritSect);
}

bool WriteLockHandle::isWriteLockOnCurrentThread() const
{
    // Needs no lock: only the calling thread can enter or leave under its own id, so the answer
    // cannot change during the comparison.
    return m->CritSect.NativeThreadOwner == RTThreadNativeSelf();
}

// Counts the nestings of whichever thread is the owner, so the number means something only to a
// thread that holds the lock.
uint32_t WriteLockHandle::writeLockLevel() const
{
    return static_cast<uint32_t>(m->CritSect.cNestings);
}

void WriteLockHandle::lockWrite()
{
    RTCritSectEnter(&m->CritSect);
}

void WriteLockHandle::unlockWrite()
{
    RTCritSectLeave(&m->CritSect);
}

// Reading is exclusive too: readers shut each other out, and a read lock counts in
// writeLockLevel() and isWriteLockOnCurrentThread(). A thread holding the write lock may still
// nest a read lock.
void WriteLockHandle::lockRead()
{
    RTCritSectEnter(&m->CritSect);
}

void WriteLockHandle::unlockRead()
{
    RTCritSectLeave(&m->CritSect);
}

} // namespace util
