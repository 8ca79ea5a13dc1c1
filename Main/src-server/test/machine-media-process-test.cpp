// Hard disks of a machine through the server program: a disk attached and saved comes back
// with its user after the server has ended and a new one read the files again.
#include "fake-session.h"
#include "server-fixture.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace fs = std::filesystem;

// Copies the ids into plain strings, so that one comparison checks both the number of users and
// who they are. A failing get_MachineIds is only recorded here and does not end the calling test,
// because EXPECT_EQ goes on.
std::vector<std::string> usersOf(IMedium *pMedium)
{
    com::SafeArray<BSTR> ids;
    EXPECT_EQ(S_OK, pMedium->get_MachineIds(ids.outParam()));
    std::vector<std::string> v;
    for (size_t i = 0; i < ids.size(); ++i)
        v.push_back(com::Utf8Str(ids[i]).c_str());
    return v;
}

class MachineMediaProcessTest : public ServerTest<>
{
protected:
    // The test body connects at once, so the server has to be registered before it, and SetUp runs
    // ahead of each test body.
    void SetUp() override { registerServer(QUIL_SVC_COPY_PATH); }
};

TEST_F(MachineMediaProcessTest, SavedHardDiskIsBackWithItsUserAfterARestart)
{
    fs::path const settings = m_folder.path() / "vms/Alpha/Alpha.quil";
    fs::path const disk = m_folder.path() / "vms/Alpha/base.qdi";
    // Both ids are declared outside the first block because the second one compares against them.
    // They are strings and hold no reference to a server object, so they do not keep the first
    // server running.
    com::Bstr bstrMachineId;
    com::Bstr bstrDiskId;
    {
        // This pointer and the others of the block are released at its closing brace, which the
        // wait for the server's end depends on.
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        ComPtr<IMachine> pMachine;
        ASSERT_EQ(S_OK, pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr("Alpha").raw(), nullptr,
                                             nullptr, FALSE, pMachine.asOutParam()))
            << lastErrorText();
        ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
        ASSERT_EQ(S_OK, pMachine->get_Id(bstrMachineId.asOutParam()));

        ComPtr<IMedium> pDisk;
        ASSERT_EQ(S_OK, pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(disk.c_str()).raw(),
                                              pDisk.asOutParam()))
            << lastErrorText();
        ComPtr<IProgress> pProgress;
        // S_OK here only says that the creation was started. Whether the image was made is known
        // from the progress object's result code, so the wait and that check come before the disk
        // is used.
        ASSERT_EQ(S_OK, pDisk->CreateBaseStorage(1 << 20, MediumVariant_Standard, pProgress.asOutParam()));
        ASSERT_EQ(S_OK, pProgress->WaitForCompletion(30000));
        // Starts as a value other than S_OK, so a getter that leaves it alone cannot pass for
        // success.
        LONG lResult = -1;
        ASSERT_EQ(S_OK, pProgress->get_ResultCode(&lResult));
        ASSERT_EQ(S_OK, lResult);
        ASSERT_EQ(S_OK, pDisk->get_Id(bstrDiskId.asOutParam()));

        ComPtr<FakeSession> pSession = FakeSession::create();
        // The controller and the disk are added through the session's machine, which exists only
        // once the write lock is held.
        ASSERT_EQ(S_OK, pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
        ComPtr<IMachine> pSM;
        ASSERT_EQ(S_OK, pSession->get_Machine(pSM.asOutParam()));
        ASSERT_EQ(S_OK, pSM->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, nullptr))
            << lastErrorText();
        ASSERT_EQ(S_OK, pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk))
            << lastErrorText();
        ASSERT_EQ(S_OK, pSM->SaveSettings()) << lastErrorText();
        // Gives up the session's machine before the unlock, so the client no longer holds it when
        // the session ends.
        pSM.setNull();
        EXPECT_EQ(S_OK, pSession->UnlockMachine());
        // Checked after the unlock: the user must stay because the attachment was saved, not
        // because a session is still open.
        EXPECT_EQ(std::vector<std::string>{str(bstrMachineId)}, usersOf(pDisk));
    }
    // Every reference is gone: the server ends, and the next call starts a new one.
    ASSERT_TRUE(waitForServerEnd(m_home));
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        ComPtr<IMachine> pMachine;
        ASSERT_EQ(S_OK, pRoot->FindMachine(bstrMachineId.raw(), pMachine.asOutParam())) << lastErrorText();
        // Starts as FALSE, so only an answer from the server can satisfy the check below.
        BOOL fAccessible = FALSE;
        ASSERT_EQ(S_OK, pMachine->get_Accessible(&fAccessible));
        ASSERT_TRUE(fAccessible);
        ComPtr<IMedium> pDisk;
        ASSERT_EQ(S_OK, pMachine->GetMedium(com::Bstr("SATA").raw(), 0, 0, pDisk.asOutParam())) << lastErrorText();
        ASSERT_TRUE(pDisk);
        com::Bstr bstr;
        ASSERT_EQ(S_OK, pDisk->get_Id(bstr.asOutParam()));
        // The same id shows that the disk was read back as the one created above and not entered
        // as a new medium.
        EXPECT_EQ(str(bstrDiskId), str(bstr));
        ASSERT_EQ(S_OK, pDisk->get_Location(bstr.asOutParam()));
        EXPECT_EQ(disk.string(), str(bstr));
        EXPECT_EQ(std::vector<std::string>{str(bstrMachineId)}, usersOf(pDisk));
    }
}

} // namespace
