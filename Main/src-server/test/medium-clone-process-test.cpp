// Cloning media through a client of the server program, on a chain of three QDI images built
// with the API (data written with the library between the calls): into new QDI and VMDK
// images, over an existing medium, under a parent, and the refusals of locked media.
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

/** The chain of image files opened bottom up, the top one writable when asked. */
struct Chain
{
    PVDISK pDisk;
    Chain(const std::vector<fs::path> &aFiles, bool fWriteTop = false, const char *pszFormat = "QDI")
        : pDisk(openChain(pszFormat, aFiles, fWriteTop))
    {
    }
    ~Chain() { VDDestroy(pDisk); }
    std::vector<uint8_t> content()
    {
        std::vector<uint8_t> ab(VDGetSize(pDisk, VD_LAST_IMAGE));
        EXPECT_EQ(VINF_SUCCESS, VDRead(pDisk, 0, ab.data(), ab.size()));
        return ab;
    }
    void write(uint64_t off, size_t cb, uint8_t bSeed)
    {
        std::vector<uint8_t> ab(cb);
        for (size_t i = 0; i < cb; i++)
            ab[i] = uint8_t(bSeed + i * 13 + i / 512);
        EXPECT_EQ(VINF_SUCCESS, VDWrite(pDisk, off, ab.data(), cb));
    }
};

class MediumCloneProcessTest : public MediumServerTest<>
{
protected:
    std::vector<std::string> hardDiskIds()
    {
        com::SafeIfaceArray<IMedium> aDisks;
        EXPECT_EQ(S_OK, m_pRoot->get_HardDisks(aDisks.outParam()));
        std::vector<std::string> a;
        for (size_t i = 0; i < aDisks.size(); i++)
            a.push_back(id(aDisks[i]));
        return a;
    }
    /** base <- d1 <- d2, each with data of its own, built through the server. */
    void buildChain()
    {
        ComPtr<IProgress> pProgress;
        m_pBase = newMedium("QDI", m_base);
        ASSERT_EQ(S_OK, m_pBase->CreateBaseStorage(8 << 20, 0, pProgress.asOutParam())) << lastErrorText();
        ASSERT_EQ(S_OK, finish(pProgress).first);
        Chain({m_base}, true).write(0, 2 << 20, 1);
        ComPtr<IMedium> *apDiffs[] = {&m_pD1, &m_pD2};
        fs::path const aFiles[] = {m_d1, m_d2};
        IMedium *pParent = m_pBase;
        for (int i = 0; i < 2; i++)
        {
            *apDiffs[i] = newMedium("QDI", aFiles[i]);
            MediumState enm;
            ASSERT_EQ(S_OK, pParent->LockRead(&enm));
            ASSERT_EQ(S_OK, pParent->CreateDiffStorage(*apDiffs[i], 0, pProgress.asOutParam())) << lastErrorText();
            ASSERT_EQ(S_OK, finish(pProgress).first);
            ASSERT_EQ(S_OK, pParent->UnlockRead(&enm));
            pParent = *apDiffs[i];
        }
        Chain({m_base, m_d1}, true).write(1 << 20, 2 << 20, 2);
        Chain({m_base, m_d1, m_d2}, true).write((3 << 20) + 4096, 1 << 20, 3);
    }
    fs::path const m_base = m_folder.path() / "c" / "base.qdi", m_d1 = m_folder.path() / "c" / "d1.qdi",
                   m_d2 = m_folder.path() / "c" / "d2.qdi";
    ComPtr<IMedium> m_pBase, m_pD1, m_pD2;
};

