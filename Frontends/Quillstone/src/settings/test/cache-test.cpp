// The caches, the carriers and the machine page base.
#include "reporter-test.h" // first: failures print Qt strings as text
#include "settings-fakes.h"
#include "test-pages.h"

#include <settings/UISettingsCache.h>
#include <settings/UISettingsData.h>
#include <settings/UISettingsPageGlobal.h>

#include <QLineEdit>
#include <QVariant>

#include <gtest/gtest.h>

namespace cachetest {

using TextCache = UISettingsCache<QString>;
using TextPool = UISettingsCachePool<QString, TextCache>;

// Drives the cache templates with plain strings, where a default QString stands for a record that
// does not exist, and then the machine page base, the global page base and the carriers in a
// QVariant. A cache compares an initial copy with a current one; a pool adds child caches to that
// comparison, and pools can hold pools. The page tests use small subclasses that make a check of
// the base public or give the overrides empty bodies. The carrier test keeps its objects in an
// inner scope, so that the reference counts taken before it can be compared once they are
// destroyed.
struct CacheCase
{
    const char *pszName;
    QString strInitial;
    QString strCurrent;
    bool fRemoved, fCreated, fUpdated, fChanged;
};

TEST(SettingsCacheTest, StatesFollowTheTwoCopies)
{
    // After the name come the initial and the current text, then the expected removed, created,
    // updated and changed flags. At most one of the first three is set in a row, and changed is
    // set exactly when one of them is: "a" to default is removed, default to "b" is created.
    const CacheCase aCases[] = {
        {"fresh", QString(), QString(), false, false, false, false},
        {"a to default", "a", QString(), true, false, false, true},
        {"default to b", QString(), "b", false, true, false, true},
        {"a to b", "a", "b", false, false, true, true},
        {"a to a", "a", "a", false, false, false, false},
    };
    for (const CacheCase &c : aCases)
    {
        TextCache cache;
        cache.setInitialData(c.strInitial);
        cache.setCurrentData(c.strCurrent);
        EXPECT_EQ(cache.isRemoved(), c.fRemoved) << c.pszName;
        EXPECT_EQ(cache.isCreated(), c.fCreated) << c.pszName;
        EXPECT_EQ(cache.isUpdated(), c.fUpdated) << c.pszName;
        EXPECT_EQ(cache.isChanged(), c.fChanged) << c.pszName;
        cache.clear();
        EXPECT_FALSE(cache.isChanged()) << c.pszName << ": cleared";
    }
}

TEST(SettingsCacheTest, PoolsCountTheirChildrenOnlyWhileTheirOwnRecordStays)
{
    TextPool pool;
    // Equal copies keep the pool's own record unchanged, so the update expected further down can
    // come only from a child.
    pool.setInitialData("controller");
    pool.setCurrentData("controller");
    pool.child(0).setInitialData("disk");
    pool.child(0).setCurrentData("disk");
    EXPECT_FALSE(pool.isChanged());

    // childCount() is 1 here, so the index lies one past the end and the non-const child() appends
    // a cache. It has a current copy but no initial one.
    pool.child(pool.childCount()).setCurrentData("dvd"); /* a created child */
    EXPECT_TRUE(pool.isUpdated());
    EXPECT_TRUE(pool.isChanged());
    EXPECT_FALSE(pool.isRemoved());

    pool.setCurrentData(QString()); /* the pool's own record removed */
    EXPECT_TRUE(pool.isRemoved());
    EXPECT_TRUE(pool.isChanged());
    EXPECT_FALSE(pool.isUpdated()) << "children do not count for a removed record";

    /* Pools nest: a change two levels down reaches the top. */
    UISettingsCachePool<QString, TextPool> outer;
    outer.setInitialData("machine");
    outer.setCurrentData("machine");
    outer.child(0).setInitialData("controller");
    outer.child(0).setCurrentData("controller");
    EXPECT_FALSE(outer.isChanged());
    // Neither pool's own record differs. The innermost cache is created, which makes the inner
    // pool updated, and that in turn makes the outer pool updated.
    outer.child(0).child(0).setCurrentData("disk");
    EXPECT_TRUE(outer.isUpdated());

    outer.clear();
    EXPECT_EQ(outer.childCount(), 0);
}

TEST(SettingsCacheTest, ChildKeysPadTheIndexAndConstLookupsAddNothing)
{
    TextPool pool;
    // childKey() only formats the index, so it works on an empty pool too. The padding makes text
    // order equal number order: "00000002" sorts before "00000010", while "2" would sort after
    // "10".
    EXPECT_EQ(pool.childKey(0), "00000000");
    EXPECT_EQ(pool.childKey(12), "00000012");

    /* Appended children keep their order past ten. */
    for (int i = 0; i < 11; ++i)
        pool.child(pool.childCount()).setCurrentData(QString::number(i));
    EXPECT_EQ(pool.childKey(10), "00000010");
    EXPECT_EQ(pool.child(10).currentData(), "10");
    EXPECT_EQ(pool.childKey(11), "00000011");

    // The const reference selects the const overloads of child(), which answer a missing key or
    // index with a default cache. Through the non-const pool the same lookup by index would add a
    // child and spoil the count of 11.
    const TextPool &constPool = pool;
    EXPECT_EQ(constPool.child("missing").currentData(), QString());
    EXPECT_EQ(constPool.child(20).currentData(), QString());
    EXPECT_EQ(pool.childCount(), 11);
    // An index far past the end adds one child and fills no gap: the count goes from 11 to 12, not
    // to 21.
    pool.child(20);
    EXPECT_EQ(pool.childCount(), 12) << "the non-const child adds it";
}

class TestMachinePage : public UITestPage
{
public:
    using UITestPage::UITestPage;
    using UISettingsPageMachine::isDialogTypeValid;
};

class TestGlobalPage : public UISettingsPageGlobal
{
public:
    void loadToCache(QVariant &) override {}
    void fetchFromCache() override {}
    void storeToCache() override {}
    void saveFromCache(QVariant &) override {}

protected:
    void retranslateUi() override {}
};

TEST(SettingsPageTest, MachinePagesKnowTheValidDialogTypes)
{
    PageJournal journal;
    TestMachinePage page(journal, 0);
    const std::pair<SettingsDialogType, bool> aCases[] = {
        {SettingsDialogType_Wrong, false},
        {SettingsDialogType_Offline, true},
        {SettingsDialogType_Saved, true},
        {SettingsDialogType_Runtime, true},
    };
    for (const auto &[type, fValid] : aCases)
    {
        page.setDialogType(type);
        EXPECT_EQ(page.isDialogTypeValid(), fValid) << type;
    }
}

TEST(SettingsPageTest, AGlobalPageIsNeverChanged)
{
    TestGlobalPage page;
    EXPECT_EQ(page.pageKind(), SettingsPageKind_Global);
    page.storeData();
    EXPECT_FALSE(page.isChanged());
}

TEST(SettingsPageTest, CarriersTravelThroughThePagesAndReadAsDefaultsFromAnotherType)
{
    // Must be taken before the first fake object is made, as the last check expects exactly these
    // counts again.
    const fakeapi::Counts start = fakeapi::counts();
    {
        auto *pMachine = fakeapi::make<RecordingMachine>();
        QVariant carrier = machineCarrier(pMachine);
        // Gives up the test's own reference. The carrier holds another, which keeps the machine
        // alive for the load below.
        pMachine->Release();
        EXPECT_EQ(QString(QMetaType::typeName(carrier.userType())), "UISettingsDataMachine");

        PageJournal journal;
        TestMachinePage page(journal, 0);
        page.loadToCache(carrier);
        page.fetchData();
        EXPECT_EQ(page.editor()->text(), "Machine");

        /* A global carrier holds no machine: the page reads the defaults. */
        UISettingsDataGlobal global;
        QVariant other(UISettingsDataGlobal::metaTypeId(), &global);
        // The page still shows "Machine" from the first carrier, so the empty text expected next
        // proves that this load replaced the cached value.
        page.loadToCache(other);
        page.fetchData();
        EXPECT_EQ(page.editor()->text(), QString());
        // Loading has packed the page's own data back into the variant, so its type went from
        // global to machine. The machine inside is the default one, without an interface.
        EXPECT_FALSE(other.value<UISettingsDataMachine>().machine.hasInterface());
        EXPECT_EQ(other.userType(), UISettingsDataMachine::metaTypeId());
    }
    EXPECT_EQ(fakeapi::counts(), start) << "references kept or lost";
}

} // namespace cachetest
