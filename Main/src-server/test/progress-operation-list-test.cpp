// The root object's registry of running progress objects, fed by real progress objects.
#include <server/root/progress-operation-list.h>

#include <main/progress.h>

#include <glue/bstr.h>

#include <gtest/gtest.h>

namespace {

/** A root object that keeps its registry in a ProgressOperationList. */
class TestRoot : public ProgressRegistry
{
public:
    // The overrides forward to m_list unchanged, so whatever a progress object does with its
    // registry can be read straight from the list.
    HRESULT addProgress(IProgress *aProgress) override { return m_list.addProgress(aProgress); }
    HRESULT removeProgress(const com::Guid &aId) override { return m_list.removeProgress(aId); }
    IUnknown *registryOwner() override { return nullptr; }

    ProgressOperationList m_list;
};

ComObjPtr<Progress> startProgress(TestRoot &rRoot)
{
    ComObjPtr<Progress> p;
    EXPECT_EQ(p.createObject(), S_OK);
    // Handing the root to init is what enters the object in the list; no test here adds a real
    // object by hand.
    EXPECT_EQ(p->init(&rRoot, nullptr, com::Bstr("op").raw(), TRUE, 1, 1, com::Bstr("first").raw(), 1), S_OK);
    return p;
}

com::Guid idOf(IProgress *p)
{
    com::Bstr bstrId;
    p->get_Id(bstrId.asOutParam());
    return com::Guid(bstrId);
}

TEST(ProgressOperationList, ListsRunningObjectsInIdOrder)
{
    TestRoot root;
    std::vector<ComObjPtr<Progress>> aProgress;
    // The vector keeps its own reference to each object, so those at index 2 and 4 can be
    // completed and compared after they have left the list.
    for (int i = 0; i < 5; i++)
        aProgress.push_back(startProgress(root));
    auto aListed = root.m_list.list();
    ASSERT_EQ(aListed.size(), 5u);
    // The comparison is strict, so equal ids would fail here as well as wrongly ordered ones.
    for (size_t i = 1; i < aListed.size(); i++)
        EXPECT_TRUE(idOf(aListed[i - 1]) < idOf(aListed[i]));

    // Completed objects leave; removing an unknown id is no error.
    EXPECT_EQ(aProgress[2]->notifyComplete(S_OK), S_OK);
    // Completing with a failure code is answered with S_FALSE, yet the object leaves the list just
    // as after a success: 5 - 2 = 3 remain.
    EXPECT_EQ(aProgress[4]->notifyComplete(E_FAIL), S_FALSE);
    aListed = root.m_list.list();
    EXPECT_EQ(aListed.size(), 3u);
    for (auto const &p : aListed)
    {
        EXPECT_NE(static_cast<IProgress *>(p), static_cast<IProgress *>(aProgress[2]));
        EXPECT_NE(static_cast<IProgress *>(p), static_cast<IProgress *>(aProgress[4]));
    }
    EXPECT_EQ(root.m_list.removeProgress(com::Guid()), S_OK);
    EXPECT_EQ(root.m_list.addProgress(nullptr), E_INVALIDARG);
    root.m_list.clear();
    EXPECT_TRUE(root.m_list.list().empty());
}

/** A progress object that reports an id of the test's choosing. */
class FixedIdProgress : public Progress
{
public:
    QUIL_API_OBJECT(FixedIdProgress, IProgress)
    HRESULT get_Id(BSTR *aId) override
    {
        // Every instance reports this same id, which makes the second object collide with the
        // first in the registry.
        com::Bstr("6d0b3a4e-63c1-4f0b-9b7e-0f4d2c1a5e77").cloneTo(aId);
        return S_OK;
    }

protected:
    FixedIdProgress() = default;
    ~FixedIdProgress() override = default;
};

TEST(ProgressOperationList, FirstObjectOfAnIdStays)
{
    TestRoot root;
    ComObjPtr<FixedIdProgress> pFirst, pSecond;
    for (auto *pp : {&pFirst, &pSecond})
    {
        ASSERT_EQ(pp->createObject(), S_OK);
        // The second init also returns S_OK although its id is taken; the collision shows only in
        // the list's size.
        ASSERT_EQ((*pp)->init(&root, nullptr, com::Bstr("op").raw(), TRUE, 1, 1, com::Bstr("f").raw(), 1), S_OK);
    }
    auto aListed = root.m_list.list();
    ASSERT_EQ(aListed.size(), 1u);
    EXPECT_EQ(static_cast<IProgress *>(aListed[0]), static_cast<IProgress *>(pFirst));
    // One removal by the shared id empties the list, so no second entry was waiting behind the
    // first.
    EXPECT_EQ(root.m_list.removeProgress(idOf(pFirst)), S_OK);
    EXPECT_TRUE(root.m_list.list().empty());
}

} // namespace