TEST_F(MediumCloneProcessTest, ChainIntoNewExistingAndChildMedia)
{
    buildChain();
    std::vector<uint8_t> const abD2 = Chain({m_base, m_d1, m_d2}).content(), abD1 = Chain({m_base, m_d1}).content();
    ASSERT_FALSE(abD1 == abD2);

    // Into a new QDI: one base image with the chain's content.
    fs::path const flat = m_folder.path() / "out" / "flat.qdi";
    ComPtr<IMedium> pFlat = newMedium("QDI", flat);
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pD2->CloneTo(pFlat, 0, nullptr, pProgress.asOutParam())) << lastErrorText();
    com::Bstr bstr;
    ASSERT_EQ(S_OK, pProgress->get_Description(bstr.asOutParam()));
    EXPECT_EQ("Creating clone medium '" + flat.string() + "'", str(bstr));
    auto outcome = finish(pProgress);
    ASSERT_EQ(S_OK, outcome.first) << outcome.second;
    EXPECT_EQ(MediumState_Created, state(pFlat));
    for (IMedium *p : {m_pBase.operator->(), m_pD1.operator->(), m_pD2.operator->()})
        EXPECT_EQ(MediumState_Created, state(p)); // the source chain is unlocked again
    std::string const idFlat = id(pFlat);
    EXPECT_EQ("", parentId(pFlat));
    {
        Chain c({flat});
        EXPECT_EQ(1u, VDGetCount(c.pDisk));
        RTUUIDVALUE uuid{}, uuidParent{};
        VDGetUuid(c.pDisk, 0, &uuid);
        VDGetParentUuid(c.pDisk, 0, &uuidParent);
        EXPECT_EQ(com::Guid(idFlat.c_str()), com::Guid(uuid));
        EXPECT_TRUE(com::Guid(uuidParent).isEmpty());
        EXPECT_TRUE(c.content() == abD2);
    }
    std::vector<std::string> aIds = hardDiskIds();
    EXPECT_NE(aIds.end(), std::find(aIds.begin(), aIds.end(), idFlat));

    // Over that Created medium: d1's content replaces it, its Id and registration stay.
    ASSERT_EQ(S_OK, m_pD1->CloneTo(pFlat, 0, nullptr, pProgress.asOutParam())) << lastErrorText();
    outcome = finish(pProgress);
    ASSERT_EQ(S_OK, outcome.first) << outcome.second;
    EXPECT_EQ(idFlat, id(pFlat));
    EXPECT_EQ(MediumState_Created, state(pFlat));
    EXPECT_TRUE(Chain({flat}).content() == abD1);
    aIds = hardDiskIds();
    EXPECT_NE(aIds.end(), std::find(aIds.begin(), aIds.end(), idFlat));

    // With a parent: the target is the parent's differencing image, in its file and in the tree.
    fs::path const child = m_folder.path() / "out" / "child.qdi";
    ComPtr<IMedium> pChild = newMedium("QDI", child);
    ASSERT_EQ(S_OK, m_pD2->CloneTo(pChild, 0, m_pBase, pProgress.asOutParam())) << lastErrorText();
    outcome = finish(pProgress);
    ASSERT_EQ(S_OK, outcome.first) << outcome.second;
    EXPECT_EQ(id(m_pBase), parentId(pChild));
    com::SafeIfaceArray<IMedium> aChildren;
    ASSERT_EQ(S_OK, m_pBase->get_Children(aChildren.outParam()));
    ASSERT_EQ(2u, aChildren.size());
    EXPECT_EQ(id(pChild), id(aChildren[1]));
    {
        Chain c({m_base, child});
        RTUUIDVALUE uuidParent{};
        VDGetParentUuid(c.pDisk, 1, &uuidParent);
        EXPECT_EQ(com::Guid(id(m_pBase).c_str()), com::Guid(uuidParent));
        EXPECT_TRUE(c.content() == abD2);
    }

    // Into a new VMDK: qemu-img finds it equal to a RAW clone the library takes.
    if (shell("qemu-img --version").first != 0)
        GTEST_SKIP() << "qemu-img not installed";
    fs::path const vmdk = m_folder.path() / "out" / "flat.vmdk", raw = m_folder.path() / "out" / "same.img";
    {
        Chain c({m_base, m_d1, m_d2});
        PVDISK pTo = nullptr;
        ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pTo));
        ASSERT_EQ(VINF_SUCCESS, VDCopy(c.pDisk, VD_LAST_IMAGE, pTo, "RAW", raw.c_str(), false, 0, 0, nullptr, 0,
                                       nullptr, nullptr, nullptr));
        VDDestroy(pTo);
    }
    ComPtr<IMedium> pVmdk = newMedium("VMDK", vmdk);
    ASSERT_EQ(S_OK, m_pD2->CloneTo(pVmdk, 0, nullptr, pProgress.asOutParam())) << lastErrorText();
    outcome = finish(pProgress);
    ASSERT_EQ(S_OK, outcome.first) << outcome.second;
    auto const check = shell("qemu-img check -f vmdk '" + vmdk.string() + "'");
    EXPECT_EQ(0, check.first) << check.second;
    auto const compare = shell("qemu-img compare '" + vmdk.string() + "' '" + raw.string() + "'");
    EXPECT_EQ(0, compare.first) << compare.second;
}

