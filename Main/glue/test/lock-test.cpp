// Lock handles and scoped locks: slot order, null slots, attach, release and acquire, and
// leave/enter around a wait on another thread.
#include <glue/auto-lock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace util;

namespace {

// A handle that writes down what it is asked to do, for checking the order of the calls.
class RecordingHandle : public LockHandle
{
public:
    RecordingHandle(std::string &rLog, char chName) : m_rLog(rLog), m_chName(chName) {}

    bool isWriteLockOnCurrentThread() const override { return m_cWrite > 0; }
    uint32_t writeLockLevel() const override { return m_cWrite; }
    void lockWrite() override { note('W'); m_cWrite++; }
    void unlockWrite() override { note('w'); m_cWrite--; }
    void lockRead() override { note('R'); }
    void unlockRead() override { note('r'); }

private:
    void note(char chOp)
    {
        m_rLog += m_chName;
        m_rLog += chOp;
        m_rLog += ' ';
    }

    std::string &m_rLog;
    char m_chName;
    uint32_t m_cWrite = 0;
};

class TestLockable : public Lockable
{
public:
    explicit TestLockable(LockHandle *pHandle) : m_pHandle(pHandle) {}
    LockHandle *lockHandle() const override { return m_pHandle; }

private:
    LockHandle *m_pHandle;
};

// Whether another thread gets the write lock of the handle (it waits as long as it takes).
void expectOtherThreadTakesWrite(LockHandle &rHandle)
{
    bool fTaken = false;
    std::thread Thread([&] {
        AutoWriteLock Lock(rHandle);
        fTaken = Lock.isWriteLockOnCurrentThread();
    });
    Thread.join();
    EXPECT_TRUE(fTaken);
}

TEST(AutoLock, SlotOrderNullSlotsAndReleaseAcquire)
{
    std::string strLog;
    RecordingHandle A(strLog, 'a'), B(strLog, 'b'), C(strLog, 'c');
    {
        AutoMultiWriteLock3 Lock(&A, &B, &C);
    }
    EXPECT_EQ(strLog, "aW bW cW cw bw aw ");

    // Objects: a null object and an object without a handle are skipped.
    strLog.clear();
    TestLockable ObjA(&A), ObjNoHandle(nullptr);
    {
        AutoMultiWriteLock2 Lock(&ObjA, static_cast<const Lockable *>(nullptr));
        AutoMultiWriteLock3 Lock3(static_cast<const Lockable *>(nullptr), &ObjNoHandle, &ObjA);
    }
    EXPECT_EQ(strLog, "aW aW aw aw ");

    // Released locks give nothing back at the end; taken again, they give back once.
    strLog.clear();
    {
        AutoReadLock Read(&B);
        Read.release();
        AutoWriteLock Write(A);
        Write.release();
        Write.acquire();
    }
    EXPECT_EQ(strLog, "bR br aW aw aW aw ");

    strLog.clear();
    {
        AutoWriteLock Empty(static_cast<LockHandle *>(nullptr));
        EXPECT_FALSE(Empty.isWriteLockOnCurrentThread());
        EXPECT_EQ(Empty.writeLockLevel(), 0u);
        AutoReadLock EmptyRead(static_cast<const Lockable *>(nullptr));
    }
    EXPECT_EQ(strLog, "");
}

TEST(AutoLock, Attach)
{
    std::string strLog;
    RecordingHandle A(strLog, 'a'), B(strLog, 'b');
    {
        AutoWriteLock Lock(A);
        Lock.attach(A); // the same handle: nothing
        Lock.attach(B); // gives a back, takes b
        EXPECT_EQ(Lock.writeLockLevel(), 1u);
        Lock.attach(static_cast<LockHandle *>(nullptr)); // gives b back, stays empty
        EXPECT_FALSE(Lock.isWriteLockOnCurrentThread());
    }
    EXPECT_EQ(strLog, "aW aw bW bw ");

    // Attaching to a released lock takes nothing.
    strLog.clear();
    {
        AutoWriteLock Lock(A);
        Lock.release();
        Lock.attach(B);
    }
    EXPECT_EQ(strLog, "aW aw ");
}

TEST(AutoLock, LeaveGivesUpEveryLevelAndEnterTakesThemBack)
{
    RWLockHandle Handle(LockingClass::ObjectState);
    AutoWriteLock Outer(Handle);
    {
        AutoWriteLock Middle(Handle);
        {
            AutoWriteLock Inner(Handle);
            EXPECT_EQ(Handle.writeLockLevel(), 3u);
            Inner.leave();
            EXPECT_EQ(Handle.writeLockLevel(), 0u);
            EXPECT_FALSE(Handle.isWriteLockOnCurrentThread());
            expectOtherThreadTakesWrite(Handle);
            Inner.enter();
            EXPECT_EQ(Handle.writeLockLevel(), 3u);
            EXPECT_TRUE(Inner.isWriteLockOnCurrentThread());
        }
        EXPECT_EQ(Handle.writeLockLevel(), 2u);
    }
    EXPECT_EQ(Handle.writeLockLevel(), 1u);
}

TEST(AutoLock, ScopeEndingAfterLeaveGivesOuterScopesTheirLevels)
{
    for (bool fCritSect : {false, true})
    {
        RWLockHandle RWHandle(LockingClass::MachineObject);
        WriteLockHandle CritHandle(LockingClass::ObjectState);
        LockHandle &rHandle = fCritSect ? static_cast<LockHandle &>(CritHandle) : RWHandle;
        {
            AutoWriteLock Outer(rHandle);
            {
                AutoWriteLock Middle(rHandle);
                {
                    AutoWriteLock Inner(rHandle);
                    Inner.leave();
                    EXPECT_EQ(rHandle.writeLockLevel(), 0u);
                }
                EXPECT_EQ(rHandle.writeLockLevel(), 2u) << fCritSect;
                EXPECT_TRUE(rHandle.isWriteLockOnCurrentThread());
            }
            EXPECT_EQ(rHandle.writeLockLevel(), 1u);
        }
        EXPECT_FALSE(rHandle.isWriteLockOnCurrentThread());
        expectOtherThreadTakesWrite(rHandle);
    }
}

TEST(AutoLock, ReadLocksShareAnRWHandleButNotAWriteLockHandle)
{
    RWLockHandle RWHandle(LockingClass::MediaList);
    {
        AutoReadLock Mine(RWHandle);
        bool fTaken = false;
        std::thread Thread([&] {
            AutoReadLock Theirs(RWHandle);
            fTaken = true;
        });
        Thread.join(); // would hang if readers excluded each other
        EXPECT_TRUE(fTaken);
    }

    WriteLockHandle WriteHandle(LockingClass::UsbList);
    std::atomic<bool> fTaken{false};
    std::thread Thread;
    {
        AutoReadLock Mine(WriteHandle);
        EXPECT_TRUE(WriteHandle.isWriteLockOnCurrentThread());
        Thread = std::thread([&] {
            AutoReadLock Theirs(WriteHandle);
            fTaken = true;
        });
        // The other reader must still be waiting, however long we give it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(fTaken);
    }
    Thread.join();
    EXPECT_TRUE(fTaken);

    // The write owner of an RW handle may also read.
    AutoWriteLock Write(RWHandle);
    {
        AutoReadLock Read(RWHandle);
        EXPECT_EQ(RWHandle.writeLockLevel(), 1u);
    }
}

} // namespace
