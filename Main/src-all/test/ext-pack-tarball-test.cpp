// Pack files: the good pack made with the standard tools, each hostile variant of the fixture
// script with its status and exact text, cut packs, and the member rules on their own.
#include <main/ext-pack-util.h>

#include <rt/err.h>
#include <rt/file.h>
#include <rt/manifest.h>
#include <rt/string.h>
#include <rt/vfs.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string g_strPacks = QUIL_EXTPACK_TEST_PACKS;
const char g_szGoodPack[] = "Good_Pack-1.0.quil-extpack";

/** A pack file opened as the server opens it, closed when the test is done with it. */
class PackFile
{
public:
    explicit PackFile(const std::string &strName)
    {
        EXPECT_EQ(RTFileOpen(&m_hFile, (g_strPacks + "/" + strName).c_str(),
                             RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_WRITE), VINF_SUCCESS) << strName;
    }
    /** A pack held in memory (a memfd), for bytes made by the test. */
    static RTFILEHANDLE fromBytes(const std::string &ab)
    {
        int fd = memfd_create("pack", MFD_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, ab.data(), ab.size()), static_cast<ssize_t>(ab.size()));
        RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
        EXPECT_EQ(RTFileFromNative(&hFile, fd), VINF_SUCCESS);
        return hFile;
    }
    explicit PackFile(RTFILEHANDLE hFile) : m_hFile(hFile) {}
    ~PackFile() { RTFileClose(m_hFile); }
    PackFile(const PackFile &) = delete;
    PackFile &operator=(const PackFile &) = delete;

    RTFILEHANDLE handle() const { return m_hFile; }

private:
    RTFILEHANDLE m_hFile = NIL_RTFILEHANDLE;
};

