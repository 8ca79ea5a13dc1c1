// Merging media in process, on QDI chains written through the disk image library: forward and
// backward merges with the chain's content compared, the refusals (each leaving every medium as
// it was), a merge failed by the library's fault hook or cancelled, the step-by-step form that
// snapshot deletion drives, and rewriting the children's stored parent UUIDs.
#include "medium-images.h"
#include "medium-operation-fixture.h"
#include "medium-task-support.h"
#include "wait-until.h"

#include <server/medium/medium-lock.h>
#include <server/medium/medium.h>

#include <main/progress.h>

#include <ddu/vd-testhooks.h>
#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <QuilAPINotImpl.h>

#include <functional>
#include <fstream>
#include <sstream>

namespace {

constexpr uint64_t g_cbDisk = 2 * 1024 * 1024;

com::Guid const g_idBase("77777777-0000-4000-8000-000000000001"), g_idD1("77777777-0000-4000-8000-000000000002"),
    g_idD2("77777777-0000-4000-8000-000000000003"), g_idD3("77777777-0000-4000-8000-000000000004"),
    g_idMachine("77777777-0000-4000-8000-0000000000aa"), g_idSnap("77777777-0000-4000-8000-0000000000bb");

/** Writes cb bytes of bFill at off into the top image of the chain (base first). */
void writeChain(const std::vector<fs::path> &chain, uint64_t off, size_t cb, uint8_t bFill)
{
    PVDISK pDisk = nullptr;
    ASSERT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pDisk), VINF_SUCCESS);
    for (size_t i = 0; i < chain.size(); i++)
        ASSERT_EQ(VDOpen(pDisk, "QDI", chain[i].c_str(),
                         i + 1 == chain.size() ? VD_OPEN_FLAGS_NORMAL : VD_OPEN_FLAGS_READONLY, nullptr),
                  VINF_SUCCESS);
    std::vector<uint8_t> ab(cb, bFill);
    EXPECT_EQ(VDWrite(pDisk, off, ab.data(), cb), VINF_SUCCESS);
    VDDestroy(pDisk);
}

/** What the chain (base first) shows. */
std::vector<uint8_t> readChain(const std::vector<fs::path> &chain)
{
    std::vector<uint8_t> ab(g_cbDisk);
    PVDISK pDisk = nullptr;
    EXPECT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pDisk), VINF_SUCCESS);
    for (const fs::path &path : chain)
        EXPECT_EQ(VDOpen(pDisk, "QDI", path.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS) << path;
    EXPECT_EQ(VDRead(pDisk, 0, ab.data(), ab.size()), VINF_SUCCESS);
    VDDestroy(pDisk);
    return ab;
}

class MediumMergeTest : public MediumOperationTest
{
protected:
    /**
     * A registered chain base <- d1 <- d2 (<- d3) in dir, each level holding a pattern of its own
     * over the one below; opened and checked.
     */
    std::vector<fs::path> makeChain(const fs::path &dir, size_t cDiffs, std::vector<settings::Medium> extra = {})
    {
        std::vector<fs::path> chain{dir / "base.qdi"};
        makeBase(chain[0], g_idBase, g_cbDisk);
        writeChain(chain, 0, g_cbDisk, 'b');
        com::Guid const aIds[] = {g_idD1, g_idD2, g_idD3};
        for (size_t i = 0; i < cDiffs; i++)
        {
            chain.push_back(dir / ("d" + std::to_string(i + 1) + ".qdi"));
            makeDiff(chain.back(), chain[i], aIds[i]);
            writeChain(chain, 65536 * (i + 1), 65536 * 2, uint8_t('1' + i));
        }
        settings::MediaRegistry media;
        settings::Medium rec = record(g_idBase, chain[0]);
        settings::Medium *pLevel = &rec;
        for (size_t i = 0; i < cDiffs; i++)
        {
            pLevel->children.push_back(record(aIds[i], chain[i + 1]));
            pLevel = &pLevel->children.back();
        }
        media.hardDisks.push_back(rec);
        for (settings::Medium &r : extra)
            media.hardDisks.push_back(r);
        writeGlobalFile({}, media);
        EXPECT_EQ(openRoot(), S_OK) << lastErrorText();
        for (size_t i = 0; i <= cDiffs; i++)
        {
            MediumState enm;
            EXPECT_EQ(byId(i ? aIds[i - 1] : g_idBase)->RefreshState(&enm), S_OK);
            EXPECT_EQ(enm, MediumState_Created);
        }
        return chain;
    }
    static std::string loc(Medium *p) { return p->getLocationFull().c_str(); }
    static bool isGone(Medium *p)
    {
        MediumState enm;
        return FAILED(p->get_State(&enm));
    }
};

