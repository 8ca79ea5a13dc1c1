// UUIDs: text form, parsing, ordering and creation.
#include <rt/err.h>
#include <rt/uuid.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Bytes go in as they lie in memory, not as the text form shows them. The list must hold exactly
// sizeof(RTUUIDVALUE) bytes, because the copy takes that many whatever it contains.
RTUUIDVALUE uuidFromBytes(std::initializer_list<uint8_t> bytes)
{
    RTUUIDVALUE uuid;
    EXPECT_EQ(bytes.size(), sizeof(uuid));
    std::memcpy(&uuid, bytes.begin(), sizeof(uuid));
    return uuid;
}

std::string toStr(const RTUUIDVALUE &uuid)
{
    char sz[RTUUID_STR_LENGTH];
    EXPECT_EQ(RTUuidToStr(&uuid, sz, sizeof(sz)), VINF_SUCCESS);
    return sz;
}

// A plausible-looking pointer that the pointer test rejects.
const RTUUIDVALUE *const g_pBadUuid = reinterpret_cast<const RTUUIDVALUE *>(uintptr_t(0x10));

TEST(RTUuid, TextHoldsNumbersThenBytesInMemoryOrder)
{
    // The first three groups are numbers stored low byte first: 01 23 45 67 prints as 67452301, 89
    // AB as ab89 and CD 4F as 4fcd. The last eight bytes print in memory order.
    RTUUIDVALUE const uuid = uuidFromBytes({ 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0x4F,
                                             0x90, 0xB2, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE });
    EXPECT_EQ(toStr(uuid), "67452301-ab89-4fcd-90b2-547698badcfe");

    RTUUIDVALUE parsed;
    ASSERT_EQ(RTUuidFromStr(&parsed, "67452301-ab89-4fcd-90b2-547698badcfe"), VINF_SUCCESS);
    EXPECT_EQ(std::memcmp(&parsed, &uuid, sizeof(uuid)), 0);

    RTUUIDVALUE other = {};
    other.u32TimeLow = 0x01020304;
    EXPECT_EQ(toStr(other).substr(0, 9), "01020304-");
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&other)[0], 0x04);
}

