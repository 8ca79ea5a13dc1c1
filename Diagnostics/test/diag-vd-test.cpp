// The disk-image programs run from their command lines in a fresh folder each.
#include "ddu-test-util.h"

#include <dirent.h>
#include <sys/wait.h>

#include <set>

namespace {

// Names that begin with a dot are left out, which also drops the "." and ".." entries. Subfolders
// are listed like files, and a folder that cannot be opened gives an empty set. The set makes
// comparisons independent of the order readdir returns.
std::set<std::string> filesIn(const std::string &strDir)
{
    std::set<std::string> Names;
    if (DIR *pDir = opendir(strDir.c_str()))
    {
        while (dirent *pEnt = readdir(pDir))
            if (pEnt->d_name[0] != '.')
                Names.insert(pEnt->d_name);
        closedir(pDir);
    }
    return Names;
}

std::string runIn(const DduTempDir &Dir, const std::string &strCmd, int *piExit)
{
    // The starting value -1 does not decode as a normal exit, so if no status is stored the caller
    // sees -1 instead of a made-up exit code.
    int iStatus = -1;
    std::string strOut = runCommand("cd '" + (Dir / "") + "' && " + strCmd, &iStatus);
    *piExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    return strOut;
}

// Each pair is an offset and a pattern seed, and each write is 65536 bytes long, so an offset must
// leave that much room before cbSize. The function returns void because ASSERT_EQ requires it.
void createImage(const std::string &strFile, const char *pszBackend, uint64_t cbSize,
                 const std::vector<std::pair<uint64_t, uint8_t>> &aWrites)
{
    Disk D;
    ASSERT_EQ(VDCreateBase(D, pszBackend, strFile.c_str(), cbSize, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                           nullptr),
              VINF_SUCCESS);
    for (auto [off, bSeed] : aWrites)
    {
        std::vector<uint8_t> const ab = pattern(65536, bSeed);
        ASSERT_EQ(VDWrite(D, off, ab.data(), ab.size()), VINF_SUCCESS);
    }
}

TEST(DiagVdSnap, MergesForwardAndBackwardAndLeavesNoImage)
{
    DduTempDir Dir;
    int iExit;
    std::string const strOut = runIn(Dir, DIAG_VD_SNAP, &iExit);
    EXPECT_EQ(iExit, 0) << strOut;
    EXPECT_NE(strOut.find("diag-vd-snap: SUCCESS\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("Merging "), std::string::npos);
    EXPECT_EQ(strOut.find("tstVD: Error"), std::string::npos);
    // Success alone is not enough: the images the program created for merging must be gone as
    // well.
    EXPECT_TRUE(filesIn(Dir / "").empty());
}

TEST(DiagVdShareable, SucceedsTwiceAndDropsALeftoverImage)
{
    DduTempDir Dir;
    // The leftover has the name of the program's own image but is plain text, so it cannot be
    // opened as one and has to be replaced.
    FILE *pFile = fopen((Dir / "tmpVDCreate.qdi").c_str(), "wb");
    ASSERT_TRUE(pFile);
    fputs("left over from an interrupted run", pFile);
    fclose(pFile);
    // The second round starts from what the first one left, which shows that a completed run does
    // not block the next.
    for (int i = 0; i < 2; i++)
    {
        int iExit;
        std::string const strOut = runIn(Dir, DIAG_VD_SHAREABLE, &iExit);
        EXPECT_EQ(iExit, 0) << strOut;
        EXPECT_NE(strOut.find("VDOpen() #2 rc=VINF_SUCCESS"), std::string::npos) << strOut;
        EXPECT_NE(strOut.find("tstVD: SUCCESS\n"), std::string::npos) << strOut;
    }
    EXPECT_EQ(filesIn(Dir / ""), std::set<std::string>{"tmp"});
}

TEST(DiagVdCopy, ComparesImagesAndNamesTheFirstDifference)
{
    DduTempDir Dir;
    uint64_t const cbDisk = 40 << 20;
    // The writes cover the start, the middle and the last 65536 bytes of the 40 MiB disk, so the
    // copy is also compared at its very end.
    createImage(Dir / "src.qdi", "QDI", cbDisk, {{0, 1}, {20 << 20, 2}, {cbDisk - 65536, 3}});
    {
        // The copy the program checks: QDI into a new VMDK.
        Disk From, To;
        ASSERT_EQ(VDOpen(From, "QDI", (Dir / "src.qdi").c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        ASSERT_EQ(VDCopy(From, 0, To, "VMDK", (Dir / "copy.vmdk").c_str(), false, 0, 0, nullptr, 0, nullptr, nullptr,
                         nullptr),
                  VINF_SUCCESS);
    }
    // Differs from src only at 20 MiB + 65536 + 777: in the second 16 MiB chunk.
    createImage(Dir / "other.qdi", "QDI", cbDisk, {{0, 1}, {20 << 20, 2}, {cbDisk - 65536, 3}, {(20 << 20) + 65536, 4}});
    createImage(Dir / "small.vmdk", "VMDK", cbDisk / 2, {});
    // The first byte of pattern seed 4 is 4, so the difference starts at the write.
    uint64_t const offDiff = (20 << 20) + 65536;

    struct Case
    {
        const char *pszArgs;
        // Exit statuses are eight bits wide: the -102 of the missing file arrives as 256 - 102 =
        // 154. Differing images or sizes are findings and still exit with 0.
        int iExit;
        std::vector<std::string> aExpected;
        std::vector<std::string> aAbsent;
    };
    // In the size case the smaller image is empty while src has data at offset 0, yet no
    // difference is expected, so contents are not compared once the sizes differ. In the next case
    // the chunk start and the exact byte are reported separately: offset 21037056 lies in the
    // chunk that begins at 16777216.
    Case const aCases[] = {
        {"src.qdi copy.vmdk", 0, {"diag-vd-copy: SUCCESS\n"}, {"differ", "different size"}},
        {"src.qdi small.vmdk", 0,
         {"Images have different size hdd1=" + std::to_string(cbDisk) + " hdd2=" + std::to_string(cbDisk / 2),
          "diag-vd-copy: SUCCESS\n"},
         {"differ uOffCurr"}},
        {"copy.vmdk other.qdi", 0,
         {"Images differ uOffCurr=" + std::to_string(16 << 20) + "\n",
          "First different byte is at offset " + std::to_string(offDiff) + "\n"},
         {}},
        {"src.qdi", 1, {"Usage: ./diag-vd-copy <hdd1> <hdd2>"}, {"TESTING"}},
        {"src.qdi missing.qdi", 256 - 102, {"VDGetFormat() hdd2 rc=VERR_FILE_NOT_FOUND"}, {"SUCCESS"}},
    };
    for (const Case &C : aCases)
    {
        // Adds the arguments to a failure message, since the cases share the same checks.
        SCOPED_TRACE(C.pszArgs);
        int iExit;
        std::string const strOut = runIn(Dir, std::string(DIAG_VD_COPY) + " " + C.pszArgs, &iExit);
        for (const std::string &str : C.aExpected)
            EXPECT_NE(strOut.find(str), std::string::npos) << strOut;
        for (const std::string &str : C.aAbsent)
            EXPECT_EQ(strOut.find(str), std::string::npos) << strOut;
        EXPECT_EQ(iExit, C.iExit);
    }
}

} // namespace
