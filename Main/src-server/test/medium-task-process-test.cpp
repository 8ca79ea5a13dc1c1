// Storage operations of media through a client of the server program, on real image files:
// creating base and differencing images, resetting, deleting, compacting and resizing, with
// qemu-img reading the VMDK files the server writes.
#include "medium-process-support.h"

#include <com/activation.h>
#include <ddu/vd.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/guid.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Drives a separate server program through its COM interfaces and checks the results on disk. A
// test creates or opens a medium, starts an operation that hands back a progress, waits for it
// with finish, and then compares what the medium object reports with what idsInFile, the ddu
// library or qemu-img finds in the file. Where a test opens an image itself, it does so in a
// scoped block that destroys its disk container before the next server operation starts, so the
// two do not work on the file at once.
class MediumTaskProcessTest : public MediumServerTest<>
{
protected:
    // The size starts at -1, so a getter that fails without writing yields a value that no size
    // check here accepts. EXPECT is used because gtest's ASSERT macros cannot stand in a function
    // that returns a value.
    static LONG64 logicalSize(IMedium *p)
    {
        LONG64 cb = -1;
        EXPECT_EQ(S_OK, p->get_LogicalSize(&cb));
        return cb;
    }
};

TEST_F(MediumTaskProcessTest, CreateBaseOnQdi)
{
    // The trailing slash names a folder and leaves the file name to the server, which is why the
    // location is read back before any expected text or path is built from it.
    std::string const strDir = (m_folder.path() / "new").string() + "/";
    ComPtr<IMedium> p = newMedium("QDI", strDir);
    com::Bstr bstrLocation;
    ASSERT_EQ(S_OK, p->get_Location(bstrLocation.asOutParam()));
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, p->CreateBaseStorage(104857600, 0, pProgress.asOutParam())) << lastErrorText();
    com::Bstr bstr;
    ASSERT_EQ(S_OK, pProgress->get_Description(bstr.asOutParam()));
    EXPECT_EQ("Creating dynamic medium storage unit '" + str(bstrLocation) + "'", str(bstr));
    EXPECT_EQ(S_OK, finish(pProgress).first);
    ULONG uPercent = 0;
    ASSERT_EQ(S_OK, pProgress->get_Percent(&uPercent));
    EXPECT_EQ(100u, uPercent);

    EXPECT_EQ(MediumState_Created, state(p));
    fs::path const path(str(bstrLocation));
    ASSERT_TRUE(fs::exists(path));
    // idsInFile gives the image's own id first and its parent's id second. The id stored in the
    // file must be the one the medium object reports.
    EXPECT_EQ(com::Guid(id(p).c_str()), idsInFile(path, "QDI").first);
    EXPECT_EQ(104857600, logicalSize(p));
    com::SafeIfaceArray<IMedium> aDisks;
    ASSERT_EQ(S_OK, m_pRoot->get_HardDisks(aDisks.outParam()));
    // Creating the storage also registers the medium, so the root must list exactly this one disk.
    ASSERT_EQ(1u, aDisks.size());
    EXPECT_EQ(id(p), id(aDisks[0]));
}