TEST_F(MediumMergeTest, ForwardAndBackwardMergesKeepTheContent)
{
    // Forward: d1 into d2; d2 then stands on the base.
    {
        std::vector<fs::path> const chain = makeChain(m_base / "f", 2);
        std::vector<uint8_t> const abBefore = readChain(chain);
        ComObjPtr<Medium> pBase = byId(g_idBase), pD1 = byId(g_idD1), pD2 = byId(g_idD2);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(pD1->MergeTo(pD2, pProgress.asOutParam()), S_OK) << lastErrorText();
        com::Bstr bstr;
        ASSERT_EQ(pProgress->get_Description(bstr.asOutParam()), S_OK);
        EXPECT_EQ(str(bstr), "Merging medium 'd1.qdi' to 'd2.qdi'");
        EXPECT_EQ(finish(pProgress), std::make_pair(S_OK, std::string()));
        EXPECT_FALSE(fs::exists(chain[1]));
        EXPECT_TRUE(isGone(pD1));
        EXPECT_TRUE(byId(g_idD1).isNull());
        EXPECT_EQ(byId(g_idD2), pD2);
        EXPECT_EQ(pD2->getParent(), pBase);
        EXPECT_EQ(pBase->getChildren(), Medium::MediaList{pD2});
        EXPECT_EQ(pD2->getState(), MediumState_Created);
        EXPECT_EQ(pBase->getState(), MediumState_Created);
        EXPECT_EQ(idsInFile(chain[2]).second, g_idBase);
        EXPECT_EQ(readChain({chain[0], chain[2]}), abBefore);
        std::string const strSaved = readText(settingsFile());
        EXPECT_EQ(strSaved.find("d1.qdi"), std::string::npos);
        EXPECT_NE(strSaved.find("d2.qdi"), std::string::npos);
        closeRoot();
    }
    // Forward from a base: the target becomes a base medium, listed among the root's.
    {
        std::vector<fs::path> const chain = makeChain(m_base / "fb", 1);
        std::vector<uint8_t> const abBefore = readChain(chain);
        ComObjPtr<Medium> pBase = byId(g_idBase), pD1 = byId(g_idD1);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(pBase->MergeTo(pD1, pProgress.asOutParam()), S_OK) << lastErrorText();
        EXPECT_EQ(finish(pProgress).first, S_OK);
        EXPECT_FALSE(fs::exists(chain[0]));
        EXPECT_TRUE(pD1->getParent().isNull());
        EXPECT_EQ(idsInFile(chain[1]).second, com::Guid());
        com::SafeIfaceArray<IMedium> aBases;
        ASSERT_EQ(m_pRoot->get_HardDisks(aBases.outParam()), S_OK);
        ASSERT_EQ(aBases.size(), 1u);
        EXPECT_EQ(static_cast<IMedium *>(aBases[0]), static_cast<IMedium *>(pD1));
        EXPECT_EQ(readChain({chain[1]}), abBefore);
        closeRoot();
    }
    // Backward: d1 into the base; d2 moves under the base, in the tree and in its file.
    {
        std::vector<fs::path> const chain = makeChain(m_base / "b", 2);
        std::vector<uint8_t> const abBefore = readChain(chain);
        ComObjPtr<Medium> pBase = byId(g_idBase), pD1 = byId(g_idD1), pD2 = byId(g_idD2);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(pD1->MergeTo(pBase, pProgress.asOutParam()), S_OK) << lastErrorText();
        EXPECT_EQ(finish(pProgress), std::make_pair(S_OK, std::string()));
        EXPECT_FALSE(fs::exists(chain[1]));
        EXPECT_TRUE(isGone(pD1));
        EXPECT_EQ(pD2->getParent(), pBase);
        EXPECT_EQ(pBase->getChildren(), Medium::MediaList{pD2});
        EXPECT_EQ(pD2->getState(), MediumState_Created); // its write lock is given back
        EXPECT_EQ(pBase->getState(), MediumState_Created);
        EXPECT_EQ(idsInFile(chain[2]).second, g_idBase);
        EXPECT_EQ(readChain({chain[0], chain[2]}), abBefore);
        closeRoot();
    }
    // Backward from the top across an intermediate: both diffs go.
    {
        std::vector<fs::path> const chain = makeChain(m_base / "bb", 2);
        std::vector<uint8_t> const abBefore = readChain(chain);
        ComObjPtr<Medium> pBase = byId(g_idBase), pD1 = byId(g_idD1), pD2 = byId(g_idD2);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(pD2->MergeTo(pBase, pProgress.asOutParam()), S_OK) << lastErrorText();
        EXPECT_EQ(finish(pProgress).first, S_OK);
        EXPECT_FALSE(fs::exists(chain[1]));
        EXPECT_FALSE(fs::exists(chain[2]));
        EXPECT_TRUE(isGone(pD1) && isGone(pD2));
        EXPECT_TRUE(pBase->getChildren().empty());
        EXPECT_EQ(readChain({chain[0]}), abBefore);
        // The base is saved as a lone medium.
        std::string const strSaved = readText(settingsFile());
        EXPECT_EQ(strSaved.find("d1.qdi"), std::string::npos);
        EXPECT_EQ(strSaved.find("d2.qdi"), std::string::npos);
    }
}

