// Growing and compacting images, and what both refuse, checked after reopening from the files.
#include "ddu-test-util.h"

#include <rt/file.h>

#include <sys/stat.h>

#include <algorithm>

namespace {

constexpr uint64_t k1M = 1024 * 1024;

uint64_t fileBytes(const std::string &strFile)
{
    struct stat St;
    return stat(strFile.c_str(), &St) == 0 ? uint64_t(St.st_size) : 0;
}

std::vector<uint8_t> fileContent(const std::string &strFile)
{
    std::vector<uint8_t> ab(fileBytes(strFile));
    FILE *pFile = fopen(strFile.c_str(), "rb");
    if (pFile)
    {
        size_t const cb = fread(ab.data(), 1, ab.size(), pFile);
        ab.resize(cb);
        fclose(pFile);
    }
    return ab;
}

void expectReads(PVDISK pDisk, uint64_t off, const std::vector<uint8_t> &abExpected)
{
    std::vector<uint8_t> abRead(abExpected.size());
    ASSERT_EQ(VDRead(pDisk, off, abRead.data(), abRead.size()), VINF_SUCCESS);
    EXPECT_TRUE(abRead == abExpected) << "at " << off;
}

TEST(Resize, GrowsInPlaceAndAcrossTheMapCapacityKeepingContent)
{
    struct Case
    {
        const char *pszName;
        unsigned fImage;
        uint64_t cbOld;
        uint64_t cbNew;
    };
    // A 1 MiB map slot holds 262016 entries: the last two cases move the map to the end.
    Case const aCases[] = {
        {"dynamic in place", 0, 3 * k1M + 512, 40 * k1M},
        {"fixed in place", VD_IMAGE_FLAGS_FIXED, 3 * k1M + 512, 9 * k1M},
        {"dynamic across the capacity", 0, 3 * k1M + 512, 300000 * k1M},
        {"dynamic across the capacity twice", 0, 3 * k1M, 600000 * k1M},
    };
    for (const Case &C : aCases)
    {
        SCOPED_TRACE(C.pszName);
        DduTempDir Dir;
        std::string const strFile = Dir / "r.qdi";
        std::vector<uint8_t> const abHead = pattern(size_t(C.cbOld), 3);
        {
            Disk D;
            ASSERT_EQ(VDCreateBase(D, "QDI", strFile.c_str(), C.cbOld, C.fImage, nullptr, nullptr, nullptr, nullptr,
                                   0, nullptr, nullptr),
                      VINF_SUCCESS);
            ASSERT_EQ(VDWrite(D, 0, abHead.data(), abHead.size()), VINF_SUCCESS);
            ASSERT_EQ(VDResize(D, C.cbNew, nullptr, nullptr, nullptr), VINF_SUCCESS);
            if (C.cbNew == 600000 * k1M)
            {
                ASSERT_EQ(VDResize(D, C.cbNew + 300000 * k1M, nullptr, nullptr, nullptr), VINF_SUCCESS);
            }
        }
        uint64_t const cbFinal = C.cbNew == 600000 * k1M ? C.cbNew + 300000 * k1M : C.cbNew;
        std::vector<uint8_t> const abTail = pattern(2 * k1M, 7);
        {
            Disk D;
            ASSERT_EQ(VDOpen(D, "QDI", strFile.c_str(), 0, nullptr), VINF_SUCCESS);
            EXPECT_EQ(VDGetSize(D, 0), cbFinal);
            unsigned fFlags = 0;
            VDGetImageFlags(D, 0, &fFlags);
            EXPECT_EQ(fFlags, C.fImage);
            expectReads(D, 0, abHead);
            // The grown range reads as zeros, also in the old last block, and takes writes.
            expectReads(D, C.cbOld, std::vector<uint8_t>(4096, 0));
            ASSERT_EQ(VDWrite(D, cbFinal - abTail.size(), abTail.data(), abTail.size()), VINF_SUCCESS);
        }
        Disk D;
        ASSERT_EQ(VDOpen(D, "QDI", strFile.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        expectReads(D, 0, abHead);
        expectReads(D, cbFinal - abTail.size(), abTail);
    }
}

TEST(Compact, DropsZeroedBlocksAndReclaimsOrphanedSlots)
{
    DduTempDir Dir;
    std::string const strBase = Dir / "base.qdi", strDiff = Dir / "diff.qdi";
    std::vector<uint8_t> const abData = pattern(k1M, 5), abZero(k1M, 0);
    Disk D;
    ASSERT_EQ(VDCreateBase(D, "QDI", strBase.c_str(), 16 * k1M, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                           nullptr),
              VINF_SUCCESS);
    for (uint64_t i = 0; i < 8; i++)
        ASSERT_EQ(VDWrite(D, i * k1M, abData.data(), abData.size()), VINF_SUCCESS);
    ASSERT_EQ(VDCreateDiff(D, "QDI", strDiff.c_str(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
              VINF_SUCCESS);
    // The diff: zeros over base data (must stay zeros), zeros where the base has none (become
    // unallocated), and data in the last slots, which move down into the freed ones.
    ASSERT_EQ(VDWrite(D, 1 * k1M, abZero.data(), abZero.size()), VINF_SUCCESS);
    ASSERT_EQ(VDWrite(D, 10 * k1M, abZero.data(), abZero.size()), VINF_SUCCESS);
    ASSERT_EQ(VDWrite(D, 12 * k1M, abData.data(), abData.size()), VINF_SUCCESS);
    ASSERT_EQ(VDWrite(D, 13 * k1M, abData.data(), abData.size()), VINF_SUCCESS);
    ASSERT_EQ(VDFlush(D), VINF_SUCCESS);
    // The base: its second half zeroed again.
    ASSERT_EQ(VDClose(D, false), VINF_SUCCESS);
    for (uint64_t i = 4; i < 8; i++)
        ASSERT_EQ(VDWrite(D, i * k1M, abZero.data(), abZero.size()), VINF_SUCCESS);
    ASSERT_EQ(VDOpen(D, "QDI", strDiff.c_str(), 0, nullptr), VINF_SUCCESS);

    uint64_t const cbBaseBefore = fileBytes(strBase), cbDiffBefore = fileBytes(strDiff);
    std::vector<unsigned> auPercent;
    VDINTERFACEPROGRESS Progress = {sizeof(Progress), VDINTERFACETYPE_PROGRESS, [](void *pvUser, unsigned uPct) {
                                        static_cast<std::vector<unsigned> *>(pvUser)->push_back(uPct);
                                        return VINF_SUCCESS;
                                    }};
    PVDINTERFACE pOps = nullptr;
    VDINTERFACE IfProgress;
    ASSERT_EQ(VDInterfaceAdd(&IfProgress, "progress", VDINTERFACETYPE_PROGRESS, &Progress, &auPercent, &pOps),
              VINF_SUCCESS);
    for (unsigned nImage : {0u, VD_LAST_IMAGE})
    {
        auPercent.clear();
        ASSERT_EQ(VDCompact(D, nImage, pOps), VINF_SUCCESS);
        EXPECT_TRUE(std::is_sorted(auPercent.begin(), auPercent.end()));
        EXPECT_EQ(auPercent.back(), 100u);
    }
    ASSERT_EQ(VDCloseAll(D), VINF_SUCCESS);
    EXPECT_EQ(fileBytes(strBase), cbBaseBefore - 4 * k1M);
    EXPECT_EQ(fileBytes(strDiff), cbDiffBefore - 2 * k1M);

    Disk R;
    ASSERT_EQ(VDOpen(R, "QDI", strBase.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    ASSERT_EQ(VDOpen(R, "QDI", strDiff.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    for (uint64_t i = 0; i < 16; i++)
    {
        bool const fData = i == 0 || i == 2 || i == 3 || i == 12 || i == 13;
        expectReads(R, i * k1M, fData ? abData : abZero);
    }
}

TEST(ResizeCompact, RefusalsLeaveTheImageUntouched)
{
    struct Case
    {
        const char *pszName;
        const char *pszBackend;
        unsigned fImage;
        bool fCompact;
        uint64_t cbNew;
        int rcExpected;
    };
    Case const aCases[] = {
        {"shrink", "QDI", 0, false, 2 * k1M, VERR_NOT_SUPPORTED},
        {"odd size", "QDI", 0, false, 5 * k1M + 100, VERR_VD_INVALID_SIZE},
        {"negative size", "QDI", 0, false, UINT64_MAX, VERR_VD_INVALID_SIZE},
        {"beyond the map limit", "QDI", 0, false, uint64_t(1) << 50, VERR_VD_INVALID_SIZE},
        {"VMDK resize", "VMDK", 0, false, 8 * k1M, VERR_NOT_SUPPORTED},
        {"RAW resize", "RAW", 0, false, 8 * k1M, VERR_NOT_SUPPORTED},
        {"fixed compaction", "QDI", VD_IMAGE_FLAGS_FIXED, true, 0, VERR_NOT_SUPPORTED},
        {"VMDK compaction", "VMDK", 0, true, 0, VERR_NOT_SUPPORTED},
        {"RAW compaction", "RAW", 0, true, 0, VERR_NOT_SUPPORTED},
    };
    for (const Case &C : aCases)
    {
        SCOPED_TRACE(C.pszName);
        DduTempDir Dir;
        std::string const strFile = Dir / "img";
        Disk D;
        ASSERT_EQ(VDCreateBase(D, C.pszBackend, strFile.c_str(), 4 * k1M, C.fImage, nullptr, nullptr, nullptr,
                               nullptr, 0, nullptr, nullptr),
                  VINF_SUCCESS);
        std::vector<uint8_t> const abData = pattern(k1M, 1);
        ASSERT_EQ(VDWrite(D, k1M, abData.data(), abData.size()), VINF_SUCCESS);
        ASSERT_EQ(VDFlush(D), VINF_SUCCESS);
        std::vector<uint8_t> const abBefore = fileContent(strFile);
        int const rc = C.fCompact ? VDCompact(D, VD_LAST_IMAGE, nullptr)
                                  : VDResize(D, C.cbNew, nullptr, nullptr, nullptr);
        EXPECT_EQ(rc, C.rcExpected);
        EXPECT_EQ(VDGetSize(D, 0), 4 * k1M);
        EXPECT_TRUE(fileContent(strFile) == abBefore);
    }
}

} // namespace
