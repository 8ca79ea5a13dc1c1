// A machine with snapshots through the server program: opened and registered, its tree read
// through ISnapshot proxies, a snapshot renamed (the file saved, the change announced), and
// unregistered with its media handed back in order and deleted.
#include "event-test-support.h"
#include "medium-images.h"
#include "server-fixture.h"
#include "snapshot-tree-record.h"

#include <com/activation.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/safearray.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

using namespace snapfix;

std::string nameOf(ISnapshot *p)
{
    com::Bstr bstr;
    EXPECT_EQ(S_OK, p->get_Name(bstr.asOutParam()));
    return text(bstr);
}

class SnapshotProcessTest : public ServerTest<>, public SnapshotTree
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(registerServer(QUIL_SVC_COPY_PATH));
        ASSERT_NO_FATAL_FAILURE(connectRoot());
    }
    void TearDown() override
    {
        ServerTest::TearDown();
    }

};

TEST_F(SnapshotProcessTest, TreeIsReadRenamedAndUnregisteredWithItsMedia)
{
    fs::path const folder = m_folder.path() / "vms/Alpha";
    fs::path const file = folder / "Alpha.quil";
    fs::create_directories(folder / "Snapshots");
    makeBase(folder / "B.qdi", m_idB);
    makeDiff(folder / "Snapshots/D1.qdi", folder / "B.qdi", m_idD1);
    makeDiff(folder / "Snapshots/D2.qdi", folder / "Snapshots/D1.qdi", m_idD2);
    std::ofstream(folder / "Snapshots/s1.sav") << "state";
    fixtureRecord().write(com::Utf8Str(file.c_str()));

    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, m_pRoot->OpenMachine(com::Bstr(file.c_str()).raw(), pMachine.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pMachine)) << lastErrorText();

    // The tree through proxies.
    ULONG cSnapshots = 0;
    EXPECT_EQ(S_OK, pMachine->get_SnapshotCount(&cSnapshots));
    EXPECT_EQ(4u, cSnapshots);
    ComPtr<ISnapshot> pRoot;
    ASSERT_EQ(S_OK, pMachine->FindSnapshot(com::Bstr("").raw(), pRoot.asOutParam())) << lastErrorText();
    EXPECT_EQ("S1", nameOf(pRoot));
    com::SafeIfaceArray<ISnapshot> children;
    ASSERT_EQ(S_OK, pRoot->get_Children(children.outParam()));
    ASSERT_EQ(2u, children.size());
    EXPECT_EQ("S2", nameOf(children[0]));
    EXPECT_EQ("S3", nameOf(children[1]));
    ComPtr<ISnapshot> pCurrent;
    ASSERT_EQ(S_OK, pMachine->get_CurrentSnapshot(pCurrent.asOutParam()));
    EXPECT_EQ("S4", nameOf(pCurrent));
    ComPtr<ISnapshot> pParent;
    ASSERT_EQ(S_OK, pCurrent->get_Parent(pParent.asOutParam()));
    EXPECT_EQ("S2", nameOf(pParent));
    ComPtr<IMachine> pSnapMachine;
    ASSERT_EQ(S_OK, pRoot->get_Machine(pSnapMachine.asOutParam()));
    ULONG cbMemory = 0;
    EXPECT_EQ(S_OK, pSnapMachine->get_MemorySize(&cbMemory));
    EXPECT_EQ(64u, cbMemory);

    // A rename is saved at once and announced.
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pSource.asOutParam()));
    ComPtr<IEventListener> pPassive;
    ASSERT_EQ(S_OK, pSource->CreateListener(pPassive.asOutParam()));
    ASSERT_EQ(S_OK, pSource->RegisterListener(pPassive, TestArray({QuilEventType_OnSnapshotChanged}), FALSE));
    ASSERT_EQ(S_OK, children[1]->put_Name(com::Bstr("Renamed").raw())) << lastErrorText();
    ComPtr<IEvent> pEvent;
    ASSERT_EQ(S_OK, pSource->GetEvent(pPassive, 10000, pEvent.asOutParam()));
    ASSERT_TRUE(pEvent);
    ComPtr<ISnapshotChangedEvent> pChanged;
    ASSERT_EQ(S_OK, pEvent->QueryInterface(IID_ISnapshotChangedEvent, reinterpret_cast<void **>(pChanged.asOutParam())));
    com::Bstr bstrId;
    EXPECT_EQ(S_OK, pChanged->get_SnapshotId(bstrId.asOutParam()));
    EXPECT_EQ(std::string(m_idS3.toString().c_str()), text(bstrId));
    pSource->EventProcessed(pPassive, pEvent);
    pSource->UnregisterListener(pPassive);
    std::stringstream ss;
    ss << std::ifstream(file).rdbuf();
    EXPECT_NE(std::string::npos, ss.str().find("name=\"Renamed\"")) << ss.str();

    // Unregistering hands back the current state's disk, then the snapshots' (children first).
    com::SafeIfaceArray<IMedium> media;
    ASSERT_EQ(S_OK, pMachine->Unregister(CleanupMode_Full, media.outParam())) << lastErrorText();
    std::vector<std::string> ids;
    for (size_t i = 0; i < media.size(); ++i)
    {
        com::Bstr bstr;
        EXPECT_EQ(S_OK, media[i]->get_Id(bstr.asOutParam()));
        ids.push_back(text(bstr));
    }
    EXPECT_EQ((std::vector<std::string>{m_idD2.toString().c_str(), m_idD1.toString().c_str(),
                                        m_idB.toString().c_str()}),
              ids);
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pMachine->Delete(media.array(), pProgress.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(-1));
    LONG lResult = E_FAIL;
    EXPECT_EQ(S_OK, pProgress->get_ResultCode(&lResult));
    EXPECT_EQ(S_OK, lResult);
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
