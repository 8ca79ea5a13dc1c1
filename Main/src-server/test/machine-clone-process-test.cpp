// Cloning a machine through a client of the server program: Alpha with its snapshot tree,
// cloned whole into a new machine, which the client registers and reads back.
#include "file-text.h"
#include "medium-images.h"
#include "progress-outcome.h"
#include "server-fixture.h"
#include "snapshot-tree-record.h"

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/safearray.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <fstream>

namespace machineclonetest {

using namespace snapfix;

class MachineCloneProcessTest : public ServerTest<>, public SnapshotTree
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(registerServer());
        ASSERT_NO_FATAL_FAILURE(connectRoot());
    }

    /** Registers "Alpha" in folder: a base image and two snapshots' differencing images, a saved state. */
    void registerAlpha(const fs::path &folder, ComPtr<IMachine> &rpAlpha)
    {
        fs::create_directories(folder / "Snapshots");
        makeBase(folder / "B.qdi", m_idB);
        makeDiff(folder / "Snapshots/D1.qdi", folder / "B.qdi", m_idD1);
        makeDiff(folder / "Snapshots/D2.qdi", folder / "Snapshots/D1.qdi", m_idD2);
        std::ofstream(folder / "Snapshots/s1.sav") << "state";
        fixtureRecord().write(com::Utf8Str((folder / "Alpha.quil").c_str()));
        ASSERT_EQ(S_OK, m_pRoot->OpenMachine(com::Bstr((folder / "Alpha.quil").c_str()).raw(), rpAlpha.asOutParam()))
            << lastErrorText();
        ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(rpAlpha)) << lastErrorText();
    }

    /** The tree below pSnapshot by names, children in brackets. */
    static std::string treeBelow(ISnapshot *pSnapshot)
    {
        com::Bstr bstrName;
        EXPECT_EQ(S_OK, pSnapshot->get_Name(bstrName.asOutParam()));
        std::string strTree = text(bstrName);
        com::SafeIfaceArray<ISnapshot> children;
        EXPECT_EQ(S_OK, pSnapshot->get_Children(children.outParam()));
        for (size_t i = 0; i < children.size(); ++i)
            strTree += (i ? "," : "(") + treeBelow(children[i]) + (i + 1 == children.size() ? ")" : "");
        return strTree;
    }
};

TEST_F(MachineCloneProcessTest, AClientClonesAllStatesAndRegistersTheClone)
{
    fs::path const folder = m_folder.path() / "vms/Alpha";
    ComPtr<IMachine> pAlpha;
    ASSERT_NO_FATAL_FAILURE(registerAlpha(folder, pAlpha));

    ComPtr<IMachine> pBeta;
    ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr((m_folder.path() / "vms/Beta/Beta.quil").c_str()).raw(),
                                           com::Bstr("Beta").raw(), com::Bstr("").raw(), com::Bstr("").raw(), FALSE,
                                           pBeta.asOutParam()))
        << lastErrorText();
    com::SafeArray<CloneOptions> options;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pAlpha->CloneTo(pBeta, CloneMode_AllStates, options.array(), pProgress.asOutParam()))
        << lastErrorText();
    auto const [hrc, strError] = finish(pProgress);
    ASSERT_EQ(S_OK, hrc) << strError;
    ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pBeta)) << lastErrorText();

    ComPtr<ISnapshot> pFirst;
    ASSERT_EQ(S_OK, pBeta->FindSnapshot(com::Bstr("").raw(), pFirst.asOutParam())) << lastErrorText();
    EXPECT_EQ("S1(S2(S4),S3)", treeBelow(pFirst));
    com::Bstr bstrId;
    EXPECT_EQ(S_OK, pFirst->get_Id(bstrId.asOutParam()));
    EXPECT_EQ(std::string(m_idS1.toString().c_str()), text(bstrId));
    // Alpha's record names no snapshot folder: the copies of the snapshots' files sit beside Beta's.
    EXPECT_TRUE(fs::exists(m_folder.path() / "vms/Beta/Beta-disk1.qdi"));
    EXPECT_EQ("state", readText(m_folder.path() / "vms/Beta/s1.sav"));
}