std::string readFile(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

TEST(ExtPackTarball, GoodPackMadeWithStandardTools)
{
    PackFile Pack(g_szGoodPack);
    char szError[256] = "junk";
    RTMANIFEST hManifest = reinterpret_cast<RTMANIFEST>(1);
    RTVFSFILE hXmlFile = reinterpret_cast<RTVFSFILE>(1);
    ASSERT_EQ(validateExtPackTarball(Pack.handle(), "Good Pack", szError, sizeof(szError), &hManifest, &hXmlFile),
              VINF_SUCCESS) << szError;
    EXPECT_STREQ(szError, "");

    // The manifest computed from the members lists every file, the manifest and signature too.
    for (const char *pszEntry : {"ExtPack.xml", "ExtPack-license.txt", "linux.amd64/GoodMain.so", "ExtPack.manifest",
                                 "ExtPack.signature"})
        EXPECT_TRUE(RTManifestEntryExists(hManifest, pszEntry)) << pszEntry;
    EXPECT_FALSE(RTManifestEntryExists(hManifest, "linux.amd64/"));

    // The descriptor member, held in memory.
    ExtPackDesc Desc;
    std::optional<RTCString> strError = loadExtPackDescriptorFromFile(hXmlFile, &Desc, nullptr);
    ASSERT_FALSE(strError.has_value()) << strError->c_str();
    EXPECT_STREQ(Desc.name.c_str(), "Good Pack");
    EXPECT_STREQ(Desc.version.c_str(), "4.1.0_BETA-2r38065");
    EXPECT_STREQ(Desc.qrdeModule.c_str(), "GoodQrde");
    EXPECT_TRUE(Desc.showLicense);
    RTManifestRelease(hManifest);
    RTVfsFileRelease(hXmlFile);

    // The name is compared without regard to case; no name, no comparison; another name fails.
    EXPECT_EQ(validateExtPackTarball(Pack.handle(), "GOOD pack", szError, sizeof(szError), nullptr, nullptr), VINF_SUCCESS);
    EXPECT_EQ(validateExtPackTarball(Pack.handle(), nullptr, szError, sizeof(szError), nullptr, nullptr), VINF_SUCCESS);
    EXPECT_EQ(validateExtPackTarball(Pack.handle(), "Other Pack", szError, sizeof(szError), &hManifest, &hXmlFile),
              VERR_NOT_EQUAL);
    EXPECT_STREQ(szError, "The name of the downloaded file and the name stored inside the extension pack does not "
                          "match (xml='Good Pack' file='Other Pack')");
    EXPECT_EQ(hManifest, NIL_RTMANIFEST);
    EXPECT_EQ(hXmlFile, NIL_RTVFSFILE);

    // The text is cut to the buffer.
    char szShort[16];
    EXPECT_EQ(validateExtPackTarball(Pack.handle(), "Other Pack", szShort, sizeof(szShort), nullptr, nullptr),
              VERR_NOT_EQUAL);
    EXPECT_STREQ(szShort, "The name of the");
}

TEST(ExtPackTarball, HostilePacks)
{
    std::string const strLong = "lib/" + std::string(125, 'n');
    const struct
    {
        const char *pszFile;
        int rc;
        std::string strText;
    } aCases[] = {
        {"abs", VERR_PATH_IS_NOT_RELATIVE, "'/abs': starts with root spec"},
        {"backslash", VERR_INVALID_NAME, "Bad member name 'a\\b' (pos 1): Only backward slashes are not allowed"},
        {"colon", VERR_INVALID_NAME, "Bad member name 'lib:x' (pos 3): The characters ', \", :, ;, *, ?, |, [, ], <, >, "
                                     "(, ), { and } are not allowed"},
        {"non-ascii", VERR_INVALID_NAME, "Bad member name 'a\xc3" "b' (pos 1): Only 7-bit ASCII allowed"},
        {"control", VERR_INVALID_NAME, "Bad member name 'a\x01" "b' (pos 1): No control characters are not allowed"},
        {"dot-dot", VERR_INVALID_NAME, "Bad member name 'lib/../x' (pos 4): Double dot sequence are not allowed"},
        {"name-129", VINF_SUCCESS, ""},
        {"name-130", VERR_INVALID_NAME, "Bad member name '" + strLong + "n' (pos 129): Too long"},
        {"name-130-gnu", VERR_INVALID_NAME, "Bad member name '" + strLong + "n' (pos 129): Too long"},
        {"symlink", VERR_UNEXPECTED_FS_OBJ_TYPE, "'lib/link' is not a file or directory (enmType=7)"},
        {"hardlink", VERR_UNEXPECTED_FS_OBJ_TYPE, "'lib/hard' is not a file or directory (enmType=8)"},
        {"fifo", VERR_UNEXPECTED_FS_OBJ_TYPE, "'lib/fifo' is not a file or directory (enmType=9)"},
        {"dup-xml", VERR_DUPLICATE, "There can only be one 'ExtPack.xml'"},
        {"dup-member", VERR_ALREADY_EXISTS, "RTManifestEntryAddIoStream failed on 'lib/x': VERR_ALREADY_EXISTS"},
        {"dup-dot-slash", VERR_ALREADY_EXISTS, "RTManifestEntryAddIoStream failed on 'x': VERR_ALREADY_EXISTS"},
        {"license-1048575", VINF_SUCCESS, ""},
        {"license-1048576", VERR_OUT_OF_RANGE, "Standard member 'ExtPack-license.txt' is too large: 1 048 576 bytes (max 1 MB)"},
        {"license-bad-utf8", VERR_INVALID_UTF8_ENCODING, ""},
        {"license-zero-byte", VERR_INVALID_UTF8_ENCODING, ""},
        // The header alone is there: the size is refused before any data is read.
        {"big-member", VERR_OUT_OF_RANGE, "'big.bin': too large (9 663 676 416 bytes)"},
        {"no-manifest-no-signature", VERR_MISSING, "Mandator file 'ExtPack.signature' is missing"},
        {"no-descriptor", VERR_MISSING, "Mandator file 'ExtPack.xml' is missing"},
        {"digest-differs", VERR_NOT_EQUAL, "Manifest mismatch: 'linux.amd64/GoodMain.so': SHA256 differs"},
        {"not-in-manifest", VERR_NOT_EQUAL, "Manifest mismatch: 'extra.txt' is only in the first manifest"},
        {"only-in-manifest", VERR_NOT_EQUAL, "Manifest mismatch: 'ghost' is only in the second manifest"},
        {"size-only", VINF_SUCCESS, ""},
        {"manifest-other-form", VINF_SUCCESS, ""},
        {"manifest-malformed", VERR_MANIFEST_WRONG_FILE_FORMAT, "Error parsing 'ExtPack.manifest': VERR_MANIFEST_WRONG_FILE_FORMAT"},
        {"descriptor-bad-name", VERR_PARSE_ERROR, "Invalid name: Bad_Pack"},
        {"dot-slash-names", VINF_SUCCESS, ""},
        {"plain-tar", VERR_ZIP_BAD_HEADER, "RTZipGzipDecompressIoStream failed: VERR_ZIP_BAD_HEADER"},
    };
    for (const auto &c : aCases)
    {
        PackFile Pack(std::string(c.pszFile) + ".quil-extpack");
        char szError[512] = "junk";
        RTMANIFEST hManifest = NIL_RTMANIFEST;
        EXPECT_EQ(validateExtPackTarball(Pack.handle(), "Good Pack", szError, sizeof(szError), &hManifest, nullptr), c.rc)
            << c.pszFile;
        EXPECT_EQ(std::string(szError), c.strText) << c.pszFile;
        EXPECT_EQ(hManifest != NIL_RTMANIFEST, RT_SUCCESS(c.rc)) << c.pszFile;
        RTManifestRelease(hManifest);
    }
}

TEST(ExtPackTarball, CutPacksGiveAStreamStatus)
{
    std::string const abPack = readFile(g_strPacks + "/" + g_szGoodPack);
    ASSERT_GT(abPack.size(), 100u);
    for (size_t cb = 0; cb < abPack.size(); cb++)
    {
        PackFile Pack(PackFile::fromBytes(abPack.substr(0, cb)));
        char szError[256];
        int rc = validateExtPackTarball(Pack.handle(), "Good Pack", szError, sizeof(szError), nullptr, nullptr);
        // Cut in the gzip header, or anywhere after it.
        EXPECT_EQ(rc, cb < 10 ? VERR_ZIP_BAD_HEADER : VERR_ZIP_CORRUPTED) << cb;
        EXPECT_NE(szError[0], '\0') << cb;
    }
}

TEST(ExtPackTarball, MemberNameRules)
{
    std::string const str129 = std::string(129, 'a');
    static const char s_szSpecials[] = "'\":;*?|[]<>(){}";
    struct Case
    {
        std::string strName;
        int rc;
        size_t offFault;
    };
    std::vector<Case> aCases = {
        {"ExtPack.xml", VINF_SUCCESS, 0},
        {"./lib/a.b.c", VINF_SUCCESS, 0},
        {"lib/", VINF_SUCCESS, 0},
        {str129, VINF_SUCCESS, 0},
        {str129 + "b", VERR_INVALID_NAME, 129},
        {"..", VERR_INVALID_NAME, 0},
        {"a..", VERR_INVALID_NAME, 1},
        {"a/../b", VERR_INVALID_NAME, 2},
        {"x\x7f", VERR_INVALID_NAME, 1},
        {"x\n", VERR_INVALID_NAME, 1},
        {"/etc/passwd", VERR_PATH_IS_NOT_RELATIVE, 0},
        // Roots elsewhere: refused by the character rules here.
        {"C:x", VERR_INVALID_NAME, 1},
        {"\\x", VERR_INVALID_NAME, 0},
    };
    for (const char *pch = s_szSpecials; *pch; pch++)
        aCases.push_back({std::string("lib/") + *pch, VERR_INVALID_NAME, 4});
    for (const auto &c : aCases)
    {
        char szError[512] = "junk";
        EXPECT_EQ(validateExtPackMemberName(c.strName.c_str(), szError, sizeof(szError)), c.rc) << c.strName;
        std::string strPrefix;
        if (c.rc == VERR_INVALID_NAME)
            strPrefix = "Bad member name '" + c.strName + "' (pos " + std::to_string(c.offFault) + "): ";
        else if (c.rc == VERR_PATH_IS_NOT_RELATIVE)
            strPrefix = "'" + c.strName + "': starts with root spec";
        EXPECT_EQ(std::string(szError).substr(0, strPrefix.size()), strPrefix) << c.strName;
        EXPECT_EQ(szError[0] == '\0', c.rc == VINF_SUCCESS) << c.strName;
    }
}

TEST(ExtPackTarball, MemberKindsAgainstTheirModes)
{
    // The members of a pack whose names begin with "./", walked by hand.
    PackFile Pack("dot-slash-names.quil-extpack");
    char szError[256];
    RTVFSFSSTREAM hFss = NIL_RTVFSFSSTREAM;
    ASSERT_EQ(openExtPackTarFsStream(Pack.handle(), szError, sizeof(szError), &hFss), VINF_SUCCESS);
    RTVFSOBJ hDir = NIL_RTVFSOBJ, hFile = NIL_RTVFSOBJ;
    for (;;)
    {
        char *pszName = nullptr;
        RTVFSOBJTYPE enmType;
        RTVFSOBJ hObj = NIL_RTVFSOBJ;
        if (RT_FAILURE(RTVfsFsStrmNext(hFss, &pszName, &enmType, &hObj)))
            break;
        EXPECT_EQ(validateExtPackMember(pszName, enmType, hObj, szError, sizeof(szError)), VINF_SUCCESS) << pszName;
        if (!strcmp(pszName, "./lib/"))
            hDir = hObj;
        else if (!strcmp(pszName, "./lib/x"))
        {
            // A standard member check of a file that is no standard member: read into memory.
            EXPECT_EQ(validateExtPackStandardMember(pszName, enmType, &hObj, nullptr, szError, sizeof(szError)), VINF_SUCCESS);
            EXPECT_EQ(RTVfsObjGetType(hObj), RTVFSOBJTYPE_FILE);
            hFile = hObj;
        }
        else
            RTVfsObjRelease(hObj);
        RTStrFree(pszName);
    }
    RTVfsFsStrmRelease(hFss);
    ASSERT_NE(hDir, NIL_RTVFSOBJ);
    ASSERT_NE(hFile, NIL_RTVFSOBJ);

    // A kind that its mode contradicts.
    EXPECT_EQ(validateExtPackMember("d", RTVFSOBJTYPE_DIR, hFile, szError, sizeof(szError)), VERR_NOT_A_DIRECTORY);
    EXPECT_STREQ(szError, "The alleged directory 'd' has a mode mask saying differently (000081a4)");
    EXPECT_EQ(validateExtPackMember("f", RTVFSOBJTYPE_IO_STREAM, hDir, szError, sizeof(szError)), VERR_NOT_A_FILE);
    EXPECT_STREQ(szError, "The alleged file 'f' has a mode mask stating otherwise (000041ed)");
    EXPECT_EQ(validateExtPackStandardMember("s", RTVFSOBJTYPE_DIR, &hDir, nullptr, szError, sizeof(szError)), VERR_NOT_A_FILE);
    EXPECT_STREQ(szError, "Standard member 's' is not a file");
    EXPECT_EQ(validateExtPackStandardMember("s", RTVFSOBJTYPE_FILE, &hDir, nullptr, szError, sizeof(szError)), VERR_NOT_A_FILE);
    EXPECT_STREQ(szError, "Standard member 's' is not a file");
    RTVFSFILE hSlot = RTVfsObjToFile(hFile);
    EXPECT_EQ(validateExtPackStandardMember("s", RTVFSOBJTYPE_FILE, &hFile, &hSlot, szError, sizeof(szError)), VERR_DUPLICATE);
    EXPECT_STREQ(szError, "There can only be one 's'");
    RTVfsFileRelease(hSlot);
    RTVfsObjRelease(hDir);
    RTVfsObjRelease(hFile);
}

} // namespace
