// Manifests of (file, digest) pairs: the exact text written, its acceptance by sha1sum, and
// the statuses of checking a text against pairs.
#include <rt/err.h>
#include <rt/manifest.h>
#include <rt/mem.h>
#include <rt/sha1.h>

#include "temp-dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace manifestfilestest {

// Writes manifests from pairs of file name and digest, lets the sha1sum tool read one, and checks
// given texts against given pairs. The writing tests go through one helper that copies the
// library's buffer into a string, frees the buffer and hands back the status separately. Two fixed
// pairs and the exact text they must produce serve both directions: the writing test compares its
// output with that text, and the checking test cuts and edits the same text by fixed offsets.
// Changing a name or digest in the pairs therefore means changing the text, its expected size and
// those offsets too.
const RTMANIFESTTEST g_aTwoFiles[] = {
    {"test1.txt", "794a8cc644b318ae6461aeea62915e399e441e8"},    // 39 digits: written as given
    {"test2.txt", "f17393902ee94c1e8bbd4bf417cdc70051feca00"},
};
// The first line is 58 bytes: 16 for "SHA1 (test1.txt)", 2 for "= ", 39 digits and the line feed.
// The second has 40 digits and so 59 bytes, 117 together. The offsets 16, 57, 58 and 99 used
// further down rest on this layout.
const char g_szTwoFiles[] = "SHA1 (test1.txt)= 794a8cc644b318ae6461aeea62915e399e441e8\n"
                            "SHA1 (test2.txt)= f17393902ee94c1e8bbd4bf417cdc70051feca00\n";

// Returns the text and puts the status in *prc, which is set on success and failure alike, so a
// caller can tell an empty manifest from a refused one.
std::string writeManifest(const std::vector<RTMANIFESTTEST> &aFiles, int *prc)
{
    void *pvBuf = nullptr;
    size_t cbBuf = 0;
    *prc = RTManifestWriteFilesBuf(&pvBuf, &cbBuf, aFiles.data(), aFiles.size());
    // Built from pointer and length, so no terminator is expected in the buffer. When the call
    // leaves pvBuf null, "" with the initial length 0 stands in, as a string must not be built
    // from null.
    std::string str(static_cast<const char *>(pvBuf ? pvBuf : ""), cbBuf);
    // The buffer belongs to the caller of the write function; it is freed after the copy above,
    // which no longer refers to it.
    RTMemFree(pvBuf);
    return str;
}

TEST(RTManifestFiles, WritesOneLinePerPairInOrder)
{
    int rc;
    std::string const str = writeManifest({g_aTwoFiles[0], g_aTwoFiles[1]}, &rc);
    ASSERT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(str.size(), 117u);
    EXPECT_EQ(str, g_szTwoFiles);

    // Only the file-name part of a path is written; a name or digest with a line break, or a
    // path without a file name, would break the manifest.
    EXPECT_EQ(writeManifest({{"/exports/vm/a.ovf", "ab"}}, &rc), "SHA1 (a.ovf)= ab\n");
    // Written as given, the second pair would come out as two lines, the latter a well-formed
    // entry for a file x.
    for (RTMANIFESTTEST Bad : {RTMANIFESTTEST{"a\nb.ovf", "ab"}, RTMANIFESTTEST{"a.ovf", "ab\nSHA1 (x)= 00"},
                               RTMANIFESTTEST{"dir/", "ab"}})
    {
        EXPECT_EQ(writeManifest({Bad}, &rc), "") << Bad.pszTestFile;
        EXPECT_EQ(rc, VERR_INVALID_PARAMETER) << Bad.pszTestFile;
    }
    // No pairs is a valid request: the text is empty as for the refused pairs above, but the
    // status is success.
    EXPECT_EQ(writeManifest({}, &rc), "");
    EXPECT_EQ(rc, VINF_SUCCESS);
}

TEST(RTManifestFiles, Sha1sumChecksTheWrittenManifest)
{
    TempDir Tmp;
    std::vector<std::string> astrDigests;
    for (const char *pszName : {"a.ovf", "a-disk1.vmdk"})
    {
        std::string const strData = std::string("content of ") + pszName;
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before sha1sum opens it.
        std::ofstream(Tmp / pszName) << strData;
        RTSHA1CONTEXT Ctx;
        ASSERT_EQ(RTSha1Init(&Ctx), VINF_SUCCESS);
        RTSha1Update(&Ctx, strData.data(), strData.size());
        uint8_t abDigest[RTSHA1_HASH_SIZE];
        RTSha1Final(&Ctx, abDigest);
        char szDigest[RTSHA1_DIGEST_LEN + 1];
        RTSha1ToString(abDigest, szDigest, sizeof(szDigest));
        astrDigests.push_back(szDigest);
    }
    std::string const strOvf = Tmp / "a.ovf";
    std::string const strDisk = Tmp / "a-disk1.vmdk";
    int rc;
    std::string const strManifest =
        writeManifest({{strOvf.c_str(), astrDigests[0].c_str()}, {strDisk.c_str(), astrDigests[1].c_str()}}, &rc);
    ASSERT_EQ(rc, VINF_SUCCESS);
    std::ofstream(Tmp / "a.mf") << strManifest;
    // The manifest holds bare file names, so sha1sum has to run inside the folder. With --strict a
    // line it cannot parse also gives a non-zero exit, and && makes a failed cd count as a
    // failure.
    std::string const strCmd = "cd '" + Tmp.path() + "' && sha1sum -c --strict --quiet a.mf";
    EXPECT_EQ(std::system(strCmd.c_str()), 0) << strManifest;
}