TEST_F(MachineCloneProcessTest, AFileInTheWayOfACopyFailsTheCloneNamingItAndIsLeftAlone)
{
    fs::path const folder = m_folder.path() / "vms/Alpha";
    ComPtr<IMachine> pAlpha;
    ASSERT_NO_FATAL_FAILURE(registerAlpha(folder, pAlpha));

    // A file of someone else's where the clone's first image goes.
    fs::path const beta = m_folder.path() / "vms/Beta";
    fs::create_directories(beta);
    std::ofstream(beta / "Beta-disk1.qdi") << "not ours";
    ComPtr<IMachine> pBeta;
    ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr((beta / "Beta.quil").c_str()).raw(), com::Bstr("Beta").raw(),
                                           com::Bstr("").raw(), com::Bstr("").raw(), FALSE, pBeta.asOutParam()))
        << lastErrorText();
    com::SafeArray<CloneOptions> options;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pAlpha->CloneTo(pBeta, CloneMode_AllStates, options.array(), pProgress.asOutParam()))
        << lastErrorText();
    auto const [hrc, strError] = finish(pProgress);
    EXPECT_NE(S_OK, hrc);
    EXPECT_NE(std::string::npos, strError.find((beta / "Beta-disk1.qdi").string())) << strError;
    EXPECT_NE(std::string::npos, strError.find("a file of that name is in the way")) << strError;
    EXPECT_EQ("not ours", readText(beta / "Beta-disk1.qdi"));
    std::vector<std::string> left;
    for (auto const &entry : fs::recursive_directory_iterator(beta))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"Beta-disk1.qdi"}, left);
    // No record of the clone is left for the next start, which would delete what it names.
    EXPECT_TRUE(!fs::exists(m_home / "Unfinished") || fs::is_empty(m_home / "Unfinished"));
}

// A server that ended as Alpha unregistered, after Alpha's disks moved to the registry of Beta,
// its linked clone, and before the global file let Alpha go: both files name the disks, and the
// next start takes Alpha's. Beta's file is written again then, without them: a change of those
// disks that Alpha's file alone shows later (a restore discarding an image) never leaves Beta's
// naming an image that went.
TEST_F(MachineCloneProcessTest, TheStartAfterAnUnregisterCutAsTheDisksMovedLeavesThemNamedByOneFile)
{
    fs::path const folder = m_folder.path() / "vms/Alpha";
    ComPtr<IMachine> pAlpha;
    ASSERT_NO_FATAL_FAILURE(registerAlpha(folder, pAlpha));
    ComPtr<ISnapshot> pS2;
    ComPtr<IMachine> pSource, pBeta;
    ASSERT_EQ(S_OK, pAlpha->FindSnapshot(com::Bstr("S2").raw(), pS2.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, pS2->get_Machine(pSource.asOutParam()));
    fs::path const betaFile = m_folder.path() / "vms/Beta/Beta.quil";
    ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(betaFile.c_str()).raw(), com::Bstr("Beta").raw(), com::Bstr("").raw(),
                                           com::Bstr("").raw(), FALSE, pBeta.asOutParam()))
        << lastErrorText();
    com::SafeArray<CloneOptions> options(1);
    options[0] = CloneOptions_Link;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pSource->CloneTo(pBeta, CloneMode_MachineState, options.array(), pProgress.asOutParam()))
        << lastErrorText();
    auto const [hrc, strError] = finish(pProgress);
    ASSERT_EQ(S_OK, hrc) << strError;
    ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pBeta)) << lastErrorText();
    std::string const strGlobal = readText(m_home / "Quillstone.xml");

    // Alpha leaves, its disks going to Beta's registry; the global file as a server that ended
    // before its save left it.
    com::SafeIfaceArray<IMedium> none;
    ASSERT_EQ(S_OK, pAlpha->Unregister(CleanupMode_DetachAllReturnNone, none.outParam())) << lastErrorText();
    std::string const strD2 = m_idD2.toString().c_str();
    ASSERT_NE(std::string::npos, readText(betaFile).find(strD2));
    pS2.setNull();
    pSource.setNull();
    pBeta.setNull();
    pAlpha.setNull();
    m_pRoot.setNull();
    ASSERT_TRUE(waitForServerEnd(m_home));
    std::ofstream(m_home / "Quillstone.xml", std::ios::trunc) << strGlobal;

    ASSERT_NO_FATAL_FAILURE(connectRoot());
    ASSERT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Alpha").raw(), pAlpha.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Beta").raw(), pBeta.asOutParam())) << lastErrorText();
    EXPECT_EQ(std::string::npos, readText(betaFile).find(strD2)) << readText(betaFile);
    EXPECT_NE(std::string::npos, readText(folder / "Alpha.quil").find(strD2));
    BOOL fAccessible = FALSE;
    EXPECT_EQ(S_OK, pBeta->get_Accessible(&fAccessible));
    EXPECT_TRUE(fAccessible);
}

} // namespace machineclonetest