// Every refusal leaves every medium in its earlier state, linked and unlocked.
TEST_F(MediumMergeTest, RefusalsLeaveEveryMediumAsItWas)
{
    com::Guid const idOther("77777777-0000-4000-8000-000000000010"), idSide("77777777-0000-4000-8000-000000000011"),
        idImm("77777777-0000-4000-8000-000000000012"), idImmD("77777777-0000-4000-8000-000000000013"),
        idMA("77777777-0000-4000-8000-000000000014"), idMAD("77777777-0000-4000-8000-000000000015");
    fs::path const dir = m_base / "r";
    fs::create_directories(dir);
    makeBase(dir / "other.qdi", idOther, g_cbDisk);
    makeBase(dir / "imm.qdi", idImm, g_cbDisk);
    makeDiff(dir / "imm-d.qdi", dir / "imm.qdi", idImmD);
    makeBase(dir / "ma.qdi", idMA, g_cbDisk);
    makeDiff(dir / "ma-d.qdi", dir / "ma.qdi", idMAD);
    settings::Medium recImm = record(idImm, dir / "imm.qdi", MediumType_Immutable),
                     recMA = record(idMA, dir / "ma.qdi", MediumType_MultiAttach);
    recImm.children.push_back(record(idImmD, dir / "imm-d.qdi"));
    recMA.children.push_back(record(idMAD, dir / "ma-d.qdi"));
    std::vector<fs::path> chain = makeChain(dir, 3, {record(idOther, dir / "other.qdi"), recImm, recMA});
    ComObjPtr<Medium> pBase = byId(g_idBase), pD1 = byId(g_idD1), pD2 = byId(g_idD2), pD3 = byId(g_idD3),
                      pOther = byId(idOther), pImm = byId(idImm), pImmD = byId(idImmD), pMA = byId(idMA),
                      pMAD = byId(idMAD);
    ASSERT_TRUE(pBase && pD1 && pD2 && pD3 && pOther && pImm && pImmD && pMA && pMAD);
    for (Medium *p : {pOther.operator->(), pImm.operator->(), pImmD.operator->(), pMA.operator->(), pMAD.operator->()})
    {
        MediumState enm;
        ASSERT_EQ(p->RefreshState(&enm), S_OK);
        ASSERT_EQ(enm, MediumState_Created) << loc(p);
    }
    ASSERT_EQ(pImm->getType(), MediumType_Immutable);
    ASSERT_EQ(pMA->getType(), MediumType_MultiAttach);

    // A second child, added and taken away by the rows that need one.
    ComObjPtr<Medium> pSide;
    auto addSide = [&](Medium *pParent) {
        makeDiff(dir / "side.qdi", pParent->getLocationFull().c_str(), idSide);
        ComPtr<IMedium> p;
        ASSERT_EQ(m_pRoot->OpenMedium(com::Bstr((dir / "side.qdi").c_str()).raw(), DeviceType_HardDisk,
                                      AccessMode_ReadWrite, FALSE, p.asOutParam()),
                  S_OK)
            << lastErrorText();
        pSide = static_cast<Medium *>(static_cast<IMedium *>(p));
        ASSERT_EQ(pSide->getParent(), ComObjPtr<Medium>(pParent));
    };
    auto dropSide = [&] {
        ComPtr<IProgress> p;
        ASSERT_EQ(pSide->DeleteStorage(p.asOutParam()), S_OK) << lastErrorText();
        EXPECT_EQ(finish(p).first, S_OK);
        pSide.setNull();
    };
    auto typedEndsUntouched = [&] {
        for (Medium *p : {pImm.operator->(), pImmD.operator->(), pMA.operator->(), pMAD.operator->()})
            EXPECT_EQ(p->getState(), MediumState_Created) << loc(p);
        EXPECT_EQ(pImmD->getParent(), pImm);
        EXPECT_EQ(pMAD->getParent(), pMA);
    };

    ComPtr<IProgress> pProgress;
    ForeignMedium foreign;
    std::string const strMore = "' involved in the merge operation has more than one child medium (2)";
    struct Row
    {
        const char *pszWhat;
        std::function<void()> fnBefore;
        std::function<HRESULT()> fnCall;
        HRESULT hrc;
        std::string strText;
        std::function<void()> fnAfter;
    };
    auto none = [] {};
    std::vector<Row> const aRows = {
        {"null target", none, [&] { return pD1->MergeTo(nullptr, pProgress.asOutParam()); }, E_INVALIDARG,
         "Argument aTarget is NULL", none},
        {"itself", none, [&] { return pD1->MergeTo(pD1, pProgress.asOutParam()); }, E_INVALIDARG, "", none},
        {"another process's medium", none, [&] { return pD1->MergeTo(&foreign, pProgress.asOutParam()); },
         E_INVALIDARG, "Argument aTarget is invalid (must be a medium of this server)", none},
        {"unrelated", none, [&] { return pD1->MergeTo(pOther, pProgress.asOutParam()); },
         QUIL_E_INVALID_OBJECT_STATE, "Media '" + loc(pD1) + "' and '" + loc(pOther) + "' are unrelated", none},
        {"forward source with two children", [&] { addSide(pD1); },
         [&] { return pD1->MergeTo(pD3, pProgress.asOutParam()); }, QUIL_E_INVALID_OBJECT_STATE,
         "Medium '" + loc(pD1) + strMore, dropSide},
        {"backward target with two children", [&] { addSide(pD1); },
         [&] { return pD3->MergeTo(pD1, pProgress.asOutParam()); }, QUIL_E_OBJECT_IN_USE,
         "Medium '" + loc(pD1) + strMore, dropSide},
        {"intermediate with two children", [&] { addSide(pD2); },
         [&] { return pD1->MergeTo(pD3, pProgress.asOutParam()); }, QUIL_E_OBJECT_IN_USE,
         "Medium '" + loc(pD2) + strMore, dropSide},
        {"source used by a machine", [&] { EXPECT_EQ(pD1->addBackReference(g_idMachine), S_OK); },
         [&] { return pD1->MergeTo(pD2, pProgress.asOutParam()); }, QUIL_E_OBJECT_IN_USE,
         "Medium '" + loc(pD1) + "' is attached to 1 virtual machines",
         [&] { EXPECT_EQ(pD1->removeBackReference(g_idMachine), S_OK); }},
        {"intermediate used by a machine", [&] { EXPECT_EQ(pD2->addBackReference(g_idMachine), S_OK); },
         [&] { return pD3->MergeTo(pD1, pProgress.asOutParam()); }, QUIL_E_OBJECT_IN_USE,
         "Medium '" + loc(pD2) + "' is attached to 1 virtual machines",
         [&] { EXPECT_EQ(pD2->removeBackReference(g_idMachine), S_OK); }},
        {"immutable forward source", none, [&] { return pImm->MergeTo(pImmD, pProgress.asOutParam()); },
         QUIL_E_INVALID_OBJECT_STATE, "Medium '" + loc(pImm) + "' is immutable", typedEndsUntouched},
        {"multi-attach backward target", none, [&] { return pMAD->MergeTo(pMA, pProgress.asOutParam()); },
         QUIL_E_INVALID_OBJECT_STATE, "Medium '" + loc(pMA) + "' is multi-attach", typedEndsUntouched},
        {"source locked for reading", [&] { EXPECT_EQ(pD1->LockRead(nullptr), S_OK); },
         [&] { return pD1->MergeTo(pD2, pProgress.asOutParam()); }, QUIL_E_INVALID_OBJECT_STATE,
         "Medium '" + loc(pD1) + "' is locked for reading by another task",
         [&] { EXPECT_EQ(pD1->UnlockRead(nullptr), S_OK); }},
        {"target read-locked by a client", [&] { EXPECT_EQ(pD3->LockRead(nullptr), S_OK); },
         [&] { return pD1->MergeTo(pD3, pProgress.asOutParam()); }, QUIL_E_INVALID_OBJECT_STATE,
         "Medium '" + loc(pD3) + "' is locked for reading by another task",
         [&] { EXPECT_EQ(pD3->UnlockRead(nullptr), S_OK); }},
        {"chain write-locked by a client when the list locks", [&] { EXPECT_EQ(pBase->LockWrite(nullptr), S_OK); },
         [&] { return pD1->MergeTo(pD3, pProgress.asOutParam()); }, QUIL_E_INVALID_OBJECT_STATE,
         "Failed to lock media when merging to '" + loc(pD3) + "'",
         [&] { EXPECT_EQ(pBase->UnlockWrite(nullptr), S_OK); }},
        {"child of a backward source write-locked elsewhere", [&] { EXPECT_EQ(pD3->LockWrite(nullptr), S_OK); },
         [&] { return pD2->MergeTo(pD1, pProgress.asOutParam()); }, QUIL_E_INVALID_OBJECT_STATE,
         "Medium '" + loc(pD3) + "' is locked for writing by another task",
         [&] { EXPECT_EQ(pD3->UnlockWrite(nullptr), S_OK); }},
        {"no task thread", [&] { Medium::testFailNextTaskThread(VERR_NO_MEMORY); },
         [&] { return pD1->MergeTo(pD2, pProgress.asOutParam()); }, E_FAIL,
         "Could not create Medium::Task thread (VERR_NO_MEMORY)\n",
         [] { Medium::testFailNextTaskThread(VINF_SUCCESS); }},
    };
    auto expectUntouched = [&] {
        for (Medium *p : {pBase.operator->(), pD1.operator->(), pD2.operator->(), pD3.operator->(),
                          pOther.operator->()})
        {
            SCOPED_TRACE(loc(p));
            EXPECT_EQ(p->getState(), MediumState_Created);
            EXPECT_EQ(byId(p->getId()), ComObjPtr<Medium>(p));
            EXPECT_TRUE(fs::exists(p->getLocationFull().c_str()));
        }
        EXPECT_EQ(pD1->getParent(), pBase);
        EXPECT_EQ(pD2->getParent(), pD1);
        EXPECT_EQ(pD3->getParent(), pD2);
        EXPECT_EQ(pD3->getChildren().size(), 0u);
    };
    for (Row const &r : aRows)
    {
        SCOPED_TRACE(r.pszWhat);
        r.fnBefore();
        pProgress.setNull();
        EXPECT_EQ(r.fnCall(), r.hrc);
        std::string const strText = lastErrorText();
        if (!r.strText.empty())
        {
            EXPECT_EQ(strText, r.strText);
        }
        EXPECT_FALSE(pProgress);
        r.fnAfter();
        expectUntouched();
    }

    // A machine's medium merges when that machine and the snapshot it is recorded for ask.
    ASSERT_EQ(pD1->addBackReference(g_idMachine, g_idSnap), S_OK);
    bool fForward = false;
    ComObjPtr<Medium> pParentForTarget;
    Medium::MediaList llChildren;
    MediumLockList *pList = nullptr;
    com::Guid const idWrongSnap("77777777-0000-4000-8000-0000000000cc"), idEmpty;
    EXPECT_EQ(pD1->prepareMerge(pD2, &g_idMachine, &idWrongSnap, true, fForward, pParentForTarget, llChildren, pList),
              QUIL_E_OBJECT_IN_USE);
    EXPECT_EQ(pList, nullptr);
    expectUntouched();
    for (const com::Guid *pSnap : {&g_idSnap, &idEmpty})
    {
        ASSERT_EQ(pD1->prepareMerge(pD2, &g_idMachine, pSnap, true, fForward, pParentForTarget, llChildren, pList),
                  S_OK)
            << lastErrorText();
        EXPECT_TRUE(fForward);
        EXPECT_EQ(pParentForTarget, pBase);
        EXPECT_EQ(pD1->getState(), MediumState_Deleting);
        EXPECT_EQ(pD2->getState(), MediumState_LockedWrite);
        pD1->cancelMerge(llChildren, pList);
        expectUntouched();
    }
    EXPECT_EQ(pD1->removeBackReference(g_idMachine, g_idSnap), S_OK);

    // Without locking (a running machine holds its media locked): a plan refused at an
    // intermediate after the source was marked for deletion gives that mark back.
    ASSERT_EQ(pD1->LockRead(nullptr), S_OK);
    ASSERT_EQ(pD2->LockRead(nullptr), S_OK);
    EXPECT_EQ(pD1->prepareMerge(pD3, nullptr, nullptr, false, fForward, pParentForTarget, llChildren, pList),
              QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "Medium '" + loc(pD2) + "' is locked for reading by another task");
    EXPECT_EQ(pList, nullptr);
    EXPECT_EQ(pD2->UnlockRead(nullptr), S_OK);
    MediumState enmAfter = MediumState_Deleting;
    EXPECT_EQ(pD1->UnlockRead(&enmAfter), S_OK);
    EXPECT_EQ(enmAfter, MediumState_Created);
    expectUntouched();
}

