// A session machine taking over a snapshot's settings (what restoring a snapshot does first): the
// hardware, the child objects and fresh copies of the controllers and shared folders, as an
// uncommitted change that a discard undoes; nothing while the machine runs.
#include "snapshot-fixture.h"
#include "write-session.h"

#include <server/session/session-machine.h>
#include <server/snapshot/snapshot-machine.h>

#include <glue/auto-lock.h>

namespace {

using namespace snapfix;

class MachineCopyFromTest : public SnapshotTest, public WriteSession
{
protected:
    void SetUp() override
    {
        SnapshotTest::SetUp();
        // S3 differs from the current state in memory, CPUs, a shared folder and its controller.
        settings::MachineConfigFile file = fixtureRecord();
        settings::Snapshot &s3 = file.llFirstSnapshot.front().llChildSnapshots.back();
        s3.hardware.cCPUs = 2;
        settings::SharedFolder folder;
        folder.strName = "data";
        folder.strHostPath = m_base.c_str();
        s3.hardware.llSharedFolders.push_back(folder);
        s3.storage.llStorageControllers.front().ulPortCount = 2;
        writeMachine(file);

        lockWrite(m_pMachine);
        ComPtr<IMachine> pS3;
        ASSERT_EQ(findSnapshot("S3")->get_Machine(pS3.asOutParam()), S_OK);
        m_pS3 = static_cast<SnapshotMachine *>(static_cast<IMachine *>(pS3));
    }
    void TearDown() override
    {
        m_pS3.setNull();
        unlock();
        m_pMachine.setNull();
        SnapshotTest::TearDown();
    }

    SessionMachine *sessionMachine() { return static_cast<SessionMachine *>(static_cast<IMachine *>(m_pSM)); }
    void copyFromS3()
    {
        util::AutoWriteLock alock(sessionMachine());
        sessionMachine()->copyFrom(m_pS3);
    }

    struct Seen
    {
        ULONG cbMemory = 0;
        ULONG cCPUs = 0;
        size_t cFolders = 0;
        ULONG cPorts = 0;
        bool operator==(const Seen &) const = default;
    };
    static Seen seen(IMachine *p)
    {
        Seen s;
        EXPECT_EQ(p->get_MemorySize(&s.cbMemory), S_OK);
        EXPECT_EQ(p->get_CPUCount(&s.cCPUs), S_OK);
        com::SafeIfaceArray<ISharedFolder> folders;
        EXPECT_EQ(p->get_SharedFolders(folders.outParam()), S_OK);
        s.cFolders = folders.size();
        ComPtr<IStorageController> pCtl;
        EXPECT_EQ(p->GetStorageControllerByName(com::Bstr("SATA").raw(), pCtl.asOutParam()), S_OK);
        if (pCtl)
        {
            EXPECT_EQ(pCtl->get_PortCount(&s.cPorts), S_OK);
        }
        return s;
    }

    ComObjPtr<SnapshotMachine> m_pS3;
};

TEST_F(MachineCopyFromTest, TakesTheSnapshotsSettingsUntilDiscarded)
{
    Seen const current{128, 1, 0, 4};
    Seen const snapshot{64, 2, 1, 2};
    ASSERT_EQ(seen(m_pSM), current);
    ASSERT_EQ(seen(m_pS3), snapshot);

    copyFromS3();
    EXPECT_EQ(seen(m_pSM), snapshot);
    // Copies, not the snapshot's own objects: a later change leaves the snapshot as it was.
    ComPtr<IStorageController> pMine, pTheirs;
    ASSERT_EQ(m_pSM->GetStorageControllerByName(com::Bstr("SATA").raw(), pMine.asOutParam()), S_OK);
    ASSERT_EQ(m_pS3->GetStorageControllerByName(com::Bstr("SATA").raw(), pTheirs.asOutParam()), S_OK);
    EXPECT_NE(static_cast<IStorageController *>(pMine), static_cast<IStorageController *>(pTheirs));
    EXPECT_EQ(m_pSM->put_MemorySize(256), S_OK) << lastErrorText();
    EXPECT_EQ(pMine->put_PortCount(3), S_OK) << lastErrorText();
    EXPECT_EQ(seen(m_pS3), snapshot);
    // The current state's disk stays attached: attachments are not the copy's business.
    ComPtr<IMedium> pDisk;
    EXPECT_EQ(m_pSM->GetMedium(com::Bstr("SATA").raw(), 0, 0, pDisk.asOutParam()), S_OK);
    EXPECT_TRUE(pDisk);

    ASSERT_EQ(m_pSM->DiscardSettings(), S_OK) << lastErrorText();
    EXPECT_EQ(seen(m_pSM), current);
    EXPECT_EQ(seen(m_pMachine), current);
}

TEST_F(MachineCopyFromTest, DoesNothingWhileTheMachineRunsOrFromAnotherKindOfMachine)
{
    Seen const current{128, 1, 0, 4};
    {
        util::AutoWriteLock alock(sessionMachine());
        sessionMachine()->copyFrom(sessionMachine()); // not a snapshot machine
        m_pS3->copyFrom(m_pS3);                       // a snapshot machine takes nothing over
    }
    EXPECT_EQ(seen(m_pSM), current);
    EXPECT_EQ(seen(m_pS3), (Seen{64, 2, 1, 2}));

    ASSERT_EQ(sessionMachine()->setMachineState(MachineState_Running), S_OK);
    copyFromS3();
    EXPECT_EQ(seen(m_pSM), current);
    ASSERT_EQ(sessionMachine()->setMachineState(MachineState_PoweredOff), S_OK);
}

} // namespace
