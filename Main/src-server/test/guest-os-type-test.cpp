// The guest OS type catalogue and its API objects.
#include <server/root/guest-os-type.h>

#include <glue/error-info.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string text(BSTR bstr)
{
    com::Utf8Str const str(bstr);
    SysFreeString(bstr);
    return str.c_str();
}

ComObjPtr<GuestOSType> typeOf(const char *pszId)
{
    for (GuestOSTypeRecord const &rRow : guestOSTypeTable())
        if (std::string(rRow.id) == pszId)
        {
            ComObjPtr<GuestOSType> p;
            EXPECT_EQ(p.createObject(), S_OK);
            EXPECT_EQ(p->init(rRow), S_OK);
            return p;
        }
    ADD_FAILURE() << pszId;
    return {};
}

TEST(GuestOSTypeTable, RowsHaveUniqueIdsAndKindsAndStartWithOther)
{
    auto const table = guestOSTypeTable();
    ASSERT_EQ(table.size(), 68u);
    EXPECT_STREQ(table[0].id, "Other");
    std::set<std::string> ids;
    std::set<uint32_t> kinds;
    for (GuestOSTypeRecord const &rRow : table)
    {
        EXPECT_TRUE(ids.insert(rRow.id).second) << rRow.id;
        EXPECT_TRUE(kinds.insert(rRow.kind).second) << rRow.id;
        ASSERT_TRUE(rRow.familyId && rRow.familyDescription && rRow.description);
    }
    // The maker's rows sit where the catalogue keeps them.
    EXPECT_STREQ(table[43].familyId, "Linux");
    EXPECT_STREQ(table[44].familyId, "Linux");
    EXPECT_STREQ(table[45].id, "Linux");
    for (size_t i = 46; i <= 49; i++)
        EXPECT_STREQ(table[i].familyId, table[46].familyId);
    EXPECT_STREQ(table[50].id, "FreeBSD");
    EXPECT_STREQ(table[67].familyId, "Other");
}

TEST(GuestOSTypeTable, IdForKind)
{
    EXPECT_STREQ(guestOSTypeIdForKind(0x33100), "WindowsXP_64");
    EXPECT_STREQ(guestOSTypeIdForKind(0x5a000), "RedHat");
    EXPECT_STREQ(guestOSTypeIdForKind(0), "Other");
    EXPECT_STREQ(guestOSTypeIdForKind(0xfff00), "Other");
}

TEST(GuestOSType, AttributesFollowTheRowAndItsHints)
{
    struct Case
    {
        const char *pszId;
        BOOL f64, fIoApic, fVirtEx, fPae, fUsbHid, fHpet, fTablet, fUtc;
        FirmwareType firmware;
        ChipsetType chipset;
    };
    static const Case s_aCases[] = {
        {"Other", FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FirmwareType_BIOS, ChipsetType_PIIX3},
        {"MacOS", FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, FirmwareType_EFI, ChipsetType_ICH9},
        {"MacOS_64", TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, FirmwareType_EFI, ChipsetType_ICH9},
        {"Linux26", FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE, TRUE, FirmwareType_BIOS, ChipsetType_PIIX3},
        {"Linux26_64", TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, TRUE, TRUE, FirmwareType_BIOS, ChipsetType_PIIX3},
        {"RedHat", FALSE, FALSE, FALSE, TRUE, FALSE, FALSE, FALSE, TRUE, FirmwareType_BIOS, ChipsetType_PIIX3},
    };
    for (Case const &c : s_aCases)
    {
        SCOPED_TRACE(c.pszId);
        ComObjPtr<GuestOSType> p = typeOf(c.pszId);
        ASSERT_TRUE(p);
        BOOL f = 2;
        ASSERT_EQ(p->get_Is64Bit(&f), S_OK);
        EXPECT_EQ(f, c.f64);
        ASSERT_EQ(p->get_RecommendedIOAPIC(&f), S_OK);
        EXPECT_EQ(f, c.fIoApic);
        ASSERT_EQ(p->get_RecommendedVirtEx(&f), S_OK);
        EXPECT_EQ(f, c.fVirtEx);
        ASSERT_EQ(p->get_RecommendedPae(&f), S_OK);
        EXPECT_EQ(f, c.fPae);
        ASSERT_EQ(p->get_RecommendedUsbHid(&f), S_OK);
        EXPECT_EQ(f, c.fUsbHid);
        ASSERT_EQ(p->get_RecommendedHpet(&f), S_OK);
        EXPECT_EQ(f, c.fHpet);
        ASSERT_EQ(p->get_RecommendedUsbTablet(&f), S_OK);
        EXPECT_EQ(f, c.fTablet);
        ASSERT_EQ(p->get_RecommendedRtcUseUtc(&f), S_OK);
        EXPECT_EQ(f, c.fUtc);
        FirmwareType firmware = FirmwareType_Null;
        ASSERT_EQ(p->get_RecommendedFirmware(&firmware), S_OK);
        EXPECT_EQ(firmware, c.firmware);
        ChipsetType chipset = ChipsetType_Null;
        ASSERT_EQ(p->get_RecommendedChipset(&chipset), S_OK);
        EXPECT_EQ(chipset, c.chipset);
    }
}

TEST(GuestOSType, DosValuesAndStrings)
{
    ComObjPtr<GuestOSType> p = typeOf("DOS");
    ASSERT_TRUE(p);
    LONG64 cbHdd = 0;
    ASSERT_EQ(p->get_RecommendedHDD(&cbHdd), S_OK);
    EXPECT_EQ(cbHdd, 524288000);
    AudioControllerType audio = AudioControllerType_AC97;
    ASSERT_EQ(p->get_RecommendedAudioController(&audio), S_OK);
    EXPECT_EQ(audio, AudioControllerType_SB16);
    BSTR bstr = nullptr;
    ASSERT_EQ(p->get_FamilyDescription(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "Other");

    ComObjPtr<GuestOSType> pOs2 = typeOf("OS2Warp4");
    ASSERT_EQ(pOs2->get_FamilyDescription(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "IBM OS/2");
    ASSERT_EQ(pOs2->get_Description(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "OS/2 Warp 4");
    ULONG cMB = 0;
    ASSERT_EQ(pOs2->get_RecommendedRAM(&cMB), S_OK);
    EXPECT_EQ(cMB, 64u);
}

TEST(GuestOSType, BadOutPointerAndIncompleteRow)
{
    ComObjPtr<GuestOSType> p = typeOf("WindowsXP");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->get_RecommendedRAM(reinterpret_cast<ULONG *>(16)), E_POINTER);
    com::ErrorInfo info;
    info.initFromCurrentThread();
    EXPECT_NE(com::Utf8Str(info.getText()).find("Output argument aRAMSize points to invalid memory location"),
              com::Utf8Str::npos);

    GuestOSTypeRecord row = guestOSTypeTable()[0];
    row.description = nullptr;
    ComObjPtr<GuestOSType> pBad;
    ASSERT_EQ(pBad.createObject(), S_OK);
    EXPECT_EQ(pBad->init(row), E_INVALIDARG);
    BSTR bstr = nullptr;
    EXPECT_TRUE(FAILED(pBad->get_Id(&bstr)));
    info.initFromCurrentThread(); // leaves no error behind for the next test
}

} // namespace