TEST(RTUuid, ParsesOnlyTheExactTextForm)
{
    // Braces are accepted only as a complete pair, and nothing may come before or after the text.
    // Hex digits may be in either case. The row with "ab8-94fcd" has the right length, so it fails
    // because its dash is misplaced.
    static const struct
    {
        const char *pszText;
        int rc;
    } s_aCases[] = {
        { "67452301-ab89-4fcd-90b2-547698badcfe", VINF_SUCCESS },
        { "67452301-AB89-4FCD-90B2-547698BADCFE", VINF_SUCCESS },
        { "{67452301-ab89-4fcd-90b2-547698badcfe}", VINF_SUCCESS },
        { "{67452301-ab89-4fcd-90b2-547698badcfe", VERR_INVALID_UUID_FORMAT },   // brace not closed
        { "{67452301-ab89-4fcd-90b2-547698badcfe}x", VERR_INVALID_UUID_FORMAT },
        { "67452301-ab89-4fcd-90b2-547698badcfe}", VERR_INVALID_UUID_FORMAT },
        { "67452301-ab89-4fcd-90b2-547698badcfe0", VERR_INVALID_UUID_FORMAT },   // 36 + more
        { "67452301-ab89-4fcd-90b2-547698badcf", VERR_INVALID_UUID_FORMAT },
        { "67452301xab89-4fcd-90b2-547698badcfe", VERR_INVALID_UUID_FORMAT },
        { "67452301-ab89-4fcd-90b2+547698badcfe", VERR_INVALID_UUID_FORMAT },
        { "6745230g-ab89-4fcd-90b2-547698badcfe", VERR_INVALID_UUID_FORMAT },
        { "67452301-ab8-94fcd-90b2-547698badcfe", VERR_INVALID_UUID_FORMAT },
        { " 67452301-ab89-4fcd-90b2-547698badcfe", VERR_INVALID_UUID_FORMAT },
        { "", VERR_INVALID_UUID_FORMAT },
        { "{}", VERR_INVALID_UUID_FORMAT },
    };
    RTUUIDVALUE const expected = uuidFromBytes({ 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0x4F,
                                                 0x90, 0xB2, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE });
    for (auto const &c : s_aCases)
    {
        SCOPED_TRACE(c.pszText);
        RTUUIDVALUE uuid;
        // A fill that no expected result contains, so that a write shows. A failing parse must
        // leave the output untouched even when the fault comes at the very end, as with the
        // missing closing brace.
        std::memset(&uuid, 0x5A, sizeof(uuid));
        ASSERT_EQ(RTUuidFromStr(&uuid, c.pszText), c.rc);
        if (RT_SUCCESS(c.rc))
        {
            EXPECT_EQ(std::memcmp(&uuid, &expected, sizeof(uuid)), 0);
            EXPECT_EQ(toStr(uuid), "67452301-ab89-4fcd-90b2-547698badcfe");   // lower case again
        }
        else
        {
            uint8_t const *pb = reinterpret_cast<const uint8_t *>(&uuid);
            for (size_t i = 0; i < sizeof(uuid); i++)
                ASSERT_EQ(pb[i], 0x5A) << "a failed parse wrote byte " << i;
        }
    }
    RTUUIDVALUE uuid;
    EXPECT_EQ(RTUuidFromStr(&uuid, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTUuidFromStr(nullptr, "67452301-ab89-4fcd-90b2-547698badcfe"), VERR_INVALID_PARAMETER);
}

// Every shortened text sits in a heap block of exactly its size: under the address
// sanitizer any read past the terminator is reported.
TEST(RTUuid, ShortenedTextsFailWithoutReadingPastTheEnd)
{
    for (std::string const full : { "67452301-ab89-4fcd-90b2-547698badcfe", "{67452301-ab89-4fcd-90b2-547698badcfe}" })
    {
        // The last pass has the full length and must succeed; each shorter one must fail. At 37 of
        // the 38 characters of the braced text only the closing brace is missing.
        for (size_t cch = 0; cch <= full.size(); cch++)
        {
            auto pszText = std::make_unique<char[]>(cch + 1);
            std::memcpy(pszText.get(), full.data(), cch);
            pszText[cch] = '\0';
            RTUUIDVALUE uuid;
            EXPECT_EQ(RTUuidFromStr(&uuid, pszText.get()), cch == full.size() ? VINF_SUCCESS : VERR_INVALID_UUID_FORMAT)
                << pszText.get();

            auto pwszText = std::make_unique<RTUTF16[]>(cch + 1);
            for (size_t i = 0; i < cch; i++)
                pwszText[i] = static_cast<RTUTF16>(full[i]);
            pwszText[cch] = 0;
            EXPECT_EQ(RTUuidFromUtf16(&uuid, pwszText.get()), cch == full.size() ? VINF_SUCCESS : VERR_INVALID_UUID_FORMAT);
        }
    }
}

TEST(RTUuid, Utf16FormsMatchTheUtf8Ones)
{
    RTUUIDVALUE const uuid = uuidFromBytes({ 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0x4F,
                                             0x90, 0xB2, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE });
    RTUTF16 wsz[RTUUID_STR_LENGTH];
    // The size counts units, not bytes. One unit short leaves no room for the terminator and is a
    // parameter error, not the buffer overflow status that the string conversions give.
    EXPECT_EQ(RTUuidToUtf16(&uuid, wsz, RTUUID_STR_LENGTH - 1), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTUuidToUtf16(&uuid, wsz, RTUUID_STR_LENGTH), VINF_SUCCESS);
    EXPECT_EQ(std::u16string(wsz), u"67452301-ab89-4fcd-90b2-547698badcfe");

    RTUUIDVALUE parsed;
    ASSERT_EQ(RTUuidFromUtf16(&parsed, u"{67452301-AB89-4fcd-90b2-547698badcfe}"), VINF_SUCCESS);
    EXPECT_EQ(RTUuidCompare(&parsed, &uuid), 0);

    // A unit whose low byte is a digit is still no digit.
    std::u16string text = u"67452301-ab89-4fcd-90b2-547698badcfe";
    // U+0136 has the low byte 0x36, which is '6', the digit it replaces; U+012D below has 0x2D,
    // the dash. A parser that cut units down to bytes would accept both texts.
    text[0] = u'\u0136';
    EXPECT_EQ(RTUuidFromUtf16(&parsed, text.c_str()), VERR_INVALID_UUID_FORMAT);
    text = u"67452301\u012Dab89-4fcd-90b2-547698badcfe";
    EXPECT_EQ(RTUuidFromUtf16(&parsed, text.c_str()), VERR_INVALID_UUID_FORMAT);
}

TEST(RTUuid, ToStrNeedsRoomForTheTerminator)
{
    RTUUIDVALUE const uuid = {};
    char sz[RTUUID_STR_LENGTH];
    EXPECT_EQ(RTUuidToStr(&uuid, sz, 36), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTUuidToStr(&uuid, sz, 37), VINF_SUCCESS);
    EXPECT_STREQ(sz, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(RTUuidToStr(nullptr, sz, 37), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTUuidToStr(&uuid, nullptr, 37), VERR_INVALID_PARAMETER);
}

TEST(RTUuid, ClearAndNullTest)
{
    RTUUIDVALUE uuid = uuidFromBytes({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 });
    EXPECT_FALSE(RTUuidIsNull(&uuid));
    EXPECT_EQ(RTUuidClear(&uuid), VINF_SUCCESS);
    EXPECT_TRUE(RTUuidIsNull(&uuid));
    // A null pointer and one that the pointer test rejects both count as the null UUID here, so
    // true does not mean that the argument can be read. Clearing null is an error instead.
    EXPECT_TRUE(RTUuidIsNull(nullptr));
    EXPECT_TRUE(RTUuidIsNull(g_pBadUuid));
    EXPECT_EQ(RTUuidClear(nullptr), VERR_INVALID_PARAMETER);
}

TEST(RTUuid, OrdersNumericFieldsAsNumbers)
{
    RTUUIDVALUE small = {}, large = {};
    // Comparing memory would put large first, since its first byte is 0x00 against 0x01. As
    // numbers, 1 is below 0x100.
    small.u32TimeLow = 0x00000001;   // first byte 0x01
    large.u32TimeLow = 0x00000100;   // first byte 0x00
    EXPECT_EQ(RTUuidCompare(&small, &large), -1);
    EXPECT_EQ(RTUuidCompare(&large, &small), 1);

    RTUUIDVALUE a = {}, b = {};
    a.u16TimeHiAndVersion = 0x00FF;
    b.u16TimeHiAndVersion = 0x0100;
    EXPECT_EQ(RTUuidCompare(&a, &b), -1);
    // Both are cleared so that the earlier field cannot decide. The difference is now in the last
    // byte alone, so it must be reached for a result of 1.
    a = b = {};
    a.au8Node[5] = 2;
    b.au8Node[5] = 1;
    EXPECT_EQ(RTUuidCompare(&a, &b), 1);
    b = a;
    EXPECT_EQ(RTUuidCompare(&a, &b), 0);
}

TEST(RTUuid, OrdersMissingAndImplausibleArguments)
{
    RTUUIDVALUE const nil = {};
    RTUUIDVALUE other = {};
    other.u8ClockSeqLow = 1;
    // Null stands for the nil UUID, so it equals nil and sorts below other.
    EXPECT_EQ(RTUuidCompare(nullptr, &nil), 0);
    EXPECT_EQ(RTUuidCompare(&nil, nullptr), 0);
    EXPECT_EQ(RTUuidCompare(nullptr, &other), -1);
    EXPECT_EQ(RTUuidCompare(&other, nullptr), 1);
    EXPECT_EQ(RTUuidCompare(nullptr, nullptr), 0);
    // Null equals the rejected pointer too, yet that pointer sorts below nil on either side.
    // Equality therefore does not carry over from one pair to the next.
    EXPECT_EQ(RTUuidCompare(nullptr, g_pBadUuid), 0);
    EXPECT_EQ(RTUuidCompare(g_pBadUuid, &nil), -1);
    EXPECT_EQ(RTUuidCompare(&nil, g_pBadUuid), 1);
}

TEST(RTUuid, ComparesAgainstTexts)
{
    RTUUIDVALUE uuid;
    ASSERT_EQ(RTUuidFromStr(&uuid, "d95d883b-f91d-4ce5-a5c5-d08bb6a85dec"), VINF_SUCCESS);
    EXPECT_EQ(RTUuidCompareStr(&uuid, "{D95D883B-F91D-4CE5-A5C5-D08BB6A85DEC}"), 0);
    EXPECT_EQ(RTUuidCompareStr(&uuid, "00000000-0000-0000-0000-000000000000"), 1);
    // A text that cannot be parsed, or is null, sorts below a readable UUID. With both sides
    // unusable the left one is judged first and gives -1.
    EXPECT_EQ(RTUuidCompareStr(&uuid, "not a uuid"), 1);
    EXPECT_EQ(RTUuidCompareStr(&uuid, nullptr), 1);
    EXPECT_EQ(RTUuidCompareStr(g_pBadUuid, "not a uuid"), -1);

    EXPECT_EQ(RTUuidCompare2Strs("d95d883b-f91d-4ce5-a5c5-d08bb6a85dec", "a56193c7-3e0b-4c03-9d66-56efb45082f7"), 1);
    EXPECT_EQ(RTUuidCompare2Strs("a56193c7-3e0b-4c03-9d66-56efb45082f7", "d95d883b-f91d-4ce5-a5c5-d08bb6a85dec"), -1);
    EXPECT_EQ(RTUuidCompare2Strs("bad", "worse"), -1);
    EXPECT_EQ(RTUuidCompare2Strs("a56193c7-3e0b-4c03-9d66-56efb45082f7", "bad"), 1);
    EXPECT_EQ(RTUuidCompare2Strs("bad", "a56193c7-3e0b-4c03-9d66-56efb45082f7"), -1);
    EXPECT_EQ(RTUuidCompare2Strs(nullptr, "bad"), -1);
    // Null is looked at before parsing: "bad" on the left wins here, though it loses to "worse"
    // above.
    EXPECT_EQ(RTUuidCompare2Strs("bad", nullptr), 1);
}

TEST(RTUuid, CreatesRandomVersion4Uuids)
{
    RTUUIDVALUE const nil = {};
    RTUUIDVALUE first, second;
    ASSERT_EQ(RTUuidCreate(&first), VINF_SUCCESS);
    ASSERT_EQ(RTUuidCreate(&second), VINF_SUCCESS);
    EXPECT_NE(RTUuidCompare(&first, &second), 0);
    EXPECT_GT(RTUuidCompare(&first, &nil), 0);
    for (const RTUUIDVALUE &uuid : { first, second })
    {
        std::string const text = toStr(uuid);
        // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), the version. Index 19
        // starts the fourth group, whose top two bits are fixed at 10, which leaves 8, 9, a or b.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    }
    EXPECT_EQ(RTUuidCreate(nullptr), VERR_INVALID_PARAMETER);
}

} // namespace