// A merge that the library fails, and one whose progress is cancelled while the handler waits for
// a medium's object lock, end with every medium as it was and every file in place.
TEST_F(MediumMergeTest, FailedAndCancelledMergesUndoTheirPlan)
{
    std::vector<fs::path> const chain = makeChain(m_base / "c", 3);
    std::vector<uint8_t> const abBefore = readChain(chain);
    ComObjPtr<Medium> pBase = byId(g_idBase), pD1 = byId(g_idD1), pD2 = byId(g_idD2), pD3 = byId(g_idD3);
    auto expectUntouched = [&] {
        for (Medium *p : {pBase.operator->(), pD1.operator->(), pD2.operator->(), pD3.operator->()})
        {
            SCOPED_TRACE(loc(p));
            EXPECT_EQ(p->getState(), MediumState_Created);
            EXPECT_EQ(byId(p->getId()), ComObjPtr<Medium>(p));
            EXPECT_TRUE(fs::exists(p->getLocationFull().c_str()));
        }
        EXPECT_EQ(pD1->getParent(), pBase);
        EXPECT_EQ(pD2->getParent(), pD1);
        EXPECT_EQ(pD3->getParent(), pD2);
        EXPECT_EQ(idsInFile(chain[3]).second, g_idD2);
        EXPECT_EQ(readChain(chain), abBefore);
    };
    struct Case
    {
        const char *pszWhat;
        Medium *pSource, *pTarget;
    };
    for (Case const &c : {Case{"forward", pD1, pD2}, Case{"backward", pD2, pBase}})
    {
        SCOPED_TRACE(c.pszWhat);
        std::string const strPrefix = "Could not merge the medium '" + loc(c.pSource) + "' to '" + loc(c.pTarget) + "'";
        VDTestFailNthCall(VDTestCall::Write, 1, VERR_ACCESS_DENIED);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(c.pSource->MergeTo(c.pTarget, pProgress.asOutParam()), S_OK) << lastErrorText();
        auto const [hrc, strText] = finish(pProgress);
        EXPECT_EQ(hrc, QUIL_E_FILE_ERROR);
        EXPECT_EQ(strText.rfind(strPrefix, 0), 0u) << strText;
        VDTestFailNthCall(VDTestCall::Write, 0, 0);
        expectUntouched();

        // Cancelled while the handler waits for the target's object lock.
        {
            util::AutoWriteLock alock(c.pTarget);
            ASSERT_EQ(c.pSource->MergeTo(c.pTarget, pProgress.asOutParam()), S_OK) << lastErrorText();
            ASSERT_EQ(pProgress->Cancel(), S_OK);
        }
        auto const [hrc2, strText2] = finish(pProgress);
        EXPECT_EQ(hrc2, QUIL_E_FILE_ERROR);
        EXPECT_EQ(strText2.rfind(strPrefix, 0), 0u) << strText2;
        BOOL fCanceled = FALSE;
        EXPECT_EQ(pProgress->get_Canceled(&fCanceled), S_OK);
        EXPECT_TRUE(fCanceled);
        expectUntouched();
    }
}