TEST(RTManifestFiles, VerifyStatuses)
{
    std::string const strGood = g_szTwoFiles;
    std::string strWrongDigest = strGood;
    // The second digest starts at 58 + 18 = 76, so this is its digit 23, a '4' that becomes '0'.
    // The text stays well formed and just the digest differs.
    strWrongDigest[99] = '0';      // inside the second digest
    std::string strUpper = strGood;
    // The match is at 74, behind the second name, so "test2.txt" keeps its case and only the
    // second digest is raised; the first stays in lower case.
    for (size_t off = strUpper.find("= f1"); off < strUpper.size(); off++)
        strUpper[off] = static_cast<char>(std::toupper(static_cast<unsigned char>(strUpper[off])));

    RTMANIFESTTEST const Third = {"test3.txt", "00"};
    RTMANIFESTTEST const InFolder = {"/appliances/test1.txt", g_aTwoFiles[0].pszTestDigest};
    std::vector<RTMANIFESTTEST> const aTwo = {g_aTwoFiles[0], g_aTwoFiles[1]};
    // The cases splice strGood at line borders: substr(0, 57) is the first line without its line
    // feed, substr(58) the second line, and substr(16) what follows the first closing parenthesis.
    const struct
    {
        const char *pszWhat;
        std::string strText;
        std::vector<RTMANIFESTTEST> aPairs;
        int rc;
        // Index of the pair whose digest differs, 1 for the second pair; ~size_t(0) where no
        // single pair is to blame.
        size_t iFailed;
    } aCases[] = {
        {"match", strGood, aTwo, VINF_SUCCESS, ~size_t(0)},
        {"digests in upper case, CR LF, a blank line", "\r\n" + strUpper.substr(0, 57) + "\r\n" + strUpper.substr(58), aTwo,
         VINF_SUCCESS, ~size_t(0)},
        {"a pair with a folder", strGood, {InFolder, g_aTwoFiles[1]}, VINF_SUCCESS, ~size_t(0)},
        {"wrong digest", strWrongDigest, aTwo, VERR_MANIFEST_DIGEST_MISMATCH, 1},
        {"a pair without a line", strGood, {g_aTwoFiles[0], g_aTwoFiles[1], Third}, VERR_MANIFEST_FILE_MISMATCH, ~size_t(0)},
        {"a line without a pair", strGood, {g_aTwoFiles[1]}, VERR_MANIFEST_FILE_MISMATCH, ~size_t(0)},
        {"a line twice", strGood + strGood.substr(0, 58), aTwo, VERR_MANIFEST_FILE_MISMATCH, ~size_t(0)},
        {"another name", "SHA1 (tezt1.txt)" + strGood.substr(16), aTwo, VERR_MANIFEST_FILE_MISMATCH, ~size_t(0)},
        {"another digest word", "MD5 (test1.txt)= 794a8cc644b318ae6461aeea62915e39\n" + strGood.substr(58), aTwo,
         VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE, ~size_t(0)},
        {"a malformed line", strGood + "SHA1 test3.txt= 00\n", aTwo, VERR_MANIFEST_WRONG_FILE_FORMAT, ~size_t(0)},
        {"a digest that is not hexadecimal", strGood.substr(0, 58) + "SHA1 (test2.txt)= f17z\n", aTwo,
         VERR_MANIFEST_WRONG_FILE_FORMAT, ~size_t(0)},
    };
    for (const auto &c : aCases)
    {
        // Reset for each case, so that the index from the digest mismatch cannot carry over into
        // the next one.
        size_t iFailed = ~size_t(0);
        EXPECT_EQ(RTManifestVerifyFilesBuf(c.strText.data(), c.strText.size(), c.aPairs.data(), c.aPairs.size(), &iFailed),
                  c.rc)
            << c.pszWhat;
        EXPECT_EQ(iFailed, c.iFailed) << c.pszWhat;
    }
}

} // namespace manifestfilestest
