// Medium lock lists over a four-image chain of real files: building, locking all or nothing,
// inaccessible ancestors, to-be parents, mode updates and the map of lists by attachment.
#include "registry-fixture.h"

#include <server/hardware/medium-attachment.h>
#include <server/medium/medium-lock-list-map.h>
#include <server/medium/medium-lock.h>
#include <server/medium/medium.h>

#include <ddu/vd.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>

#include <rt/err.h>

namespace {

namespace fs = std::filesystem;

// Index i names the same image in g_apszIds, m_aPaths and m_aMedia, counted from the base.
constexpr const char *g_apszIds[] = {"33333333-0000-4000-8000-000000000001", "33333333-0000-4000-8000-000000000002",
                                     "33333333-0000-4000-8000-000000000003", "33333333-0000-4000-8000-000000000004"};

// Each test starts with a real chain of four images on disk, a registry that lists them as nested
// records, and one reference to each medium object. The helpers turn states and lists into plain
// vectors, so that a whole chain can be compared in one line.
class MediumLockTest : public RegistryTest
{
protected:
    /** base.qdi <- d1.qdi <- d2.qdi <- d3.qdi, registered and checked. */
    void SetUp() override
    {
        RegistryTest::SetUp();
        fs::create_directories(m_base / "d");
        // One container serves all four images. They stay open in it, so each VDCreateDiff call
        // takes the image created just before as its parent.
        PVDISK pDisk = nullptr;
        ASSERT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pDisk), VINF_SUCCESS);
        VDGEOMETRY geo{0, 0, 0};
        settings::MediaRegistry media;
        // Points at the record stored last, so the next image becomes its child. Each container
        // gets just one entry, so no later push_back disturbs the element pointed to.
        settings::Medium *pLevel = nullptr;
        for (unsigned i = 0; i < 4; i++)
        {
            m_aPaths.push_back(m_base / "d" / (i ? "d" + std::to_string(i) + ".qdi" : std::string("base.qdi")));
            com::Guid const id(g_apszIds[i]);
            int const vrc = i == 0 ? VDCreateBase(pDisk, "QDI", m_aPaths[i].c_str(), 1024 * 1024, 0, "", &geo, &geo,
                                                  &id.raw(), VD_OPEN_FLAGS_NORMAL, nullptr, nullptr)
                                   : VDCreateDiff(pDisk, "QDI", m_aPaths[i].c_str(), 0, "", &id.raw(), nullptr,
                                                  VD_OPEN_FLAGS_NORMAL, nullptr, nullptr);
            ASSERT_EQ(vrc, VINF_SUCCESS);
            settings::Medium rec;
            rec.uuid = id;
            rec.location = m_aPaths[i].c_str();
            rec.format = "QDI";
            if (!pLevel)
            {
                media.hardDisks.push_back(rec);
                pLevel = &media.hardDisks.back();
            }
            else
            {
                pLevel->children.push_back(rec);
                pLevel = &pLevel->children.back();
            }
        }
        // Closes the images before the registry opens the same files.
        VDDestroy(pDisk);
        writeGlobalFile({}, media);
        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
        for (const char *pszId : g_apszIds)
        {
            ComObjPtr<Medium> p;
            ASSERT_EQ(m_pRoot->findHardDiskById(com::Guid(pszId), false, &p), S_OK);
            m_aMedia.push_back(p);
        }
    }
    void TearDown() override
    {
        // Drops the fixture's references to the media before the base class takes the rest down.
        m_aMedia.clear();
        RegistryTest::TearDown();
    }
    std::vector<MediumState> states()
    {
        std::vector<MediumState> v;
        for (auto &p : m_aMedia)
            v.push_back(p->getState());
        return v;
    }
    // The pointers are borrowed and used only for comparison; the references in m_aMedia keep the
    // chain's media alive.
    static std::vector<Medium *> media(MediumLockList &list)
    {
        std::vector<Medium *> v;
        for (auto it = list.GetBegin(); it != list.GetEnd(); ++it)
            v.push_back(it->GetMedium());
        return v;
    }
    // The first cLevels media from the base down: chain(1) is the base alone, chain(4) reaches d3.
    std::vector<Medium *> chain(size_t cLevels)
    {
        std::vector<Medium *> v;
        for (size_t i = 0; i < cLevels; i++)
            v.push_back(m_aMedia[i]);
        return v;
    }
    std::vector<fs::path> m_aPaths;
    std::vector<ComObjPtr<Medium>> m_aMedia;
};