// Once the data is merged the headers change and images go: a cancel is refused from there on,
// the merge goes to its end and its progress ends done.
TEST_F(MediumMergeTest, ACancelOnceTheDataIsMergedIsRefused)
{
    struct Case
    {
        const char *pszWhat;
        bool fForward;
    };
    for (Case const &c : {Case{"forward", true}, Case{"backward", false}})
    {
        SCOPED_TRACE(c.pszWhat);
        std::vector<fs::path> const chain = makeChain(m_base / c.pszWhat, 2);
        std::vector<uint8_t> const abBefore = readChain(chain);
        ComObjPtr<Medium> pBase = byId(g_idBase), pD1 = byId(g_idD1), pD2 = byId(g_idD2);
        Medium *const pTarget = c.fForward ? pD2.operator->() : pBase.operator->();
        ComPtr<IProgress> pProgress;
        {
            // The task stops at the media tree once the data is merged.
            util::AutoWriteLock treeLock(m_pRoot->getMediaTreeLockHandle());
            ASSERT_EQ(pD1->MergeTo(pTarget, pProgress.asOutParam()), S_OK) << lastErrorText();
            BOOL fCancelable = TRUE;
            EXPECT_TRUE(waitUntil([&] { return SUCCEEDED(pProgress->get_Cancelable(&fCancelable)) && !fCancelable; }))
                << "the merge can still be cancelled once its data is merged";
            EXPECT_NE(pProgress->Cancel(), S_OK);
        }
        auto const [hrc, strText] = finish(pProgress);
        EXPECT_EQ(hrc, S_OK) << strText;
        BOOL fCanceled = TRUE;
        EXPECT_EQ(pProgress->get_Canceled(&fCanceled), S_OK);
        EXPECT_FALSE(fCanceled);
        EXPECT_FALSE(fs::exists(chain[1]));
        EXPECT_TRUE(isGone(pD1));
        EXPECT_EQ(pD2->getParent(), pBase);
        EXPECT_EQ(idsInFile(chain[2]).second, g_idBase);
        EXPECT_EQ(readChain({chain[0], chain[2]}), abBefore);
        EXPECT_EQ(readText(settingsFile()).find("d1.qdi"), std::string::npos);
        closeRoot();
    }
}

