// The current code page: the locale's codeset through the platform codec, the C locale read
// as UTF-8, and the failures that replace Windows' default character.
#include <rt/codepage.h>
#include <rt/string.h>

#include "codepage-posix.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

/** Switches the calling thread to a locale for the scope. */
class ThreadLocale
{
public:
    // Only the character type category is taken from the named locale. If it can't be created, the
    // thread keeps its current locale, which is why callers test ok() first.
    explicit ThreadLocale(const char *pszName)
        : m_hLocale(newlocale(LC_CTYPE_MASK, pszName, static_cast<locale_t>(nullptr)))
    {
        if (m_hLocale)
            m_hPrev = uselocale(m_hLocale);
    }
    ~ThreadLocale()
    {
        if (m_hLocale)
        {
            // The previous locale has to be put back before this one is freed, as a locale still
            // in use by a thread must not be freed.
            uselocale(m_hPrev);
            freelocale(m_hLocale);
        }
    }
    bool ok() const { return m_hLocale != nullptr; }

private:
    locale_t m_hLocale;
    locale_t m_hPrev = nullptr;
};

// Contains characters of two, three and four UTF-8 bytes, so every multi-byte length goes through
// the conversion.
const char *const g_pszMixed = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";

TEST(CodePage, CLocaleCountsAsUtf8)
{
    for (const char *pszLocale : { "C", "POSIX", "C.UTF-8" })
    {
        SCOPED_TRACE(pszLocale);
        // Lives for one round of the loop, so each name starts from the thread's original locale.
        ThreadLocale Locale(pszLocale);
        ASSERT_TRUE(Locale.ok());
        EXPECT_TRUE(rt::cp::isUtf8Codeset(rt::cp::currentCodeset()));

        char *psz = nullptr;
        ASSERT_EQ(VINF_SUCCESS, RTStrUtf8ToCurrentCP(&psz, g_pszMixed));
        EXPECT_STREQ(g_pszMixed, psz);
        RTStrFree(psz);
        ASSERT_EQ(VINF_SUCCESS, RTStrCurrentCPToUtf8(&psz, g_pszMixed));
        EXPECT_STREQ(g_pszMixed, psz);
        RTStrFree(psz);
    }
}

TEST(CodePage, EmptyInputGivesAnAllocatedEmptyString)
{
    char *psz = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTStrUtf8ToCurrentCP(&psz, ""));
    // Empty text is still an allocated string that the caller frees; null is left to mean failure.
    ASSERT_NE(nullptr, psz);
    EXPECT_STREQ("", psz);
    RTStrFree(psz);
    ASSERT_EQ(VINF_SUCCESS, RTStrCurrentCPToUtf8(&psz, ""));
    ASSERT_NE(nullptr, psz);
    EXPECT_STREQ("", psz);
    RTStrFree(psz);
}

TEST(CodePage, Utf8LocaleRefusesWhatUtf16Refuses)
{
    // Starts as a non-null marker, the variable's own address, so that finding null afterwards
    // proves the failed call cleared it.
    char *psz = reinterpret_cast<char *>(&psz);
    EXPECT_EQ(VERR_INVALID_UTF8_ENCODING, RTStrCurrentCPToUtf8(&psz, "ab\xC3"));
    EXPECT_EQ(nullptr, psz);
    // These bytes encode 0x110000, one past the last code point.
    EXPECT_EQ(VERR_CANT_RECODE_AS_UTF16, RTStrUtf8ToCurrentCP(&psz, "\xF4\x90\x80\x80"));
    EXPECT_EQ(nullptr, psz);
}

TEST(CodePage, OtherCodesetsGoThroughTheCodec)
{
    char *psz = nullptr;
    // The codeset is named directly, so no locale using it has to be installed.
    ASSERT_EQ(VINF_SUCCESS, rt::cp::utf8ToCodeset(&psz, "caf\xC3\xA9", "ISO-8859-1", "test"));
    EXPECT_STREQ("caf\xE9", psz);
    RTStrFree(psz);
    ASSERT_EQ(VINF_SUCCESS, rt::cp::codesetToUtf8(&psz, "caf\xE9", "ISO-8859-1", "test"));
    EXPECT_STREQ("caf\xC3\xA9", psz);
    RTStrFree(psz);

    // A stateful codeset: the closing shift sequence is measured and written too.
    const char *pszJapanese = "\xE6\x97\xA5\xE6\x9C\xAC x";
    ASSERT_EQ(VINF_SUCCESS, rt::cp::utf8ToCodeset(&psz, pszJapanese, "ISO-2022-JP", "test"));
    EXPECT_STREQ("\x1B$BF|K\\\x1B(B x", psz);
    char *pszBack = nullptr;
    ASSERT_EQ(VINF_SUCCESS, rt::cp::codesetToUtf8(&pszBack, psz, "ISO-2022-JP", "test"));
    EXPECT_STREQ(pszJapanese, pszBack);
    RTStrFree(pszBack);
    RTStrFree(psz);

    // An unknown codeset name has its own status, distinct from text that can't be converted.
    EXPECT_EQ(VERR_NOT_SUPPORTED, rt::cp::utf8ToCodeset(&psz, "a", "NO-SUCH-CODESET", "test"));
}

TEST(CodePage, UnrepresentableTextFailsInsteadOfBeingReplaced)
{
    char *psz = nullptr;
    // The euro sign does not exist in ISO-8859-1, and below the byte 0x80 lies outside ASCII, so
    // the rule is tested in both directions.
    EXPECT_EQ(VERR_NO_TRANSLATION, rt::cp::utf8ToCodeset(&psz, "5 \xE2\x82\xAC", "ISO-8859-1", "test"));
    EXPECT_EQ(nullptr, psz);
    EXPECT_EQ(VERR_NO_TRANSLATION, rt::cp::codesetToUtf8(&psz, "a\x80", "ASCII", "test"));
    EXPECT_EQ(nullptr, psz);
}

} // namespace