// One letter per state lets a vector read like the chain: {R, R, R, W} means that the base, d1 and
// d2 are locked for reading and d3 for writing.
constexpr MediumState C = MediumState_Created, R = MediumState_LockedRead, W = MediumState_LockedWrite;
using States = std::vector<MediumState>;

TEST_F(MediumLockTest, AListRunsFromTheBaseAndLocksAsOne)
{
    MediumLockList baseList;
    // The first flag decides whether an inaccessible medium makes the call fail, the second
    // whether the medium itself is to be locked for writing.
    ASSERT_EQ(m_aMedia[0]->createMediumLockList(true, true, nullptr, baseList), S_OK) << lastErrorText();
    EXPECT_EQ(media(baseList), chain(1));

    MediumLockList list;
    ASSERT_EQ(m_aMedia[3]->createMediumLockList(true, true, nullptr, list), S_OK) << lastErrorText();
    EXPECT_EQ(media(list), chain(4));
    EXPECT_EQ(states(), (States{C, C, C, C})); // refreshed on the way
    std::vector<bool> aWrite;
    for (auto it = list.GetBegin(); it != list.GetEnd(); ++it)
        aWrite.push_back(it->GetLockRequest());
    // Write access is requested for the last medium only; its ancestors are just read.
    EXPECT_EQ(aWrite, (std::vector<bool>{false, false, false, true}));

    ASSERT_EQ(list.Lock(), S_OK);
    EXPECT_EQ(states(), (States{R, R, R, W}));
    // A locked list takes no new entries, as an added one would not hold the lock that the others
    // have.
    EXPECT_EQ(list.Append(m_aMedia[0], false), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(list.GetSize(), 4u);
    EXPECT_EQ(list.Unlock(), S_OK);
    EXPECT_EQ(states(), (States{C, C, C, C}));

    // A failure at the third entry gives back the first two.
    ASSERT_EQ(m_aMedia[2]->LockWrite(nullptr), S_OK);
    EXPECT_EQ(list.Lock(), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "Medium '" + m_aPaths[2].string() + "' is locked for writing by another task");
    // The W belongs to the direct LockWrite above, not to the list. The base and d1 were locked
    // and released again, and d3 was never reached.
    EXPECT_EQ(states(), (States{C, C, W, C}));
    EXPECT_FALSE(list.IsLocked());
    ASSERT_EQ(m_aMedia[2]->UnlockWrite(nullptr), S_OK);

    // Freeing a locked list unlocks it.
    {
        MediumLockList scoped;
        ASSERT_EQ(m_aMedia[1]->createMediumLockList(true, false, nullptr, scoped), S_OK);
        ASSERT_EQ(scoped.Lock(), S_OK);
        EXPECT_EQ(states(), (States{R, R, C, C}));
    }
    EXPECT_EQ(states(), (States{C, C, C, C}));
}

TEST_F(MediumLockTest, AnUpdateThatCannotRelockKeepsTheOldMode)
{
    MediumLockList list;
    ASSERT_EQ(m_aMedia[3]->createMediumLockList(true, false, nullptr, list), S_OK);
    ASSERT_EQ(list.Lock(), S_OK);
    // d3 now has two read locks, the list's and this one.
    ASSERT_EQ(m_aMedia[3]->LockRead(nullptr), S_OK); // another reader
    // On a locked list the update has to exchange the read lock for a write lock, which the second
    // reader prevents.
    EXPECT_EQ(list.Update(m_aMedia[3], true), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_FALSE(list.GetBegin()->GetLockRequest());
    ASSERT_EQ(m_aMedia[3]->UnlockRead(nullptr), S_OK);
    // One reader has left and d3 is still R, so the failed update took the list's own read lock
    // again.
    EXPECT_EQ(states(), (States{R, R, R, R})); // still the list's read lock
    EXPECT_EQ(list.Update(m_aMedia[3], true), S_OK);
    EXPECT_EQ(states(), (States{R, R, R, W}));
    // Three steps up from d3 lead to the base. Asking for the mode it already has succeeds on a
    // locked list too.
    EXPECT_EQ(list.Update(m_aMedia[3]->getParent()->getParent()->getParent(), false), S_OK);
    ComObjPtr<Medium> pNone;
    // A null medium matches no entry and gets the same error as an object in the wrong state.
    EXPECT_EQ(list.Update(pNone, true), QUIL_E_INVALID_OBJECT_STATE);
    // The list is still locked here; Clear releases the locks before it drops the entries.
    EXPECT_EQ(list.Clear(), S_OK);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(states(), (States{C, C, C, C}));
}

TEST_F(MediumLockTest, ANewMediumBelowAToBeParentIsSkipped)
{
    ComPtr<IMedium> pNew;
    ASSERT_EQ(m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr((m_base / "d/new.qdi").c_str()).raw(),
                                      pNew.asOutParam()),
              S_OK);
    // pNew keeps the reference; this pointer only gives access to the implementation's own
    // methods.
    Medium *const pNewImpl = static_cast<Medium *>(static_cast<IMedium *>(pNew));
    MediumLockList list;
    // The new medium has no parent yet, so the chain of the to-be parent is put in front of it,
    // which makes five entries.
    ASSERT_EQ(pNewImpl->createMediumLockList(true, true, m_aMedia[3], list), S_OK) << lastErrorText();
    std::vector<Medium *> aExpected = chain(4);
    aExpected.push_back(pNewImpl);
    EXPECT_EQ(media(list), aExpected);
    ASSERT_EQ(list.Lock(), S_OK);
    // Even d3 is only read, because the write request belongs to the new medium. That one has no
    // image yet, so locking passes over it and still succeeds.
    EXPECT_EQ(states(), (States{R, R, R, R}));
    EXPECT_EQ(pNewImpl->getState(), MediumState_NotCreated);
    EXPECT_EQ(list.Unlock(), S_OK);

    // A medium with a parent takes no to-be parent.
    MediumLockList refused;
    EXPECT_EQ(m_aMedia[3]->createMediumLockList(true, true, m_aMedia[0], refused), E_FAIL);
    EXPECT_TRUE(refused.IsEmpty());
}

TEST_F(MediumLockTest, InaccessibleAncestorsEndTheListOrAreReported)
{
    fs::rename(m_aPaths[1], m_base / "away1");
    {
        MediumLockList list;
        // Without the fail flag the walk up from d3 stops at the missing d1. The base is left out
        // as well, although its file is still in place.
        ASSERT_EQ(m_aMedia[3]->createMediumLockList(false, false, nullptr, list), S_OK);
        EXPECT_EQ(media(list), (std::vector<Medium *>{m_aMedia[2], m_aMedia[3]}));
    }
    fs::rename(m_aPaths[0], m_base / "away0");
    MediumLockList list;
    // With the fail flag the walk goes on past missing files: all four entries are added, and the
    // failure is returned at the end.
    EXPECT_EQ(m_aMedia[3]->createMediumLockList(true, false, nullptr, list), E_FAIL);
    EXPECT_EQ(list.GetSize(), 4u);
    com::ErrorInfo info;
    info.initFromCurrentThread();
    std::vector<std::string> aTexts;
    // Both failures are chained in one error info, the base first and d1 after it.
    for (const com::ErrorInfo *p = &info; p; p = p->getNext())
        aTexts.push_back(com::Utf8Str(p->getText()).c_str());
    ASSERT_EQ(aTexts.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(aTexts[0].rfind("Could not open the medium '" + m_aPaths[0].string() + "'", 0), 0u) << aTexts[0];
    EXPECT_EQ(aTexts[1].rfind("Could not open the medium '" + m_aPaths[1].string() + "'", 0), 0u) << aTexts[1];
}

TEST_F(MediumLockTest, TheMapLocksItsListsTogetherAndUnwinds)
{
    // The attachments serve only as keys, so they are created but not initialised.
    auto newAttachment = [] {
        ComObjPtr<MediumAttachment> p;
        EXPECT_EQ(p.createObject(), S_OK);
        return p;
    };
    ComObjPtr<MediumAttachment> const a = newAttachment(), b = newAttachment(), c = newAttachment();
    // The lists below are filled with Append and not by createMediumLockList, so the states have
    // to be refreshed here before anything can be locked.
    for (auto &p : m_aMedia)
    {
        MediumState enm;
        ASSERT_EQ(p->RefreshState(&enm), S_OK);
    }
    MediumLockListMap map;
    EXPECT_TRUE(map.IsEmpty());
    // Starts from a non-null dummy, so the check below shows that a failed Get resets the pointer.
    // It is never dereferenced.
    MediumLockList *pList = reinterpret_cast<MediumLockList *>(1);
    EXPECT_EQ(map.Get(a, pList), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(pList, nullptr);

    // Builds a list with one entry and hands over its ownership, which Insert then takes.
    auto listOf = [](Medium *pMedium, bool fWrite) {
        auto p = std::make_unique<MediumLockList>();
        p->Append(pMedium, fWrite);
        return p;
    };
    ASSERT_EQ(map.Insert(a, listOf(m_aMedia[0], true)), S_OK);
    ASSERT_EQ(map.Insert(b, listOf(m_aMedia[1], true)), S_OK);
    EXPECT_FALSE(map.IsEmpty());
    ASSERT_EQ(map.Lock(), S_OK);
    EXPECT_EQ(states(), (States{W, W, C, C}));
    EXPECT_EQ(map.Insert(c, listOf(m_aMedia[2], true)), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(map.Unlock(), S_OK);
    EXPECT_EQ(states(), (States{C, C, C, C}));

    // Whichever key comes last fails on a medium held elsewhere; the one before is given back.
    bool const fALast = std::less<MediumAttachment *>()(b, a);
    // The order of the keys follows their addresses and can differ between runs. If b sorts before
    // a, the base is held here: the map locks d1 first, fails on the base and has to release d1.
    ASSERT_EQ(m_aMedia[fALast ? 0 : 1]->LockRead(nullptr), S_OK);
    EXPECT_EQ(map.Lock(), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(states()[fALast ? 1 : 0], C);
    ASSERT_EQ(m_aMedia[fALast ? 0 : 1]->UnlockRead(nullptr), S_OK);

    // The list moves from a to c unchanged. Afterwards a is an unknown key, so looking it up or
    // replacing it again fails.
    ASSERT_EQ(map.ReplaceKey(a, c), S_OK);
    EXPECT_EQ(map.Get(a, pList), QUIL_E_INVALID_OBJECT_STATE);
    ASSERT_EQ(map.Get(c, pList), S_OK);
    EXPECT_EQ(media(*pList), chain(1));
    EXPECT_EQ(map.ReplaceKey(a, b), QUIL_E_INVALID_OBJECT_STATE);
    std::unique_ptr<MediumLockList> pTaken;
    // With the second argument the caller receives the list instead of having it freed, so its
    // entries can still be read.
    ASSERT_EQ(map.Remove(c, &pTaken), S_OK);
    EXPECT_EQ(media(*pTaken), chain(1));
    EXPECT_EQ(map.Remove(c), QUIL_E_INVALID_OBJECT_STATE);

    ASSERT_EQ(map.Lock(), S_OK);
    // Only b's list is left in the map, so d1 alone is locked.
    EXPECT_EQ(states(), (States{C, W, C, C}));
    // Clearing a locked map releases the locks of its lists too.
    EXPECT_EQ(map.Clear(), S_OK);
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(states(), (States{C, C, C, C}));
}

} // namespace
