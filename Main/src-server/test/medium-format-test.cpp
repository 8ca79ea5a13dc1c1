// Medium formats: built from back-end descriptions, and the ones the system properties list.
#include <server/medium/medium-format.h>
#include <server/root/system-properties.h>

#include <ddu/vd-backend-info.h>
#include <glue/error-info.h>
#include <glue/safearray.h>

#include <gtest/gtest.h>

namespace {

// Checks the init result against hrcExpected, so a rejected description is tested by passing the
// failure code. The object comes back even when init failed. The error info is fetched from the
// thread whatever the outcome, so a provoked failure cannot leak into later checks.
ComObjPtr<MediumFormat> formatOf(const VDBACKENDINFO &rInfo, HRESULT hrcExpected = S_OK)
{
    ComObjPtr<MediumFormat> p;
    EXPECT_EQ(p.createObject(), S_OK);
    EXPECT_EQ(p->init(&rInfo), hrcExpected);
    com::ErrorInfo info;
    info.initFromCurrentThread(); // leaves no error behind
    return p;
}

TEST(MediumFormat, ExtensionsPropertiesAndCapabilities)
{
    // The empty last entry ends the array, so three extensions are reported. The property table
    // below ends the same way.
    static const VDFILEEXTENSION s_aExt[] = {{"img", VDTYPE_HDD}, {"iso", VDTYPE_DVD}, {"flp", VDTYPE_FLOPPY}, {}};
    static const VDCONFIGINFO s_aCfg[] = {
        {"Size", "42", VDCFGVALUETYPE_INTEGER, 1},
        {"Key", "00ff", VDCFGVALUETYPE_BYTES, 2},
        {"Raw", nullptr, VDCFGVALUETYPE_BYTES, 0},
        {},
    };
    VDBACKENDINFO info{"Demo", UINT64_C(0x80000041), s_aExt, s_aCfg, {}};
    ComObjPtr<MediumFormat> p = formatOf(info);

    com::SafeArray<BSTR> aExt;
    com::SafeArray<DeviceType> aTypes;
    ASSERT_EQ(p->DescribeFileExtensions(aExt.outParam(), aTypes.outParam()), S_OK);
    ASSERT_EQ(aExt.size(), 3u);
    EXPECT_EQ(com::Utf8Str(aExt[1]), "iso");
    EXPECT_EQ(aTypes[0], DeviceType_HardDisk);
    EXPECT_EQ(aTypes[1], DeviceType_DVD);
    EXPECT_EQ(aTypes[2], DeviceType_Floppy);
    // The types array may be left out by a caller that wants only the extensions.
    ASSERT_EQ(p->DescribeFileExtensions(aExt.outParam(), nullptr), S_OK);

    com::SafeArray<BSTR> aNames, aDescriptions, aDefaults;
    com::SafeArray<DataType> aDataTypes;
    com::SafeArray<ULONG> aFlags;
    ASSERT_EQ(p->DescribeProperties(aNames.outParam(), aDescriptions.outParam(), aDataTypes.outParam(),
                                    aFlags.outParam(), aDefaults.outParam()),
              S_OK);
    ASSERT_EQ(aNames.size(), 3u);
    EXPECT_EQ(aDataTypes[0], DataType_Int32);
    EXPECT_EQ(com::Utf8Str(aDefaults[0]), "42");
    EXPECT_EQ(aDataTypes[1], DataType_Int8);
    // The byte string with a default is described as an Int8 array: the entry's own flag 2 is kept
    // and the array flag is added to it.
    EXPECT_EQ(aFlags[1], 2u | DataFlags_Array);
    EXPECT_EQ(aFlags[2], 0u); // a byte string without default is no array
    EXPECT_EQ(com::Utf8Str(aDescriptions[2]), "");

    ULONG fCaps = 0;
    EXPECT_EQ(p->get_Capabilities(&fCaps), E_FAIL); // bit 31 does not fit
    BSTR bstr = nullptr;
    ASSERT_EQ(p->get_Name(&bstr), S_OK);
    EXPECT_EQ(com::Utf8Str(bstr), "Demo");
    SysFreeString(bstr);
    // Picks up the error that the refused capabilities left on this thread.
    com::ErrorInfo errInfo;
    errInfo.initFromCurrentThread();

    VDBACKENDINFO bare{"Bare", VD_CAP_FILE, nullptr, nullptr, {}};
    ComObjPtr<MediumFormat> pBare = formatOf(bare);
    ASSERT_EQ(pBare->get_Capabilities(&fCaps), S_OK);
    EXPECT_EQ(fCaps, VD_CAP_FILE);
    // Both arrays still hold three entries from the first call, so a size of zero shows that they
    // were replaced.
    ASSERT_EQ(pBare->DescribeFileExtensions(aExt.outParam(), aTypes.outParam()), S_OK);
    EXPECT_EQ(aExt.size(), 0u);

    static const VDFILEEXTENSION s_aBadExt[] = {{"x", VDTYPE_INVALID}, {}};
    VDBACKENDINFO bad{"Bad", 0, s_aBadExt, nullptr, {}};
    formatOf(bad, E_INVALIDARG);
    // Bit 40 does not fit the 32-bit property flags. Here init itself fails, whereas oversized
    // capabilities pass init and fail only when read.
    static const VDCONFIGINFO s_aWide[] = {{"W", nullptr, VDCFGVALUETYPE_STRING, UINT64_C(1) << 40}, {}};
    VDBACKENDINFO wide{"Wide", 0, nullptr, s_aWide, {}};
    formatOf(wide, E_FAIL);
}

} // namespace
