// Tar archives as files of members: an archive written member by member and checked by the
// system's tar programs, read back forward only, and hostile archives refused whole.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/string.h>
#include <rt/tar.h>

#include "temp-dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tartest {

constexpr uint32_t kfTarRead = 0x781;     // read, open an existing file, deny nothing
constexpr uint32_t kfTarWrite = 0x232;    // write, create a new file, deny reading and writing

/** What the command printed on its standard output; the test fails when it exits with failure. */
std::string runCommand(const std::string &strCmd)
{
    std::string strOut;
    FILE *pPipe = popen(strCmd.c_str(), "r");
    if (!pPipe)
        return strOut;
    char ach[4096];
    size_t cb;
    while ((cb = fread(ach, 1, sizeof(ach), pPipe)) > 0)
        strOut.append(ach, cb);
    EXPECT_EQ(pclose(pPipe), 0) << strCmd;
    return strOut;
}

std::string fileBytes(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    std::ostringstream Out;
    Out << In.rdbuf();
    return Out.str();
}

/** The member names a listing of "tar -tvf" or "bsdtar -tvf" shows, in order (the last field). */
std::vector<std::string> listedNames(const std::string &strListing)
{
    std::vector<std::string> aNames;
    std::istringstream In(strListing);
    std::string strLine;
    while (std::getline(In, strLine))
        aNames.push_back(strLine.substr(strLine.rfind(' ') + 1));
    return aNames;
}

void writeMember(RTTAR hTar, const char *pszName, const std::vector<std::pair<uint64_t, std::string>> &aWrites)
{
    RTTARFILE hFile = NIL_RTTARFILE;
    ASSERT_EQ(RTTarFileOpen(hTar, &hFile, pszName, kfTarWrite), VINF_SUCCESS) << pszName;
    for (const auto &[off, str] : aWrites)
    {
        size_t cbWritten = 0;
        ASSERT_EQ(RTTarFileWriteAt(hFile, off, str.data(), str.size(), &cbWritten), VINF_SUCCESS) << pszName;
        EXPECT_EQ(cbWritten, str.size());
    }
    ASSERT_EQ(RTTarFileClose(hFile), VINF_SUCCESS) << pszName;
}

class TarTest : public ::testing::Test
{
protected:
    TempDir m_Tmp;
    std::string const m_strOva = m_Tmp / "a.ova";
    std::string const m_strLongName = std::string(120, 'n') + ".vmdk";
    std::string const m_strOvf = "<Envelope/>\n";
    std::string const m_strDisk = std::string("grain") + std::string(995, '\0') + std::string(70000, 'd');
    std::string const m_strMf = "SHA1 (a.ovf)= 00\n";

    /** a.ovf, a-disk1.vmdk written in two pieces with a gap, a member with a long name, a.mf. */
    void writeArchive()
    {
        RTTAR hTar = NIL_RTTAR;
        ASSERT_EQ(RTTarOpen(&hTar, m_strOva.c_str(), kfTarWrite, false), VINF_SUCCESS);
        writeMember(hTar, "a.ovf", {{0, m_strOvf}});
        writeMember(hTar, "a-disk1.vmdk", {{0, "grain"}, {1000, std::string(70000, 'd')}});
        writeMember(hTar, m_strLongName.c_str(), {{0, "long"}});
        writeMember(hTar, "a.mf", {{0, m_strMf}});
        ASSERT_EQ(RTTarClose(hTar), VINF_SUCCESS);
    }
};