TEST_F(MediumCloneProcessTest, LockedMediaRefuseAndStayAsTheyWere)
{
    buildChain();
    ComPtr<IProgress> pProgress;
    MediumState enm;

    // A target that a client holds read-locked: its state error.
    fs::path const target = m_folder.path() / "out" / "t.qdi";
    ComPtr<IMedium> pTarget = newMedium("QDI", target);
    ASSERT_EQ(S_OK, m_pD1->CloneTo(pTarget, 0, nullptr, pProgress.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, finish(pProgress).first);
    ASSERT_EQ(S_OK, pTarget->LockRead(&enm));
    pProgress.setNull();
    EXPECT_EQ(QUIL_E_INVALID_OBJECT_STATE, m_pD2->CloneTo(pTarget, 0, nullptr, pProgress.asOutParam()));
    EXPECT_EQ("Medium '" + target.string() + "' is locked for reading by another task", lastErrorText());
    EXPECT_FALSE(pProgress);
    EXPECT_EQ(MediumState_LockedRead, state(pTarget));
    EXPECT_EQ(MediumState_Created, state(m_pD2));
    ASSERT_EQ(S_OK, pTarget->UnlockRead(&enm));

    // A source chain with a medium write-locked elsewhere: refused, no lock left behind.
    ComPtr<IMedium> pNew = newMedium("QDI", m_folder.path() / "out" / "n.qdi");
    ASSERT_EQ(S_OK, m_pD1->LockWrite(&enm));
    EXPECT_EQ(QUIL_E_INVALID_OBJECT_STATE, m_pD2->CloneTo(pNew, 0, nullptr, pProgress.asOutParam()));
    EXPECT_EQ("Failed to lock source media '" + m_d2.string() + "'", lastErrorText());
    EXPECT_FALSE(pProgress);
    EXPECT_EQ(MediumState_Created, state(m_pBase));
    EXPECT_EQ(MediumState_LockedWrite, state(m_pD1));
    EXPECT_EQ(MediumState_Created, state(m_pD2));
    EXPECT_EQ(MediumState_NotCreated, state(pNew));

    // The same lock under the parent the new target would get: the source is unlocked again.
    EXPECT_EQ(QUIL_E_INVALID_OBJECT_STATE, pTarget->CloneTo(pNew, 0, m_pD1, pProgress.asOutParam()));
    EXPECT_EQ("Failed to lock target media '" + (m_folder.path() / "out" / "n.qdi").string() + "'", lastErrorText());
    EXPECT_FALSE(pProgress);
    EXPECT_EQ(MediumState_Created, state(pTarget));
    EXPECT_EQ(MediumState_Created, state(m_pBase));
    EXPECT_EQ(MediumState_NotCreated, state(pNew));
    ASSERT_EQ(S_OK, m_pD1->UnlockWrite(&enm));
    EXPECT_EQ(MediumState_Created, state(m_pD1));
    EXPECT_EQ(MediumState_Created, state(m_pBase));
}

} // namespace
