// Typed extra data: the same accessors on the root's global store and on a machine's store.
#include "api-test.h"

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

using namespace fakeapi;

namespace {

/** One store behind either wrapper, so every case runs on both classes. */
template <class W, class Fake, class I>
struct Store
{
    // Declared before w, because members are initialised in this order and w is built from pFake.
    // make hands out one reference and the wrapper takes its own; the constructor then drops the
    // first, so w alone keeps the object alive and pFake is valid only as long as w holds it.
    Object<Fake> *pFake = make<Fake>();
    W w{static_cast<I *>(pFake)};
    Store() { pFake->Release(); }
    void put(const char16_t *pszValue) { pFake->extraData[u"k"] = pszValue; }
    std::u16string get() { return pFake->extraData[u"k"]; }
};

template <class S>
void checkAccessors()
{
    S s;
    struct BoolCase
    {
        const char16_t *pszValue;
        int iExpected; ///< -1: the default
    };
    // Matching is exact: a leading blank, capitals or the digit 1 lead to the default instead of a
    // parsed value.
    const BoolCase aBools[] = {{u"true", 1}, {u"on", 1},   {u"yes", 1},   {u"false", 0}, {u"off", 0},
                               {u"no", 0},   {u"", -1},    {u" true", -1}, {u"TRUE", -1}, {u"1", -1}};
    for (const BoolCase &c : aBools)
    {
        s.put(c.pszValue);
        // Both defaults are tried, since with a single one a value wrongly parsed to that same
        // result would pass unnoticed.
        for (bool fDefault : {false, true})
            EXPECT_EQ(s.w.GetExtraDataBool("k", fDefault), c.iExpected < 0 ? fDefault : c.iExpected == 1)
                << QString::fromUtf16(c.pszValue).toStdString();
    }
    s.w.SetExtraDataBool("k", true);
    EXPECT_EQ(s.get(), u"true");

    s.w.SetExtraDataInt("k", -42);
    EXPECT_EQ(s.get(), u"-42");
    EXPECT_EQ(s.w.GetExtraDataInt("k", 7), -42);
    // 4294967296 is 2^32, so a parse that wrapped to 32 bits would return 0 and not the default 7.
    for (const char16_t *psz : {u"abc", u"", u"4294967296"})
    {
        s.put(psz);
        EXPECT_EQ(s.w.GetExtraDataInt("k", 7), 7);
    }

    s.put(u"a,,b");
    EXPECT_EQ(s.w.GetExtraDataStringList("k", {"d"}), (QStringList{"a", "", "b"}));
    s.put(u"a,");
    EXPECT_EQ(s.w.GetExtraDataStringList("k", {"d"}), (QStringList{"a", ""}));
    s.put(u"");
    EXPECT_EQ(s.w.GetExtraDataStringList("k", {"d"}), QStringList{"d"});
    // The separator is not escaped: two elements are written as text that reads back as three.
    s.w.SetExtraDataStringList("k", {"a,b", "c"});
    EXPECT_EQ(s.get(), u"a,b,c");

    // One bad element discards the whole list; 5 and 7 are not kept from "5,x,7".
    for (const char16_t *psz : {u"5,x,7", u"1,,3", u""})
    {
        s.put(psz);
        EXPECT_EQ(s.w.GetExtraDataIntList("k", {9}), QList<int>{9});
    }
    s.put(u"1,-2,3");
    EXPECT_EQ(s.w.GetExtraDataIntList("k", {9}), (QList<int>{1, -2, 3}));
    s.w.SetExtraDataIntList("k", {200, -1, 0});
    EXPECT_EQ(s.get(), u"200,-1,0");

    // The four numbers are x, y, width and height. QRect's right and bottom are inclusive, hence
    // 10 + 300 - 1 = 309 and 20 + 400 - 1 = 419.
    s.put(u"10,20,300,400");
    QRect const rect = s.w.GetExtraDataRect("k", QRect());
    EXPECT_EQ(rect.left(), 10);
    EXPECT_EQ(rect.top(), 20);
    EXPECT_EQ(rect.right(), 309);
    EXPECT_EQ(rect.bottom(), 419);
    s.put(u"10,20,300");
    EXPECT_EQ(s.w.GetExtraDataRect("k", QRect(1, 2, 3, 4)), QRect(1, 2, 3, 4));
    s.w.SetExtraDataRect("k", QRect(-5, 0, 1, 1));
    EXPECT_EQ(s.get(), u"-5,0,1,1");
    EXPECT_EQ(s.w.GetExtraDataRect("k", QRect()), QRect(-5, 0, 1, 1));
}

} // namespace

TEST_F(ApiTest, ExtraDataAccessorsOfTheRoot)
{
    checkAccessors<Store<CQuillstone, Quillstone, IQuillstone>>();
}

TEST_F(ApiTest, ExtraDataAccessorsOfAMachine)
{
    checkAccessors<Store<CMachine, Machine, IMachine>>();
}

TEST_F(ApiTest, EmptyListsAreWrittenAsNullStrings)
{
    Store<CMachine, Machine, IMachine> s;
    for (const QStringList &list : {QStringList(), QStringList{""}})
    {
        s.w.SetExtraDataStringList("k", list);
        EXPECT_TRUE(s.pFake->fLastValueNull);
    }
    s.w.SetExtraDataIntList("k", {});
    EXPECT_TRUE(s.pFake->fLastValueNull);
    // Two elements need a comma between them, so there is text to store and the value is not null.
    s.w.SetExtraDataStringList("k", {"", ""});
    EXPECT_FALSE(s.pFake->fLastValueNull);
    EXPECT_EQ(s.get(), u",");
}

TEST_F(ApiTest, AWriteTheStoreRefusesIsReportedByTheWrapper)
{
    Store<CMachine, Machine, IMachine> s;
    // The refusal must come through with its text. "locked" without the "standard:" prefix shows
    // that it was read through get_Text and not GetDescription.
    s.pFake->script = {E_ACCESSDENIED, {{E_ACCESSDENIED, u"", u"Machine", u"locked"}}};
    s.w.SetExtraDataInt("k", 1);
    EXPECT_EQ(s.w.lastResult(), E_ACCESSDENIED);
    EXPECT_EQ(s.w.errorInfo().text(), "locked");

    // A wrapper without an object answers with the default, and a write through it does nothing
    // and leaves no error.
    CMachine empty;
    EXPECT_TRUE(empty.GetExtraDataBool("k", true));
    empty.SetExtraDataIntList("k", {1});
    EXPECT_EQ(empty.lastResult(), S_OK);
}