TEST_F(TarTest, WrittenArchiveIsReadBySystemTarPrograms)
{
    writeArchive();
    std::vector<std::string> const aExpected = {"a.ovf", "a-disk1.vmdk", m_strLongName, "a.mf"};
    for (const char *pszTar : {"tar", "bsdtar"})
    {
        std::string const strListing = runCommand(std::string(pszTar) + " -tvf '" + m_strOva + "'");
        EXPECT_EQ(listedNames(strListing), aExpected) << pszTar;
        std::string const strOut = m_Tmp / pszTar;
        runCommand("mkdir '" + strOut + "' && " + pszTar + " -xf '" + m_strOva + "' -C '" + strOut + "'");
        EXPECT_EQ(fileBytes(strOut + "/a.ovf"), m_strOvf) << pszTar;
        EXPECT_EQ(fileBytes(strOut + "/a-disk1.vmdk"), m_strDisk) << pszTar;
        EXPECT_EQ(fileBytes(strOut + "/" + m_strLongName), "long") << pszTar;
        EXPECT_EQ(fileBytes(strOut + "/a.mf"), m_strMf) << pszTar;
    }
    // Members are private regular files of owner and group 0.
    std::string const strListing = runCommand("tar -tv --numeric-owner -f '" + m_strOva + "'");
    EXPECT_EQ(strListing.rfind("-rw------- 0/0 ", 0), 0u) << strListing;

    // Headers are ustar; only the long name has a pax record.
    std::string const strArchive = fileBytes(m_strOva);
    EXPECT_EQ(strArchive.compare(257, 6, std::string("ustar\0", 6)), 0);
    EXPECT_EQ(strArchive[156], '0');
    size_t cPax = 0;
    for (size_t off = 0; off + 512 <= strArchive.size(); off += 512)
        cPax += strArchive.compare(off + 257, 5, "ustar") == 0 && strArchive[off + 156] == 'x';
    EXPECT_EQ(cPax, 1u);

    // An existing file is never written over.
    RTTAR hTar = NIL_RTTAR;
    EXPECT_EQ(RTTarOpen(&hTar, m_strOva.c_str(), kfTarWrite, false), VERR_ALREADY_EXISTS);
    EXPECT_EQ(hTar, NIL_RTTAR);
    EXPECT_EQ(fileBytes(m_strOva), strArchive);
}

