// Interface ids and the id-to-name table against the summary, and the GUID layout they use.
#include "api-summary.h"

#include <QuilAPINames.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace
{

/** The GUID of the 36-character text form: three numbers, then eight bytes in text order. */
GUID guidFromText(const std::string &text)
{
    auto hex = [&](size_t off, size_t len) { return std::stoull(text.substr(off, len), nullptr, 16); };
    GUID guid{};
    guid.Data1 = static_cast<uint32_t>(hex(0, 8));
    guid.Data2 = static_cast<uint16_t>(hex(9, 4));
    guid.Data3 = static_cast<uint16_t>(hex(14, 4));
    const size_t aOffsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (size_t i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<uint8_t>(hex(aOffsets[i], 2));
    return guid;
}

TEST(ApiNamesTest, GuidHasTheRuntimeUuidLayout)
{
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(offsetof(GUID, Data1), 0u);
    EXPECT_EQ(offsetof(GUID, Data2), 4u);
    EXPECT_EQ(offsetof(GUID, Data3), 6u);
    EXPECT_EQ(offsetof(GUID, Data4), 8u);
    GUID a = guidFromText("bde1b3cc-c5ae-4415-bcdf-770ef6d010cf");
    GUID b = a;
    EXPECT_TRUE(a == b);
    b.Data4[7] ^= 1;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(IsEqualIID(a, b));
}

TEST(ApiNamesTest, EveryInterfaceOfTheSummaryByItsId)
{
    const ApiSummary &summary = ApiSummary::get();
    EXPECT_EQ(g_cQuilInterfaceNames, summary.interfaces.size());
    for (const auto &[name, iface] : summary.interfaces)
    {
        const char *pszName = quilInterfaceName(guidFromText(iface.uuid));
        ASSERT_NE(pszName, nullptr) << name;
        EXPECT_EQ(pszName, name);
    }
    // Ids are distinct, so each lookup finds its own entry.
    for (size_t i = 0; i < g_cQuilInterfaceNames; ++i)
        for (size_t j = i + 1; j < g_cQuilInterfaceNames; ++j)
            EXPECT_FALSE(g_aQuilInterfaceNames[i].iid == g_aQuilInterfaceNames[j].iid)
                << g_aQuilInterfaceNames[i].pszName << " " << g_aQuilInterfaceNames[j].pszName;
}

TEST(ApiNamesTest, GeneratedIdsMatchTheTable)
{
    EXPECT_STREQ(quilInterfaceName(IID_IQuillstone), "IQuillstone");
    EXPECT_STREQ(quilInterfaceName(IID_IQuillstoneErrorInfo), "IQuillstoneErrorInfo");
    EXPECT_STREQ(quilInterfaceName(IID_IInternalSessionControl), "IInternalSessionControl");
    EXPECT_STREQ(quilInterfaceName(IID_IStorageDeviceChangedEvent), "IStorageDeviceChangedEvent");
    // The platform's error object keeps the platform's id.
    EXPECT_STREQ(quilInterfaceName(IID_IErrorInfo), "IErrorInfo");
    // The roots are not API interfaces.
    EXPECT_EQ(quilInterfaceName(IID_IUnknown), nullptr);
    EXPECT_EQ(quilInterfaceName(IID_IDispatch), nullptr);
    static_assert(quilInterfaceName(IID_IEvent) != nullptr, "the table is usable at compile time");
}

TEST(ApiNamesTest, ClassIdsAreNoInterfaceIds)
{
    const ApiSummary &summary = ApiSummary::get();
    const struct
    {
        const char *pszName;
        CLSID clsid;
    } aClasses[] = {{"Quillstone", CLSID_Quillstone}, {"Session", CLSID_Session},
                    {"QuillstoneClient", CLSID_QuillstoneClient}};
    for (const auto &entry : aClasses)
    {
        SCOPED_TRACE(entry.pszName);
        EXPECT_TRUE(entry.clsid == guidFromText(summary.coclasses.at(entry.pszName).uuid));
        EXPECT_EQ(quilInterfaceName(entry.clsid), nullptr);
    }
}

} // namespace
