// diag-dvm over disk images written here: nested MBR tables, GPT with names, a GPT whose entry
// array does not match its checksum, a disk without a map and a file of a wrong size. Also
// the refusals of diag-prf-io, which must leave an earlier run's file alone.
#include <rt/crc.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Gives each test a folder of its own under /tmp. Images are written into it through operator/,
// the tools run inside it, and the destructor deletes the folder with whatever a test or a tool
// left there.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a pointer to a string literal.
        char szTemplate[] = "/tmp/diag-dvm-test-XXXXXX";
        const char *psz = mkdtemp(szTemplate);
        m_strPath = psz ? psz : "";
    }
    ~TempDir() { std::system(("rm -rf '" + m_strPath + "'").c_str()); }
    std::string operator/(const std::string &strName) const { return m_strPath + "/" + strName; }
    const std::string &path() const { return m_strPath; }

private:
    std::string m_strPath;
};

/** Runs the command line in the folder; the output with the exit status. */
std::string run(const TempDir &Dir, const std::string &strCmd, int *piExit)
{
    std::string strOut;
    // Changing into the folder first lets tests name images by bare file name, and lets the tools'
    // relative paths land in the folder. Standard error is merged in, so one string can be
    // searched for messages of both streams.
    FILE *pPipe = popen(("cd '" + Dir.path() + "' && " + strCmd + " 2>&1").c_str(), "r");
    if (!pPipe)
        return strOut;
    char szBuf[4096];
    size_t cb;
    while ((cb = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0)
        strOut.append(szBuf, cb);
    // pclose hands back a wait status, not an exit code. A program ended by a signal is mapped to
    // -1, which no test expects, so a crash cannot pass for an ordinary failure exit.
    int const iStatus = pclose(pPipe);
    *piExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    return strOut;
}

// The search goes on one character after each hit, so overlapping hits would count too: "aa" is
// found twice in "aaa".
size_t countOf(const std::string &str, const std::string &strWhat)
{
    size_t c = 0;
    for (size_t off = str.find(strWhat); off != std::string::npos; off = str.find(strWhat, off + 1))
        c++;
    return c;
}

constexpr size_t kSector = 512;
using Image = std::vector<uint8_t>;

// Stores the low cb bytes of u, least significant first, whatever the byte order of the host. For
// example 0x00010000 with cb = 4 becomes 00 00 01 00. The caller must keep off + cb within the
// image, since operator[] does not check.
void putLe(Image &Img, size_t off, uint64_t u, unsigned cb)
{
    for (unsigned i = 0; i < cb; i++)
        Img[off + i] = uint8_t(u >> (8 * i));
}

/** An MBR at byte offset offTable of the image, with (status, type, first LBA, sectors) entries. */
struct MbrEntry
{
    uint8_t bStatus, bType;
    uint32_t uFirst, cSectors;
};
// The table starts at byte 446 of its sector with 16 bytes per entry, so entry 1 is at 462 and
// four entries end exactly at 510, where the signature begins. More than four would be overwritten
// by it. The cylinder/head/sector fields are not written and stay zero; only the LBA fields
// describe the volume.
void putMbr(Image &Img, size_t offTable, const std::vector<MbrEntry> &aEntries)
{
    for (size_t i = 0; i < aEntries.size(); i++)
    {
        size_t const off = offTable + 446 + i * 16;
        Img[off] = aEntries[i].bStatus;
        Img[off + 4] = aEntries[i].bType;
        putLe(Img, off + 8, aEntries[i].uFirst, 4);
        putLe(Img, off + 12, aEntries[i].cSectors, 4);
    }
    // The last two bytes of the 512-byte sector are the boot signature that marks the sector as
    // holding a table.
    Img[offTable + 510] = 0x55;
    Img[offTable + 511] = 0xaa;
}

// The EFI system partition's and Linux data's type GUIDs as stored.
const uint8_t g_abEfiType[16] = {0x28, 0x73, 0x2a, 0xc1, 0x1f, 0xf8, 0xd2, 0x11, 0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b};
const uint8_t g_abLinuxType[16] = {0xaf, 0x3d, 0xc6, 0x0f, 0x83, 0x84, 0x72, 0x47, 0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4};

/** A 4 MiB GPT disk with two named volumes; fBadEntryCrc spoils the entry array's checksum. */
Image gptDisk(bool fBadEntryCrc)
{
    uint64_t const cSectors = 8192;
    // The vector starts zeroed, so header fields, name terminators and table entries that are not
    // written below are zero. The 126 unused entries rely on this, because the entry checksum
    // covers them as well.
    Image Img(cSectors * kSector);
    // The protective MBR: one entry of type 0xee from sector 1 to the end of the disk, here 8191
    // sectors.
    putMbr(Img, 0, {{0x00, 0xee, 1, uint32_t(cSectors - 1)}});

    // Sector 0 holds the protective MBR, sector 1 the header, and the entries start at sector 2.
    // 128 entries of 128 bytes take 16384 bytes, or 32 sectors, so they end with sector 33 and the
    // first usable sector is 34.
    size_t const offEntries = 2 * kSector;
    // First and last sectors are both inclusive: 2048 to 4095 is 2048 sectors, the 1048576 bytes
    // the listing test looks for. "root" ends at 8158, the last usable sector in the header (8192
    // - 34).
    struct
    {
        const uint8_t *pbType;
        uint64_t uFirst, uLast, fAttr;
        const char *pszName;
    } const aVolumes[] = {{g_abEfiType, 2048, 4095, 0x4, "boot"}, {g_abLinuxType, 4096, 8158, 0, "root"}};
    for (size_t i = 0; i < 2; i++)
    {
        size_t const off = offEntries + i * 128;
        std::memcpy(&Img[off], aVolumes[i].pbType, 16);
        // One differing byte is enough to make the two GUIDs distinct and non-zero.
        Img[off + 16] = uint8_t(i + 1);   // unique GUID
        putLe(Img, off + 32, aVolumes[i].uFirst, 8);
        putLe(Img, off + 40, aVolumes[i].uLast, 8);
        putLe(Img, off + 48, aVolumes[i].fAttr, 8);
        // Names are UTF-16 little-endian. Writing each ASCII character to every second byte leaves
        // the high bytes zero, and the zeroed rest of the field ends the name.
        for (size_t ch = 0; aVolumes[i].pszName[ch]; ch++)
            Img[off + 56 + ch * 2] = uint8_t(aVolumes[i].pszName[ch]);
    }
    uint32_t uEntriesCrc = RTCrc32(&Img[offEntries], 128 * 128);

    size_t const offHdr = kSector;
    std::memcpy(&Img[offHdr], "EFI PART", 8);
    putLe(Img, offHdr + 8, 0x00010000, 4);
    putLe(Img, offHdr + 12, 92, 4);
    putLe(Img, offHdr + 24, 1, 8);
    // The header names the last sector as the place of the backup header, but no backup is written
    // there.
    putLe(Img, offHdr + 32, cSectors - 1, 8);
    putLe(Img, offHdr + 40, 34, 8);
    putLe(Img, offHdr + 48, cSectors - 34, 8);
    putLe(Img, offHdr + 72, 2, 8);
    putLe(Img, offHdr + 80, 128, 4);
    putLe(Img, offHdr + 84, 128, 4);
    // Inverting the right checksum gives a value that is certain to differ from it. As the
    // header's own checksum is computed afterwards, the header stays consistent and the entry
    // array is the only part that fails verification.
    putLe(Img, offHdr + 88, fBadEntryCrc ? ~uEntriesCrc : uEntriesCrc, 4);
    // This has to come last: it covers the 92 header bytes, including the entry checksum just
    // stored. Its own field at offset 16 is still zero at this point, as the GPT format requires
    // for the calculation.
    putLe(Img, offHdr + 16, RTCrc32(&Img[offHdr], 92), 4);
    return Img;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete before a tool opens it.
void writeFile(const std::string &strFile, const Image &Img)
{
    std::ofstream(strFile, std::ios::binary).write(reinterpret_cast<const char *>(Img.data()), std::streamsize(Img.size()));
}

TEST(DiagDvm, ListsNestedMbrVolumesOneTabDeeper)
{
    TempDir Dir;
    // Two primaries: a bootable Linux one, and an extended one whose first sector holds a table
    // with one volume and one entry past the end of its disk, which is left out.
    Image Img(8192 * kSector);
    // The first volume has 2048 sectors, which is the 1048576 bytes expected below, and its status
    // 0x80 is what is listed as "Bootable Active".
    putMbr(Img, 0, {{0x80, 0x83, 2048, 2048}, {0x00, 0x05, 4096, 4096}});
    // First sectors here count from the start of the extended volume, which is 4096 sectors long.
    // The NTFS entry fits and has 1024 * 512 = 524288 bytes; the second would end at 4000 + 1000 =
    // 5000 and is dropped.
    putMbr(Img, 4096 * kSector, {{0x00, 0x07, 64, 1024}, {0x00, 0x05, 4000, 1000}});
    writeFile(Dir / "mbr.img", Img);

    int iExit;
    std::string const strOut = run(Dir, DIAG_DVM " mbr.img", &iExit);
    EXPECT_EQ(iExit, 0) << strOut;
    EXPECT_NE(strOut.find("diag-dvm: SUCCESS\n"), std::string::npos) << strOut;
    // Outer and nested lines differ only in the tab after the prefix. The searches include prefix
    // and tab, so the outer line cannot satisfy the nested check or the other way round.
    EXPECT_NE(strOut.find("diag-dvm:  Successfully opened map with format: MBR.\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm: \t Successfully opened map with format: MBR.\n"), std::string::npos) << strOut;
    // Two volumes in the outer table and one in the nested table; a fourth would mean that the
    // entry past the end was listed.
    EXPECT_EQ(countOf(strOut, " Volume type  "), 3u) << strOut;
    EXPECT_NE(strOut.find("diag-dvm:  Volume type  Linux native\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm:  Volume size  1048576\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm:  Volume flags Bootable Active\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm:  Volume type  Extended\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm: \t Volume 0:\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm: \t Volume type  NTFS\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm: \t Volume size  524288\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm: \t Dumped 1 volumes\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm:  Dumped 2 volumes\n"), std::string::npos) << strOut;
    EXPECT_EQ(strOut.find("Volume name"), std::string::npos) << strOut;
}

TEST(DiagDvm, StopsDescendingAtItsNestingLimitAndSaysSo)
{
    // A chain of tables, each sector's table holding one extended volume that starts at the next
    // sector: as many levels as sectors, far more than any disk holds.
    TempDir Dir;
    size_t const cSectors = 400;
    Image Img(cSectors * kSector);
    // Table i sits in sector i, and its entry begins one sector further on and covers the rest:
    // 399 sectors for the first table, 1 sector for table 398. The last sector gets no table.
    for (size_t i = 0; i + 1 < cSectors; i++)
        putMbr(Img, i * kSector, {{0x00, 0x05, 1, uint32_t(cSectors - i - 1)}});
    writeFile(Dir / "chain.img", Img);
    int iExit;
    std::string const strOut = run(Dir, DIAG_DVM " chain.img", &iExit);
    EXPECT_EQ(iExit, 1) << strOut.substr(0, 2000);
    // The outermost map and 98 nested ones make 99. The limit is reported once and turns the exit
    // status to 1, though the volumes above it have been listed.
    EXPECT_EQ(countOf(strOut, "Successfully opened map with format: MBR."), 99u);
    EXPECT_EQ(countOf(strOut, "Volumes nested more than 98 levels deep are not listed"), 1u) << strOut.substr(0, 2000);
    EXPECT_NE(strOut.find("diag-dvm: FAILURE"), std::string::npos);
}

TEST(DiagDvm, ListsGptVolumesWithTheirNames)
{
    TempDir Dir;
    writeFile(Dir / "gpt.img", gptDisk(false));
    int iExit;
    std::string const strOut = run(Dir, DIAG_DVM " gpt.img", &iExit);
    EXPECT_EQ(iExit, 0) << strOut;
    EXPECT_NE(strOut.find("diag-dvm:  Successfully opened map with format: GPT.\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm:  Volume type  EFI system partition\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm:  Volume size  1048576\n"), std::string::npos) << strOut;
    // A GPT volume with attribute 0x4 is listed as bootable but not as active, unlike the MBR
    // volume with status 0x80.
    EXPECT_NE(strOut.find("diag-dvm:  Volume flags Bootable \n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm:  Volume name boot.\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm:  Volume type  Linux native\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm:  Volume name root.\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm:  Dumped 2 volumes\n"), std::string::npos) << strOut;
}

TEST(DiagDvm, DisksWithoutAUsableMapListNoVolume)
{
    TempDir Dir;
    // This image still carries a well-formed protective MBR. Finding no opened map at all shows
    // that the program does not fall back to it when the GPT is rejected.
    writeFile(Dir / "bad-crc.img", gptDisk(true));
    writeFile(Dir / "blank.img", Image(2048 * kSector));
    for (const char *pszImage : {"bad-crc.img", "blank.img"})
    {
        int iExit;
        std::string const strOut = run(Dir, std::string(DIAG_DVM " ") + pszImage, &iExit);
        // Finding no map is a valid answer for a disk, so the exit status is 0 and not a failure.
        EXPECT_EQ(iExit, 0) << pszImage << "\n" << strOut;
        EXPECT_NE(strOut.find("diag-dvm: SUCCESS\n"), std::string::npos) << strOut;
        EXPECT_EQ(strOut.find("Successfully opened map"), std::string::npos) << pszImage << "\n" << strOut;
        EXPECT_EQ(strOut.find("Volume"), std::string::npos) << pszImage << "\n" << strOut;
    }
}

TEST(DiagDvm, RefusesAFileOfAWrongSizeAndAMissingArgument)
{
    TempDir Dir;
    // 1000 bytes is not a multiple of the 512-byte sector.
    writeFile(Dir / "short.img", Image(1000));
    int iExit;
    std::string strOut = run(Dir, DIAG_DVM " short.img", &iExit);
    EXPECT_EQ(iExit, 1) << strOut;
    // The size query itself worked, hence the success status inside a FAILED line: it is the
    // returned size that is refused, before a volume manager is created.
    EXPECT_NE(strOut.find("diag-dvm: FAILED: RTFileGetSize -> VINF_SUCCESS\n"), std::string::npos) << strOut;
    EXPECT_EQ(strOut.find("Create DVM"), std::string::npos) << strOut;

    strOut = run(Dir, DIAG_DVM " missing.img", &iExit);
    EXPECT_EQ(iExit, 1) << strOut;
    EXPECT_NE(strOut.find("diag-dvm: FAILED: RTFileOpen -> VERR_FILE_NOT_FOUND\n"), std::string::npos) << strOut;

    strOut = run(Dir, DIAG_DVM, &iExit);
    // A missing argument counts as skipped with exit status 4, which callers can tell from the 1
    // of a real failure.
    EXPECT_EQ(iExit, 4) << strOut;
    EXPECT_NE(strOut.find("Missing required arguments"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("diag-dvm: SKIPPED\n"), std::string::npos) << strOut;
}

TEST(DiagPrfIo, RefusesToRunOverAnEarlierRunOrWithoutItsFolder)
{
    TempDir Dir;
    std::ofstream(Dir / "diag-prf-io-TestFile1") << "left by an earlier run";
    int iExit;
    std::string strOut = run(Dir, DIAG_PRF_IO, &iExit);
    EXPECT_EQ(iExit, 1) << strOut;
    EXPECT_NE(strOut.find("diag-prf-io: FAILED: The primary test file (./diag-prf-io-TestFile1) already exist, please remove it\n"),
              std::string::npos)
        << strOut;
    // The timing lines carry this unit, so its absence shows that the refusal came before a
    // measurement was printed.
    EXPECT_EQ(strOut.find("ns/call"), std::string::npos) << strOut;
    // Reading the file back proves that the refusal neither truncated nor replaced it.
    std::ifstream Left(Dir / "diag-prf-io-TestFile1");
    std::string strLeft;
    std::getline(Left, strLeft);
    EXPECT_EQ(strLeft, "left by an earlier run");

    strOut = run(Dir, DIAG_PRF_IO " -d no-such-dir", &iExit);
    EXPECT_EQ(iExit, 1) << strOut;
    EXPECT_NE(strOut.find(": RTDirExists(g_pszTestDir)\n"), std::string::npos) << strOut;
    EXPECT_EQ(strOut.find("ns/call"), std::string::npos) << strOut;
}

} // namespace