// Snapshot deletion's shape: planned without locking, the caller locks the list and runs the merge
// on its own thread; the source is the caller's to uninitialise and the registries its to save.
TEST_F(MediumMergeTest, StepByStepMergeLeavesTheSourceToTheCaller)
{
    std::vector<fs::path> const chain = makeChain(m_base / "s", 2);
    std::vector<uint8_t> const abBefore = readChain(chain);
    ComObjPtr<Medium> pBase = byId(g_idBase), pD1 = byId(g_idD1), pD2 = byId(g_idD2);
    ASSERT_EQ(pD1->addBackReference(g_idMachine, g_idSnap), S_OK);
    bool fForward = false;
    ComObjPtr<Medium> pParentForTarget;
    Medium::MediaList llChildren;
    MediumLockList *pList = nullptr;
    ASSERT_EQ(pD1->prepareMerge(pD2, &g_idMachine, &g_idSnap, false, fForward, pParentForTarget, llChildren, pList),
              S_OK)
        << lastErrorText();
    ASSERT_NE(pList, nullptr);
    EXPECT_FALSE(pList->IsLocked());
    EXPECT_EQ(pD1->getState(), MediumState_Deleting);
    EXPECT_EQ(pD2->getState(), MediumState_Created);
    ASSERT_EQ(pList->Lock(), S_OK);
    EXPECT_EQ(pD2->getState(), MediumState_LockedWrite);

    // Refused runs change nothing and leave the plan whole.
    EXPECT_EQ(pD1->runMerge(pD2, fForward, pParentForTarget, llChildren, nullptr, nullptr, true, nullptr), E_FAIL);
    EXPECT_EQ(pD1->runMerge(pD2, fForward, pParentForTarget, llChildren, pList, nullptr, false, nullptr), E_FAIL);
    EXPECT_EQ(pD1->runMerge(pD1, fForward, pParentForTarget, llChildren, pList, nullptr, true, nullptr), E_FAIL);

    Quillstone::GuidList llRegistries;
    ComObjPtr<Progress> pProgress;
    ASSERT_EQ(pD1->runMerge(pD2, fForward, pParentForTarget, llChildren, pList, &pProgress, true, &llRegistries),
              S_OK)
        << lastErrorText();
    BOOL fCompleted = TRUE;
    EXPECT_EQ(pProgress->get_Completed(&fCompleted), S_OK);
    EXPECT_FALSE(fCompleted); // a synchronous run never completes it
    EXPECT_FALSE(isGone(pD1)); // the caller's to uninitialise
    EXPECT_TRUE(byId(g_idD1).isNull());
    EXPECT_TRUE(pD1->getParent().isNull());
    EXPECT_FALSE(fs::exists(chain[1]));
    EXPECT_EQ(pD2->getParent(), pBase);
    EXPECT_EQ(llRegistries, Quillstone::GuidList{m_pRoot->getGlobalRegistryId()});
    delete pList; // the caller's list: the target's write lock
    EXPECT_EQ(pD2->getState(), MediumState_Created);
    pD1->uninit();
    EXPECT_TRUE(isGone(pD1));
    EXPECT_EQ(readChain({chain[0], chain[2]}), abBefore);

    // The children's stored parent UUID follows a new parent, and their write locks are released.
    ASSERT_EQ(pD2->LockWrite(nullptr), S_OK);
    {
        PVDISK pDisk = nullptr;
        ASSERT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pDisk), VINF_SUCCESS);
        ASSERT_EQ(VDOpen(pDisk, "QDI", chain[2].c_str(), VD_OPEN_FLAGS_INFO, nullptr), VINF_SUCCESS);
        ASSERT_EQ(VDSetParentUuid(pDisk, 0, &g_idSnap.raw()), VINF_SUCCESS);
        VDDestroy(pDisk);
    }
    Medium::MediaList llFix{pD2};
    ASSERT_EQ(pBase->fixParentUuidOfChildren(llFix), S_OK) << lastErrorText();
    EXPECT_EQ(idsInFile(chain[2]).second, g_idBase);
    EXPECT_EQ(pD2->getState(), MediumState_Created);

    // A child the library cannot open keeps its write lock (its holder's to give back).
    ASSERT_EQ(pD2->LockWrite(nullptr), S_OK);
    VDTestFailNthCall(VDTestCall::Open, 2, VERR_ACCESS_DENIED); // the base opens, the child does not
    EXPECT_EQ(pBase->fixParentUuidOfChildren(llFix), E_FAIL);
    VDTestFailNthCall(VDTestCall::Open, 0, 0);
    std::string const strPrefix = "Could not update medium UUID references to parent '" + loc(pBase) + "' (";
    std::string const strFix = lastErrorText();
    EXPECT_EQ(strFix.rfind(strPrefix, 0), 0u) << strFix;
    EXPECT_EQ(pD2->getState(), MediumState_LockedWrite);
    EXPECT_EQ(pD2->UnlockWrite(nullptr), S_OK);
}

} // namespace