// A VMDK base and a differencing image on it, reset with data in it, then deleted.
TEST_F(MediumTaskProcessTest, VmdkBaseDiffResetAndDelete)
{
    if (shell("qemu-img --version").first != 0)
        GTEST_SKIP() << "qemu-img not installed";
    fs::path const base = m_folder.path() / "v" / "base.vmdk", diff = m_folder.path() / "v" / "diff.vmdk";
    ComPtr<IMedium> pBase = newMedium("VMDK", base);
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pBase->CreateBaseStorage(104857600, 0, pProgress.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, finish(pProgress).first);
    auto [rcInfo, strInfo] = shell("qemu-img info '" + base.string() + "'");
    EXPECT_EQ(0, rcInfo);
    EXPECT_NE(std::string::npos, strInfo.find("104857600 bytes")) << strInfo;
    EXPECT_NE(std::string::npos, strInfo.find("monolithicSparse")) << strInfo;
    EXPECT_EQ(0, shell("qemu-img check -f vmdk '" + base.string() + "'").first);

    ComPtr<IMedium> pDiff = newMedium("VMDK", diff);
    MediumState enmOld;
    // This is the client's own read lock on the parent. It spans the whole creation and is
    // released after finish, so the base is unlocked again for the later steps.
    ASSERT_EQ(S_OK, pBase->LockRead(&enmOld));
    ASSERT_EQ(S_OK, pBase->CreateDiffStorage(pDiff, 0, pProgress.asOutParam())) << lastErrorText();
    com::Bstr bstr;
    ASSERT_EQ(S_OK, pProgress->get_Description(bstr.asOutParam()));
    EXPECT_EQ("Creating differencing medium storage unit '" + diff.string() + "'", str(bstr));
    // The second finish runs only if the assertion fails, since gtest evaluates the streamed
    // message on the failure path alone.
    ASSERT_EQ(S_OK, finish(pProgress).first) << finish(pProgress).second;
    ASSERT_EQ(S_OK, pBase->UnlockRead(&enmOld));
    EXPECT_EQ(MediumState_Created, state(pDiff));
    com::Guid const idBase(id(pBase).c_str()), idDiff(id(pDiff).c_str());
    EXPECT_EQ(std::make_pair(idDiff, idBase), idsInFile(diff, "VMDK"));
    ComPtr<IMedium> pParent;
    ASSERT_EQ(S_OK, pDiff->get_Parent(pParent.asOutParam()));
    ASSERT_TRUE(pParent);
    EXPECT_EQ(id(pBase), id(pParent));
    com::SafeIfaceArray<IMedium> aChildren;
    ASSERT_EQ(S_OK, pBase->get_Children(aChildren.outParam()));
    ASSERT_EQ(1u, aChildren.size());
    EXPECT_EQ(id(pDiff), id(aChildren[0]));
    // The command names just the diff, so finding the base's path in the output shows that
    // qemu-img followed the parent link stored in the file.
    std::tie(rcInfo, strInfo) = shell("qemu-img info --backing-chain '" + diff.string() + "'");
    EXPECT_EQ(0, rcInfo);
    EXPECT_NE(std::string::npos, strInfo.find("image: " + base.string())) << strInfo;

    // Data in the diff, written beside the server through the library, then a reset.
    {
        PVDISK pDisk = nullptr;
        ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
        // The chain is opened from the base upwards, and a write goes to the image opened last.
        // With the base read-only, the 64 KiB of 'x' at offset 1 MiB can land only in the diff.
        ASSERT_EQ(VINF_SUCCESS, VDOpen(pDisk, "VMDK", base.c_str(), VD_OPEN_FLAGS_READONLY, nullptr));
        ASSERT_EQ(VINF_SUCCESS, VDOpen(pDisk, "VMDK", diff.c_str(), VD_OPEN_FLAGS_NORMAL, nullptr));
        std::vector<char> abData(65536, 'x');
        ASSERT_EQ(VINF_SUCCESS, VDWrite(pDisk, 1 << 20, abData.data(), abData.size()));
        VDDestroy(pDisk);
    }
    // This shows that the write is visible through the diff. Without it, the equal comparison
    // after the reset would prove nothing.
    EXPECT_NE(0, shell("qemu-img compare '" + base.string() + "' '" + diff.string() + "'").first);
    ASSERT_EQ(S_OK, pDiff->Reset(pProgress.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, pProgress->get_Description(bstr.asOutParam()));
    EXPECT_EQ("Resetting differencing medium '" + diff.string() + "'", str(bstr));
    auto const resetOutcome = finish(pProgress);
    ASSERT_EQ(S_OK, resetOutcome.first) << resetOutcome.second;
    EXPECT_EQ(MediumState_Created, state(pDiff));
    // A reset empties the diff but keeps its identity: own id and parent id are unchanged both in
    // the object and in the file.
    EXPECT_EQ(idDiff, com::Guid(id(pDiff).c_str()));
    EXPECT_EQ(std::make_pair(idDiff, idBase), idsInFile(diff, "VMDK"));
    auto const compare = shell("qemu-img compare '" + base.string() + "' '" + diff.string() + "'");
    EXPECT_EQ(0, compare.first) << compare.second;

    // Compacting is not offered for VMDK.
    ASSERT_EQ(S_OK, pDiff->Compact(pProgress.asOutParam())) << lastErrorText();
    // Compact itself returned S_OK, because the missing support comes to light inside the task. A
    // client that looks only at the call's result would miss this error; it has to read the
    // progress.
    EXPECT_EQ(std::make_pair(QUIL_E_NOT_SUPPORTED, "Compacting is not yet supported for medium '" + diff.string() + "'"),
              finish(pProgress));
    EXPECT_EQ(MediumState_Created, state(pDiff));

    ASSERT_EQ(S_OK, pDiff->DeleteStorage(pProgress.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, pProgress->get_Description(bstr.asOutParam()));
    EXPECT_EQ("Deleting medium storage unit '" + diff.string() + "'", str(bstr));
    EXPECT_EQ(S_OK, finish(pProgress).first);
    EXPECT_FALSE(fs::exists(diff));
    // The object outlives its storage: it falls back to NotCreated with an empty id, and the base
    // no longer lists it as a child.
    EXPECT_EQ(MediumState_NotCreated, state(pDiff));
    EXPECT_EQ("", id(pDiff));
    ASSERT_EQ(S_OK, pBase->get_Children(aChildren.outParam()));
    EXPECT_EQ(0u, aChildren.size());
    EXPECT_EQ(0, shell("qemu-img check -f vmdk '" + base.string() + "'").first);
}

// A dynamic QDI whose blocks hold zeros shrinks and keeps its content; then it grows.
TEST_F(MediumTaskProcessTest, CompactAndResizeQdi)
{
    fs::path const path = m_folder.path() / "c.qdi";
    constexpr uint64_t cbDisk = 8 << 20, cbBlock = 1 << 20;
    std::vector<char> abData(cbBlock, 'd'), abZero(cbBlock, 0);
    {
        PVDISK pDisk = nullptr;
        ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
        VDGEOMETRY geo{0, 0, 0};
        ASSERT_EQ(VINF_SUCCESS, VDCreateBase(pDisk, "QDI", path.c_str(), cbDisk, VD_IMAGE_FLAGS_NONE, "", &geo, &geo,
                                             nullptr, VD_OPEN_FLAGS_NORMAL, nullptr, nullptr));
        // With 8 MiB in blocks of 1 MiB, blocks 0, 2, 4 and 6 get 'd' and blocks 1, 3, 5 and 7 get
        // zeros, so compacting has four blocks to drop from between others that must survive.
        for (uint64_t off = 0; off < cbDisk; off += cbBlock)
            ASSERT_EQ(VINF_SUCCESS, VDWrite(pDisk, off, (off / cbBlock) % 2 ? abZero.data() : abData.data(), cbBlock));
        VDDestroy(pDisk);
    }
    uintmax_t const cbBefore = fs::file_size(path);
    ComPtr<IMedium> p;
    ASSERT_EQ(S_OK, m_pRoot->OpenMedium(com::Bstr(path.c_str()).raw(), DeviceType_HardDisk, AccessMode_ReadWrite,
                                        FALSE, p.asOutParam()))
        << lastErrorText();
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, p->Compact(pProgress.asOutParam())) << lastErrorText();
    com::Bstr bstr;
    ASSERT_EQ(S_OK, pProgress->get_Description(bstr.asOutParam()));
    EXPECT_EQ("Compacting medium '" + path.string() + "'", str(bstr));
    ASSERT_EQ(S_OK, finish(pProgress).first) << finish(pProgress).second;
    // The file must lose at least 4 * 1048576 - 65536 = 4128768 bytes; the 64 KiB is slack. The
    // terms are arranged as sums because the sizes are unsigned and a direct difference could
    // wrap.
    EXPECT_LT(fs::file_size(path) + 4 * cbBlock - 65536, cbBefore + 1); // the four zero blocks are gone
    {
        PVDISK pDisk = nullptr;
        ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
        ASSERT_EQ(VINF_SUCCESS, VDOpen(pDisk, "QDI", path.c_str(), VD_OPEN_FLAGS_READONLY, nullptr));
        std::vector<char> abRead(cbBlock);
        for (uint64_t off = 0; off < cbDisk; off += cbBlock)
        {
            ASSERT_EQ(VINF_SUCCESS, VDRead(pDisk, off, abRead.data(), cbBlock));
            // Compacting may move blocks within the file, so each one is read back at its logical
            // offset. The dropped blocks must still read as zeros.
            EXPECT_TRUE(abRead == ((off / cbBlock) % 2 ? abZero : abData)) << off;
        }
        VDDestroy(pDisk);
    }

    ASSERT_EQ(S_OK, p->Resize(2 * cbDisk, pProgress.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, finish(pProgress).first) << finish(pProgress).second;
    // This check has to come before RefreshState: the file has grown to 16 MiB, while the object
    // still answers 8 MiB.
    EXPECT_EQ(LONG64(cbDisk), logicalSize(p)); // the stored size waits for the next check
    MediumState enm;
    ASSERT_EQ(S_OK, p->RefreshState(&enm));
    EXPECT_EQ(MediumState_Created, enm);
    {
        PVDISK pDisk = nullptr;
        ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
        ASSERT_EQ(VINF_SUCCESS, VDOpen(pDisk, "QDI", path.c_str(), VD_OPEN_FLAGS_READONLY, nullptr));
        // The new size is read from the file itself, apart from what the server's object says
        // about it.
        EXPECT_EQ(2 * cbDisk, VDGetSize(pDisk, 0));
        VDDestroy(pDisk);
    }
    EXPECT_EQ(LONG64(2 * cbDisk), logicalSize(p));
}

} // namespace