/** Whether the folder's file system keeps holes and finds them (SEEK_HOLE). */
bool keepsHoles(const std::string &strDir)
{
    std::string const strFile = strDir + "/holes";
    int const fd = open(strFile.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool const fHoles = pwrite(fd, "x", 1, 64 << 20) == 1 && lseek(fd, 0, SEEK_HOLE) == 0;
    close(fd);
    unlink(strFile.c_str());
    return fHoles;
}

// A member of 8 GiB or more needs a pax record for its size, which the header written at its
// open had no room for: its data moves up behind the longer header when it closes. Written
// sparse (a head, and a tail 8 GiB on), it moves with its hole, and the archive stays small.
TEST_F(TarTest, AMemberOf8GiBMovesUpBehindItsPaxRecord)
{
    if (!keepsHoles(m_Tmp.path()))
        GTEST_SKIP() << "the file system keeps no holes";
    uint64_t const offTail = UINT64_C(8) << 30;
    RTTAR hTar = NIL_RTTAR;
    ASSERT_EQ(RTTarOpen(&hTar, m_strOva.c_str(), kfTarWrite, false), VINF_SUCCESS);
    writeMember(hTar, "a.ovf", {{0, m_strOvf}});
    writeMember(hTar, "big.vmdk", {{0, "head"}, {offTail, "tail"}});
    writeMember(hTar, "a.mf", {{0, m_strMf}});
    ASSERT_EQ(RTTarClose(hTar), VINF_SUCCESS);
    struct stat St;
    ASSERT_EQ(stat(m_strOva.c_str(), &St), 0);
    EXPECT_LT(uint64_t(St.st_blocks) * 512, uint64_t(64) << 20);

    // The system's tar lists it with its size, and a.mf after it.
    std::string const strListing = runCommand("tar -tvf '" + m_strOva + "'");
    EXPECT_EQ(listedNames(strListing), (std::vector<std::string>{"a.ovf", "big.vmdk", "a.mf"}));
    EXPECT_NE(strListing.find(" " + std::to_string(offTail + 4) + " "), std::string::npos) << strListing;

    // a.ovf's header and block, then the pax header and its records, the ustar header and the head.
    int const fd = open(m_strOva.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string strStart(6 * 512, '\0'), strTail(4, '\0');
    EXPECT_EQ(pread(fd, strStart.data(), strStart.size(), 0), ssize_t(strStart.size()));
    EXPECT_EQ(pread(fd, strTail.data(), strTail.size(), off_t(5 * 512 + offTail)), 4);
    close(fd);
    EXPECT_EQ(strStart[2 * 512 + 156], 'x');
    EXPECT_EQ(strStart.compare(5 * 512, 4, "head"), 0);
    EXPECT_EQ(strTail, "tail");

    // Read back: the member's size and head, and the member after it.
    ASSERT_EQ(RTTarOpen(&hTar, m_strOva.c_str(), kfTarRead, true), VINF_SUCCESS);
    ASSERT_EQ(RTTarSeekNextFile(hTar), VINF_SUCCESS);
    RTTARFILE hBig = NIL_RTTARFILE;
    ASSERT_EQ(RTTarFileOpenCurrentFile(hTar, &hBig, nullptr, kfTarRead), VINF_SUCCESS);
    uint64_t cbSize = 0;
    ASSERT_EQ(RTTarFileGetSize(hBig, &cbSize), VINF_SUCCESS);
    EXPECT_EQ(cbSize, offTail + 4);
    std::string str(4, '\0');
    ASSERT_EQ(RTTarFileReadAt(hBig, 0, str.data(), str.size(), nullptr), VINF_SUCCESS);
    EXPECT_EQ(str, "head");
    EXPECT_EQ(RTTarFileClose(hBig), VINF_SUCCESS);
    ASSERT_EQ(RTTarSeekNextFile(hTar), VINF_SUCCESS);
    RTTARFILE hMf = NIL_RTTARFILE;
    ASSERT_EQ(RTTarFileOpenCurrentFile(hTar, &hMf, nullptr, kfTarRead), VINF_SUCCESS);
    str.assign(m_strMf.size(), '\0');
    ASSERT_EQ(RTTarFileReadAt(hMf, 0, str.data(), str.size(), nullptr), VINF_SUCCESS);
    EXPECT_EQ(str, m_strMf);
    EXPECT_EQ(RTTarFileClose(hMf), VINF_SUCCESS);
    EXPECT_EQ(RTTarClose(hTar), VINF_SUCCESS);
}

TEST_F(TarTest, MembersAreReadForwardOnly)
{
    writeArchive();
    RTTAR hTar = NIL_RTTAR;
    EXPECT_EQ(RTTarOpen(&hTar, m_strOva.c_str(), kfTarRead, false), VERR_NOT_SUPPORTED);
    ASSERT_EQ(RTTarOpen(&hTar, m_strOva.c_str(), kfTarRead, true), VINF_SUCCESS);

    char *pszName = nullptr;
    ASSERT_EQ(RTTarCurrentFile(hTar, &pszName), VINF_SUCCESS);
    EXPECT_STREQ(pszName, "a.ovf");
    RTStrFree(pszName);
    RTTARFILE hOvf = NIL_RTTARFILE;
    EXPECT_EQ(RTTarFileOpenCurrentFile(hTar, &hOvf, nullptr, kfTarWrite), VERR_ACCESS_DENIED);
    ASSERT_EQ(RTTarFileOpenCurrentFile(hTar, &hOvf, nullptr, kfTarRead), VINF_SUCCESS);
    std::string str(64, '\0');
    size_t cbRead = 0;
    ASSERT_EQ(RTTarFileReadAt(hOvf, 0, str.data(), str.size(), &cbRead), VINF_SUCCESS);
    EXPECT_EQ(str.substr(0, cbRead), m_strOvf);
    EXPECT_EQ(RTTarFileReadAt(hOvf, cbRead, str.data(), 1, &cbRead), VINF_SUCCESS);    // the end: no bytes
    EXPECT_EQ(cbRead, 0u);
    EXPECT_EQ(RTTarFileReadAt(hOvf, 0, str.data(), 1, &cbRead), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTarClose(hTar), VERR_INVALID_STATE);        // a member is still open
    ASSERT_EQ(RTTarSeekNextFile(hTar), VINF_SUCCESS);
    EXPECT_EQ(RTTarFileReadAt(hOvf, m_strOvf.size(), str.data(), 1, &cbRead), VERR_INVALID_STATE);
    EXPECT_EQ(RTTarFileClose(hOvf), VINF_SUCCESS);

    // The disk: a read further on skips what lies before it; without a count a short read fails.
    RTTARFILE hDisk = NIL_RTTARFILE;
    ASSERT_EQ(RTTarFileOpenCurrentFile(hTar, &hDisk, &pszName, kfTarRead), VINF_SUCCESS);
    EXPECT_STREQ(pszName, "a-disk1.vmdk");
    RTStrFree(pszName);
    uint64_t cbSize = 0;
    ASSERT_EQ(RTTarFileGetSize(hDisk, &cbSize), VINF_SUCCESS);
    EXPECT_EQ(cbSize, m_strDisk.size());
    EXPECT_EQ(RTTarFileSetSize(hDisk, 1), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTTarFileWriteAt(hDisk, cbSize, "x", 1, nullptr), VERR_ACCESS_DENIED);
    ASSERT_EQ(RTTarFileReadAt(hDisk, 995, str.data(), 10, nullptr), VINF_SUCCESS);
    EXPECT_EQ(str.substr(0, 10), m_strDisk.substr(995, 10));
    EXPECT_EQ(RTTarFileReadAt(hDisk, cbSize - 5, str.data(), 10, nullptr), VERR_EOF);
    EXPECT_EQ(RTTarFileClose(hDisk), VINF_SUCCESS);

    // The members that follow, then the end, which every call reports.
    ASSERT_EQ(RTTarSeekNextFile(hTar), VINF_SUCCESS);
    ASSERT_EQ(RTTarSeekNextFile(hTar), VINF_SUCCESS);
    ASSERT_EQ(RTTarCurrentFile(hTar, &pszName), VINF_SUCCESS);
    EXPECT_STREQ(pszName, "a.mf");
    RTStrFree(pszName);
    EXPECT_EQ(RTTarSeekNextFile(hTar), VERR_TAR_END_OF_FILE);
    EXPECT_EQ(RTTarCurrentFile(hTar, &pszName), VERR_TAR_END_OF_FILE);
    EXPECT_EQ(RTTarSeekNextFile(hTar), VERR_TAR_END_OF_FILE);
    EXPECT_EQ(RTTarFileOpenCurrentFile(hTar, &hDisk, nullptr, kfTarRead), VERR_TAR_END_OF_FILE);
    EXPECT_EQ(RTTarFileOpen(hTar, &hDisk, "new", kfTarWrite), VERR_INVALID_STATE);
    EXPECT_EQ(RTTarClose(hTar), VINF_SUCCESS);
}

TEST_F(TarTest, WritingRefusesBadNamesAndASecondOpenMember)
{
    RTTAR hTar = NIL_RTTAR;
    ASSERT_EQ(RTTarOpen(&hTar, m_strOva.c_str(), kfTarWrite, false), VINF_SUCCESS);
    RTTARFILE hFile = NIL_RTTARFILE;
    static const struct
    {
        const char *pszName;
        int rc;
    } s_aNames[] = {{"", VERR_INVALID_NAME}, {"/etc/x", VERR_PATH_IS_NOT_RELATIVE}, {"a/../../x", VERR_INVALID_NAME}};
    for (const auto &c : s_aNames)
        EXPECT_EQ(RTTarFileOpen(hTar, &hFile, c.pszName, kfTarWrite), c.rc) << c.pszName;
    EXPECT_EQ(RTTarFileOpen(hTar, &hFile, "x", kfTarRead), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTarCurrentFile(hTar, nullptr), VERR_INVALID_POINTER);

    ASSERT_EQ(RTTarFileOpen(hTar, &hFile, "x", kfTarWrite), VINF_SUCCESS);
    RTTARFILE hSecond = NIL_RTTARFILE;
    EXPECT_EQ(RTTarFileOpen(hTar, &hSecond, "y", kfTarWrite), VERR_INVALID_STATE);
    // The size is what was written or set; reading a member being written is not offered.
    ASSERT_EQ(RTTarFileWriteAt(hFile, 10, "abc", 3, nullptr), VINF_SUCCESS);
    uint64_t cbSize = 0;
    ASSERT_EQ(RTTarFileGetSize(hFile, &cbSize), VINF_SUCCESS);
    EXPECT_EQ(cbSize, 13u);
    ASSERT_EQ(RTTarFileSetSize(hFile, 4), VINF_SUCCESS);
    ASSERT_EQ(RTTarFileGetSize(hFile, &cbSize), VINF_SUCCESS);
    EXPECT_EQ(cbSize, 4u);
    char ch;
    EXPECT_EQ(RTTarFileReadAt(hFile, 0, &ch, 1, nullptr), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTTarClose(hTar), VERR_INVALID_STATE);
    ASSERT_EQ(RTTarFileClose(hFile), VINF_SUCCESS);
    EXPECT_EQ(RTTarFileOpen(hTar, &hFile, "x", kfTarWrite), VERR_DUPLICATE);
    ASSERT_EQ(RTTarClose(hTar), VINF_SUCCESS);

    // The spools are gone with their members: the folder holds the archive alone.
    EXPECT_EQ(runCommand("ls -A '" + m_Tmp.path() + "'"), "a.ova\n");
    EXPECT_EQ(fileBytes(m_strOva).size(), 4u * 512);     // header, data, two end blocks
    EXPECT_EQ(listedNames(runCommand("tar -tvf '" + m_strOva + "'")), std::vector<std::string>{"x"});
}

TEST(TarHostile, ArchivesAreRefusedWhole)
{
    TempDir Tmp;
    ASSERT_EQ(std::system(("python3 '" QUIL_HOSTILE_TARS_SCRIPT "' '" + Tmp.path() + "'").c_str()), 0);
    static const struct
    {
        const char *pszCase;
        int rc;
    } s_aCases[] = {
        {"good", VINF_SUCCESS},
        {"absolute", VERR_PATH_IS_NOT_RELATIVE},            // "/etc/x.vmdk"
        {"parent", VERR_INVALID_NAME},                      // "../x.vmdk"
        {"climbing", VERR_INVALID_NAME},                    // "a/../../x"
        {"symlink", VERR_UNEXPECTED_FS_OBJ_TYPE},
        {"hardlink", VERR_UNEXPECTED_FS_OBJ_TYPE},
        {"chardev", VERR_UNEXPECTED_FS_OBJ_TYPE},
        {"directory", VERR_UNEXPECTED_FS_OBJ_TYPE},
        {"duplicate", VERR_DUPLICATE},                      // two "x.vmdk"
        {"truncated", VERR_TAR_UNEXPECTED_EOS},             // the last member's data cut short
        {"checksum", VERR_TAR_CHKSUM_MISMATCH},             // the second header damaged
    };
    for (const auto &c : s_aCases)
    {
        RTTAR hTar = NIL_RTTAR;
        EXPECT_EQ(RTTarOpen(&hTar, (Tmp / c.pszCase + ".ova").c_str(), kfTarRead, true), c.rc) << c.pszCase;
        EXPECT_EQ(hTar == NIL_RTTAR, RT_FAILURE(c.rc)) << c.pszCase;
        RTTarClose(hTar);
    }
    RTTAR hTar = NIL_RTTAR;
    EXPECT_EQ(RTTarOpen(&hTar, (Tmp / "missing.ova").c_str(), kfTarRead, true), VERR_FILE_NOT_FOUND);
}

} // namespace tartest
