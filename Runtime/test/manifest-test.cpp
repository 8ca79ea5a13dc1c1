// Manifests: entries computed from streams, the standard form as "sha256sum --tag" writes it,
// and the texts of the comparison.
#include "vfs-fixtures.h"

#include <rt/manifest.h>

#include <gtest/gtest.h>

#include <cctype>

using vfstest::Bytes;
using vfstest::streamOf;

namespace {

/** Owns a manifest for one test. */
class Manifest
{
public:
    // EXPECT rather than ASSERT, because the fatal assertions return from the function and cannot
    // be used in a constructor.
    Manifest() { EXPECT_EQ(RTManifestCreate(0, &m_h), VINF_SUCCESS); }
    ~Manifest() { RTManifestRelease(m_h); }
    // Two copies would hold the same handle and release it twice.
    Manifest(const Manifest &) = delete;
    Manifest &operator=(const Manifest &) = delete;
    // Lets the object be passed straight to the RTManifest functions. The handle is lent, not
    // handed over: it must not be used after the object is gone.
    operator RTMANIFEST() const { return m_h; }

    // Adds an entry whose attributes are computed from the bytes, read through a temporary stream.
    // The stream is released whether or not the add succeeds, and the status of the add is what
    // the caller gets.
    int add(const char *pszEntry, const Bytes &ab, uint32_t fAttrs = RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_SHA256)
    {
        RTVFSIOSTREAM hIos = streamOf(ab);
        int rc = RTManifestEntryAddIoStream(m_h, hIos, pszEntry, fAttrs);
        RTVfsIoStrmRelease(hIos);
        return rc;
    }
    // Parses a text in the standard form into this manifest, with the same handling of stream and
    // status as add().
    int read(const Bytes &abText)
    {
        RTVFSIOSTREAM hIos = streamOf(abText);
        int rc = RTManifestReadStandard(m_h, hIos);
        RTVfsIoStrmRelease(hIos);
        return rc;
    }

private:
    RTMANIFEST m_h = NIL_RTMANIFEST;
};

// SHA-256 of "abc" and of "hello\n".
const char g_szAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char g_szHello[] = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

TEST(RTManifest, ComputedEntriesMatchTheStandardForm)
{
    Manifest Computed;
    ASSERT_EQ(Computed.add("b/abc", "abc"), VINF_SUCCESS);
    // The name contains ") = " itself. A reader that stopped at the first closing parenthesis
    // would take "a name (with" as the name and "signs)= ..." as the value, so this line parses
    // only if the later parenthesis is chosen.
    ASSERT_EQ(Computed.add("a name (with) = signs", "hello\n"), VINF_SUCCESS);
    EXPECT_TRUE(RTManifestEntryExists(Computed, "b/abc"));
    // Names are compared whole: the folder part is not dropped.
    EXPECT_FALSE(RTManifestEntryExists(Computed, "abc"));

    // sha256sum --tag, the other tools' "WORD (name)= hex", upper-case hex, CR LF, blank lines.
    Manifest Read;
    std::string strHelloUpper(g_szHello);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char &ch : strHelloUpper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The last line has no line feed and must still count. There is no SIZE line for b/abc, which
    // is why the comparison below has to ignore missing attributes; 6 is the length of "hello\n"
    // with its line feed.
    ASSERT_EQ(Read.read(std::string("SHA256 (b/abc) = ") + g_szAbc + "\r\n\n  \r\n"
                        + "SHA256 (a name (with) = signs)= " + strHelloUpper + "\n"
                        + "SIZE (a name (with) = signs) = 6"), VINF_SUCCESS);
    // Starts non-empty, so the check for "" proves that an equal result clears the buffer.
    char szError[128] = "x";
    EXPECT_EQ(RTManifestEqualsEx(Computed, Read, nullptr, RTMANIFEST_EQUALS_IGN_MISSING_ATTRS, szError, sizeof(szError)),
              VINF_SUCCESS);
    EXPECT_STREQ(szError, "");
    // What each entry carries: the read one only what its lines gave.
    EXPECT_TRUE(RTManifestEntryHasAttrs(Computed, "b/abc", RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_SHA256));
    EXPECT_TRUE(RTManifestEntryHasAttrs(Read, "b/abc", RTMANIFEST_ATTR_SHA256));
    // The attributes asked for must all be present: having SHA256 alone does not satisfy SIZE |
    // SHA256.
    EXPECT_FALSE(RTManifestEntryHasAttrs(Read, "b/abc", RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_SHA256));
    EXPECT_TRUE(RTManifestEntryHasAttrs(Read, "a name (with) = signs", RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_SHA256));
    // Asking for no attributes is still false when the entry does not exist.
    EXPECT_FALSE(RTManifestEntryHasAttrs(Read, "abc", 0));

    // An entry added twice is refused before its stream is read.
    RTVFSIOSTREAM hIos = streamOf("abc");
    EXPECT_EQ(RTManifestEntryAddIoStream(Computed, hIos, "b/abc", RTMANIFEST_ATTR_SHA256), VERR_ALREADY_EXISTS);
    char ab[3];
    // The three bytes can still be read, which shows that the refused add consumed none of them.
    // This has to come after that add and before the release.
    EXPECT_EQ(RTVfsIoStrmRead(hIos, ab, 3, nullptr), VINF_SUCCESS);
    RTVfsIoStrmRelease(hIos);
    // SHA1 can be read from a text, as the reader test below shows, but is refused for computing.
    // The name "c" is new, so the status cannot come from a duplicate.
    EXPECT_EQ(Computed.add("c", "abc", RTMANIFEST_ATTR_SHA1), VERR_NOT_SUPPORTED);
    EXPECT_EQ(Computed.add("c", "abc", 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(Computed.add("", "abc"), VERR_INVALID_PARAMETER);
}

TEST(RTManifest, StandardFormReader)
{
    std::string const strSha = std::string("SHA256 (x) = ") + g_szAbc;
    // Different words may share a name, but a word may occur once per name. Digest lengths are
    // checked here: "abcd" is 4 digits where SHA256 needs 64. 18446744073709551616 is 2^64, one
    // more than 64 bits hold. The zero-byte text passes its length, since a string built from the
    // pointer alone would end at that byte.
    static const struct
    {
        const char *pszWhat;
        std::string strText;
        int rc;
    } s_aCases[] = {
        {"empty", "", VINF_SUCCESS},
        {"attributes of one name", strSha + "\nSIZE (x) = 3\nSHA1 (x)= a9993e364706816aba3e25717850c26c9cd0d89d\n", VINF_SUCCESS},
        {"MD5 and SHA512", "MD5 (y) = 900150983cd24fb0d6963f7d28e17f72\nSHA512 (y) = " + std::string(128, 'a'), VINF_SUCCESS},
        {"same word twice", strSha + "\n" + strSha, VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"unknown word", "CRC32 (x) = 352441c2", VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE},
        {"lower-case word", std::string("sha256 (x) = ") + g_szAbc, VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE},
        {"no word", std::string(" (x) = ") + g_szAbc, VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"no parenthesis", std::string("SHA256 x = ") + g_szAbc, VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"no closing parenthesis", std::string("SHA256 (x = ") + g_szAbc, VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"empty name", std::string("SHA256 () = ") + g_szAbc, VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"no equals sign", std::string("SHA256 (x) ") + g_szAbc, VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"text after the name", std::string("SHA256 (x) y = ") + g_szAbc, VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"no value", "SHA256 (x) = ", VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"short digest", "SHA256 (x) = abcd", VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"not hex", "SHA256 (x) = " + std::string(64, 'g'), VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"two values", strSha + " " + g_szAbc, VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"size not a number", "SIZE (x) = 0x10", VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"size too big", "SIZE (x) = 18446744073709551616", VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"zero byte", std::string("SIZE (x\0y) = 1", 15), VERR_MANIFEST_WRONG_FILE_FORMAT},
        {"endless line", "SIZE (" + std::string(100000, 'n') + ") = 1", VERR_MANIFEST_WRONG_FILE_FORMAT},
    };
    for (const auto &c : s_aCases)
    {
        // A fresh manifest per case, because an "x" left by an earlier one would turn a valid line
        // into a repeated word.
        Manifest M;
        EXPECT_EQ(M.read(c.strText), c.rc) << c.pszWhat;
        // A failed read leaves nothing behind.
        if (RT_FAILURE(c.rc))
        {
            // Matters most for "same word twice", where the first line is valid and the error
            // shows up on the second: x must not remain from the part already parsed.
            EXPECT_FALSE(RTManifestEntryExists(M, "x")) << c.pszWhat;
        }
    }

    // A line split across the reader's reads counts as one.
    Manifest M;
    // 6 + 16000 + 6 = 16012 bytes, long yet accepted, in contrast to the name of 100000 bytes
    // refused above.
    std::string strLong = "SIZE (" + std::string(16000, 'n') + ") = 1\n";
    std::string strText;
    // The current length serves as the name, which keeps the names distinct: the first line is 13
    // bytes, so the names begin "0", "13". A repeated name would fail as a word given twice.
    while (strText.size() < 200000)
        strText += "SIZE (" + std::to_string(strText.size()) + ") = 1\n";
    ASSERT_EQ(M.read(strText + strLong), VINF_SUCCESS);
    EXPECT_TRUE(RTManifestEntryExists(M, "0"));
    // The long line is the last one, so finding it shows that the reader got through the whole
    // text.
    EXPECT_TRUE(RTManifestEntryExists(M, std::string(16000, 'n').c_str()));
}

TEST(RTManifest, DifferenceTexts)
{
    // Ends in a line feed so that the cases can append further lines to it.
    std::string const strShaX = std::string("SHA256 (x) = ") + g_szAbc + "\n";
    // Sizes compare as numbers (03 equals 3) and the order of lines does not matter. One
    // difference is reported, the first by the byte order of the names: in "byte order", 'B'
    // (0x42) sorts before 'a' (0x61), so the missing B is named and not the differing size of a.
    static const struct
    {
        const char *pszWhat;
        std::string strFirst;
        std::string strSecond;
        uint32_t fFlags;
        const char *pszText;        ///< null: equal
    } s_aCases[] = {
        {"equal", strShaX + "SIZE (x) = 3", "SIZE (x) = 03\n" + strShaX, 0, nullptr},
        {"only in the first", strShaX + "SIZE (b) = 1\nSIZE (c) = 1", strShaX + "SIZE (c) = 1", 0, "'b' is only in the first manifest"},
        {"only in the second", "SIZE (b) = 1", "SIZE (a) = 1\nSIZE (b) = 1", 0, "'a' is only in the second manifest"},
        {"byte order", "SIZE (B) = 1\nSIZE (a) = 1", "SIZE (a) = 2\nSIZE (b) = 1", 0, "'B' is only in the first manifest"},
        {"size differs", "SIZE (x) = 3", "SIZE (x) = 4", 0, "'x': SIZE differs"},
        {"digest differs", strShaX, "SHA256 (x) = " + std::string(64, '0'), 0, "'x': SHA256 differs"},
        {"attribute only in the first", strShaX + "SIZE (x) = 3", strShaX, 0, "'x': SIZE is only in the first manifest"},
        {"attribute only in the second", strShaX, strShaX + "SIZE (x) = 3", 0, "'x': SIZE is only in the second manifest"},
        {"missing attributes ignored", strShaX, "SIZE (x) = 3", RTMANIFEST_EQUALS_IGN_MISSING_ATTRS, nullptr},
        {"ignored entries", "SIZE (x) = 1\nSIZE (skip) = 1", "SIZE (x) = 1\nSIZE (./skip) = 2", 0, nullptr},
    };
    // Ends with a null pointer. Names are matched as spelled, hence both "skip" and "./skip"; the
    // list goes to all cases, and the others have no such entries.
    static const char *const s_apszIgnore[] = {"skip", "./skip", nullptr};
    for (const auto &c : s_aCases)
    {
        Manifest First, Second;
        ASSERT_EQ(First.read(c.strFirst), VINF_SUCCESS) << c.pszWhat;
        ASSERT_EQ(Second.read(c.strSecond), VINF_SUCCESS) << c.pszWhat;
        char szError[64];
        int rc = RTManifestEqualsEx(First, Second, s_apszIgnore, c.fFlags, szError, sizeof(szError));
        EXPECT_EQ(rc, c.pszText ? VERR_NOT_EQUAL : VINF_SUCCESS) << c.pszWhat;
        // An equal result must give an empty text, so szError can be left uninitialised before the
        // call.
        EXPECT_STREQ(szError, c.pszText ? c.pszText : "") << c.pszWhat;
    }

    // The text is cut to the buffer; no buffer at all is fine.
    Manifest A, B;
    // B stays empty, so the entry of A is the difference.
    A.read("SIZE (a-long-name) = 1");
    char szShort[8];
    EXPECT_EQ(RTManifestEqualsEx(A, B, nullptr, 0, szShort, sizeof(szShort)), VERR_NOT_EQUAL);
    // Seven characters and the terminator fill the 8 bytes; the status is the same as with a
    // buffer that holds the whole text.
    EXPECT_STREQ(szShort, "'a-long");
    EXPECT_EQ(RTManifestEqualsEx(A, B, nullptr, 0, nullptr, 0), VERR_NOT_EQUAL);
}

} // namespace
