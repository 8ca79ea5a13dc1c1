// The tar member stream: names, kinds and sizes as the archive holds them, members that stop
// reading once the stream moves on, and failures that end the stream instead of skipping.
#include "vfs-fixtures.h"

#include <rt/string.h>
#include <rt/vfs.h>

#include <gtest/gtest.h>

#include <vector>

using vfstest::Bytes;
using vfstest::TarBuilder;
using vfstest::readAll;
using vfstest::streamOf;

namespace {

constexpr uint64_t kcb9GiB = UINT64_C(9) * 1024 * 1024 * 1024;

/** The member stream over the bytes, or null with the test failed. */
RTVFSFSSTREAM openTar(const Bytes &ab)
{
    RTVFSIOSTREAM hIn = streamOf(ab);
    RTVFSFSSTREAM hFss = NIL_RTVFSFSSTREAM;
    EXPECT_EQ(RTZipTarFsStreamFromIoStream(hIn, 0, &hFss), VINF_SUCCESS);
    RTVfsIoStrmRelease(hIn);
    return hFss;
}

struct Member
{
    std::string strName;
    RTVFSOBJTYPE enmType;
    RTFSOBJINFO Info;
    Bytes abData;
};

/** Every member with its data, and the status that ended the stream (or a member's data). */
std::vector<Member> readMembers(RTVFSFSSTREAM hFss, int *prc)
{
    std::vector<Member> aMembers;
    for (;;)
    {
        char *pszName = nullptr;
        RTVFSOBJTYPE enmType;
        RTVFSOBJ hObj = NIL_RTVFSOBJ;
        *prc = RTVfsFsStrmNext(hFss, &pszName, &enmType, &hObj);
        if (RT_FAILURE(*prc))
            return aMembers;
        Member m{pszName, enmType, {}, {}};
        RTStrFree(pszName);
        EXPECT_EQ(RTVfsObjGetType(hObj), enmType);
        EXPECT_EQ(RTVfsObjQueryInfo(hObj, &m.Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
        int rcData = VINF_EOF;
        if (RTVFSIOSTREAM hIos = RTVfsObjToIoStream(hObj))
        {
            m.abData = readAll(hIos, &rcData);
            RTVfsIoStrmRelease(hIos);
        }
        RTVfsObjRelease(hObj);
        aMembers.push_back(std::move(m));
        if (rcData != VINF_EOF)
        {
            *prc = rcData;
            return aMembers;
        }
    }
}

TEST(RTZipTar, NamesKindsAndSizes)
{
    std::string const strPaxName = "pax/" + std::string(300, 'p');
    std::string const strGnuName = "gnu/" + std::string(200, 'g');
    Bytes const ab = TarBuilder()
        .file("a.txt", "hello")
        .header("dir/", '5', 0, "", false, 0755)
        .header("sym", '2', 0, "a.txt")
        .header("hard", '1', 0, "a.txt")
        .header("fifo", '6', 0)
        .header("chr", '3', 0)
        .header("raw\xc3\x01\\:name", '0', 0)
        .pax("path", strPaxName).file("short-pax-name", "long")
        .gnuLongName(strGnuName).file("short-gnu-name", "longer")
        .end();
    RTVFSFSSTREAM hFss = openTar(ab);
    int rc;
    std::vector<Member> const aMembers = readMembers(hFss, &rc);
    RTVfsFsStrmRelease(hFss);
    EXPECT_EQ(rc, VERR_EOF);

    static const struct
    {
        const char *pszName;
        RTVFSOBJTYPE enmType;
        RTFMODE fMode;
        int64_t cb;
    } s_aExpected[] = {
        {"a.txt", RTVFSOBJTYPE_IO_STREAM, RTFS_TYPE_FILE | 0644, 5},
        {"dir/", RTVFSOBJTYPE_DIR, RTFS_TYPE_DIRECTORY | 0755, 0},
        {"sym", RTVFSOBJTYPE_SYMLINK, RTFS_TYPE_SYMLINK | 0644, 0},
        {"hard", RTVFSOBJTYPE_HARDLINK, RTFS_TYPE_FILE | 0644, 0},
        {"fifo", RTVFSOBJTYPE_SPECIAL, RTFS_TYPE_FIFO | 0644, 0},
        {"chr", RTVFSOBJTYPE_SPECIAL, RTFS_TYPE_DEV_CHAR | 0644, 0},
        {"raw\xc3\x01\\:name", RTVFSOBJTYPE_IO_STREAM, RTFS_TYPE_FILE | 0644, 0},
        {strPaxName.c_str(), RTVFSOBJTYPE_IO_STREAM, RTFS_TYPE_FILE | 0644, 4},
        {strGnuName.c_str(), RTVFSOBJTYPE_IO_STREAM, RTFS_TYPE_FILE | 0644, 6},
    };
    ASSERT_EQ(aMembers.size(), std::size(s_aExpected));
    for (size_t i = 0; i < aMembers.size(); i++)
    {
        EXPECT_EQ(aMembers[i].strName, s_aExpected[i].pszName) << i;
        EXPECT_EQ(aMembers[i].enmType, s_aExpected[i].enmType) << i;
        EXPECT_EQ(aMembers[i].Info.Attr.fMode, s_aExpected[i].fMode) << i;
        EXPECT_EQ(aMembers[i].Info.cbObject, s_aExpected[i].cb) << i;
        EXPECT_EQ(aMembers[i].Info.Attr.u.Unix.uid, 1000u) << i;
        EXPECT_EQ(aMembers[i].Info.modificationTime.i64NanoSinceEpoch, INT64_C(1700000000) * 1000000000) << i;
    }
    EXPECT_EQ(aMembers[0].abData, "hello");
    EXPECT_EQ(aMembers[7].abData, "long");

    // Sizes of 8 GiB and more: from a pax record and from a base-256 field, each read from the
    // header alone (no data follows).
    for (Bytes const &abBig : {TarBuilder().pax("size", std::to_string(kcb9GiB)).header("big", '0', 0).bytes(),
                               TarBuilder().header("big", '0', kcb9GiB, "", true).bytes()})
    {
        hFss = openTar(abBig);
        RTVFSOBJ hObj = NIL_RTVFSOBJ;
        ASSERT_EQ(RTVfsFsStrmNext(hFss, nullptr, nullptr, &hObj), VINF_SUCCESS);
        RTFSOBJINFO Info;
        ASSERT_EQ(RTVfsObjQueryInfo(hObj, &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
        EXPECT_EQ(Info.cbObject, static_cast<int64_t>(kcb9GiB));
        RTVfsObjRelease(hObj);
        RTVfsFsStrmRelease(hFss);
    }
}

TEST(RTZipTar, MemberStopsReadingWhenTheStreamMovesOn)
{
    RTVFSFSSTREAM hFss = openTar(TarBuilder().file("one", "first").file("two", "second").end());
    RTVFSOBJ hObj1 = NIL_RTVFSOBJ;
    ASSERT_EQ(RTVfsFsStrmNext(hFss, nullptr, nullptr, &hObj1), VINF_SUCCESS);
    RTVFSIOSTREAM hIos1 = RTVfsObjToIoStream(hObj1);
    char ab[3];
    ASSERT_EQ(RTVfsIoStrmRead(hIos1, ab, 3, nullptr), VINF_SUCCESS);
    EXPECT_EQ(std::string(ab, 3), "fir");

    // Memorised while current, the rest of a member stays readable.
    RTVFSFILE hMem = NIL_RTVFSFILE;
    ASSERT_EQ(RTVfsMemorizeIoStreamAsFile(hIos1, RTFILE_O_READ, &hMem), VINF_SUCCESS);
    uint64_t cbMem = 0;
    RTVfsFileQuerySize(hMem, &cbMem);
    EXPECT_EQ(cbMem, 2u);
    RTFSOBJINFO InfoMem;
    ASSERT_EQ(RTVfsFileQueryInfo(hMem, &InfoMem, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
    EXPECT_EQ(InfoMem.Attr.u.Unix.uid, 1000u);       // the member's information, the memorised size
    EXPECT_EQ(InfoMem.cbObject, 2);

    char *pszName = nullptr;
    RTVFSOBJ hObj2 = NIL_RTVFSOBJ;
    ASSERT_EQ(RTVfsFsStrmNext(hFss, &pszName, nullptr, &hObj2), VINF_SUCCESS);
    EXPECT_STREQ(pszName, "two");
    RTStrFree(pszName);
    EXPECT_EQ(RTVfsIoStrmRead(hIos1, ab, 1, nullptr), VERR_INVALID_STATE);
    RTFSOBJINFO Info;
    EXPECT_EQ(RTVfsObjQueryInfo(hObj1, &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    EXPECT_EQ(Info.cbObject, 5);

    // The member stream is released first; its members keep what they need.
    EXPECT_EQ(RTVfsFsStrmRelease(hFss), 2u);
    RTVFSIOSTREAM hIos2 = RTVfsObjToIoStream(hObj2);
    int rc;
    EXPECT_EQ(readAll(hIos2, &rc), "second");
    EXPECT_EQ(rc, VINF_EOF);
    RTVfsIoStrmRelease(hIos2);
    RTVfsObjRelease(hObj2);
    RTVfsIoStrmRelease(hIos1);
    RTVfsObjRelease(hObj1);
    ASSERT_EQ(RTVfsFileSeek(hMem, 0, RTFILE_SEEK_BEGIN, nullptr), VINF_SUCCESS);
    RTVFSIOSTREAM hMemIos = RTVfsFileToIoStream(hMem);
    EXPECT_EQ(readAll(hMemIos, &rc), "st");
    RTVfsIoStrmRelease(hMemIos);
    EXPECT_EQ(RTVfsFileRelease(hMem), 0u);
}

TEST(RTZipTar, FailuresEndTheStream)
{
    Bytes const abGood = TarBuilder().file("a", "x").file("b", "y").end();
    Bytes abBadSum = abGood;
    abBadSum[512 + 512] ^= 1;      // the name of the second member: its checksum no longer fits
    Bytes abGzOfGood = vfstest::gzip(abGood);

    const struct
    {
        const char *pszWhat;
        Bytes ab;
        size_t cMembers;
        int rc;
    } aCases[] = {
        {"a good archive", abGood, 2, VERR_EOF},
        {"no end blocks", TarBuilder().file("a", "x").bytes(), 1, VERR_EOF},
        {"cut inside the data", abGood.substr(0, 512 + 100), 1, VERR_TAR_UNEXPECTED_EOS},
        {"cut inside a header", abGood.substr(0, 1024 + 100), 1, VERR_TAR_UNEXPECTED_EOS},
        {"a damaged header", abBadSum, 1, VERR_PARSE_ERROR},
        {"not an archive", Bytes(2048, 'z'), 0, VERR_PARSE_ERROR},
        // No decompression of its own: a compressed archive is not a tar archive.
        {"a gzip stream", abGzOfGood, 0, VERR_PARSE_ERROR},
        {"an empty name", TarBuilder().header("", '0', 0).end(), 0, VERR_TAR_EMPTY_NAME},
    };
    for (const auto &c : aCases)
    {
        RTVFSFSSTREAM hFss = openTar(c.ab);
        int rc;
        EXPECT_EQ(readMembers(hFss, &rc).size(), c.cMembers) << c.pszWhat;
        EXPECT_EQ(rc, c.rc) << c.pszWhat;
        EXPECT_EQ(RTVfsFsStrmNext(hFss, nullptr, nullptr, nullptr), c.rc) << c.pszWhat << ": the status stays";
        RTVfsFsStrmRelease(hFss);
    }
}

TEST(RTZipTar, DamageAfterTheLastMemberOfTheStreamBeneathIsReported)
{
    // zlib checks the CRC-32 only at the end of the gzip stream; padding behind the archive's
    // end puts that far beyond what the tar reader needs for its members.
    Bytes abGz = vfstest::gzip(TarBuilder().file("a", "x").end() + Bytes(4 * 1024 * 1024, '\0'));
    abGz[abGz.size() - 8] ^= 1;
    RTVFSIOSTREAM hIn = streamOf(abGz);
    RTVFSIOSTREAM hGz = NIL_RTVFSIOSTREAM;
    ASSERT_EQ(RTZipGzipDecompressIoStream(hIn, 0, &hGz), VINF_SUCCESS);
    RTVFSFSSTREAM hFss = NIL_RTVFSFSSTREAM;
    ASSERT_EQ(RTZipTarFsStreamFromIoStream(hGz, 0, &hFss), VINF_SUCCESS);
    RTVfsIoStrmRelease(hGz);
    RTVfsIoStrmRelease(hIn);
    int rc;
    EXPECT_EQ(readMembers(hFss, &rc).size(), 1u);
    EXPECT_EQ(rc, VERR_ZIP_CORRUPTED);
    RTVfsFsStrmRelease(hFss);
}

} // namespace
