// VMDK files checked by an independent reader (qemu-img), and files it wrote read by us.
#include "ddu-test-util.h"

#include <rt/uuid.h>

#include <cstring>

namespace {

bool haveQemuImg()
{
    int iStatus = -1;
    runCommand("qemu-img --version", &iStatus);
    return iStatus == 0;
}

void expectCheckClean(const std::string &strFile)
{
    int iStatus = -1;
    std::string const strOut = runCommand("qemu-img check -f vmdk '" + strFile + "'", &iStatus);
    EXPECT_EQ(iStatus, 0) << strOut;
}

TEST(VmdkInterop, OurChainIsCleanFollowedAndEqualToRaw)
{
    if (!haveQemuImg())
        GTEST_SKIP() << "qemu-img not installed";
    DduTempDir Dir;
    std::string const strBase = Dir / "base.vmdk", strDiff = Dir / "diff.vmdk", strRaw = Dir / "same.img";
    std::vector<uint8_t> const abA = pattern(300000, 1), abB = pattern(70000, 2);
    {
        Disk D;
        ASSERT_EQ(VDCreateBase(D, "VMDK", strBase.c_str(), 8 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                               nullptr),
                  VINF_SUCCESS);
        ASSERT_EQ(VDWrite(D, 4096, abA.data(), abA.size()), VINF_SUCCESS);
        ASSERT_EQ(VDCreateDiff(D, "VMDK", strDiff.c_str(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                  VINF_SUCCESS);
        ASSERT_EQ(VDWrite(D, 200000, abB.data(), abB.size()), VINF_SUCCESS);
        Disk R;
        ASSERT_EQ(VDCopy(D, VD_LAST_IMAGE, R, "RAW", strRaw.c_str(), false, 0, 0, nullptr, 0, nullptr, nullptr, nullptr),
                  VINF_SUCCESS);
    }
    expectCheckClean(strBase);
    expectCheckClean(strDiff);
    std::string const strInfo = runCommand("qemu-img info --backing-chain '" + strDiff + "'");
    EXPECT_NE(strInfo.find("base.vmdk"), std::string::npos) << strInfo;
    int iStatus = -1;
    std::string const strCmp = runCommand("qemu-img compare '" + strDiff + "' '" + strRaw + "'", &iStatus);
    EXPECT_EQ(iStatus, 0) << strCmp;
}

TEST(VmdkInterop, StreamOptimizedBothWays)
{
    if (!haveQemuImg())
        GTEST_SKIP() << "qemu-img not installed";
    DduTempDir Dir;
    std::string const strRaw = Dir / "src.img", strForeign = Dir / "foreign.vmdk", strOurs = Dir / "ours.vmdk";
    std::vector<uint8_t> const abData = pattern(3 << 20, 9);
    {
        FILE *pFile = fopen(strRaw.c_str(), "wb");
        ASSERT_TRUE(pFile);
        fwrite(abData.data(), 1, abData.size(), pFile);
        fclose(pFile);
    }
    int iStatus = -1;
    std::string strOut = runCommand("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized '" + strRaw + "' '"
                                        + strForeign + "'",
                                    &iStatus);
    ASSERT_EQ(iStatus, 0) << strOut;
    {
        Disk D;
        ASSERT_EQ(VDOpen(D, "VMDK", strForeign.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        std::vector<uint8_t> abRead(abData.size());
        ASSERT_EQ(VDRead(D, 0, abRead.data(), abRead.size()), VINF_SUCCESS);
        EXPECT_TRUE(abRead == abData);
        unsigned fFlags = 0;
        VDGetImageFlags(D, 0, &fFlags);
        EXPECT_TRUE(fFlags & VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED);
        // Written by us, strictly forward.
        Disk S;
        ASSERT_EQ(VDCopy(D, 0, S, "VMDK", strOurs.c_str(), false, 0, VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED, nullptr, 0,
                         nullptr, nullptr, nullptr),
                  VINF_SUCCESS);
        uint8_t abSector[512] = {};
        EXPECT_EQ(VDWrite(S, 0, abSector, sizeof(abSector)), VERR_VD_VMDK_INVALID_WRITE);
    }
    expectCheckClean(strOurs);
    strOut = runCommand("qemu-img compare '" + strOurs + "' '" + strRaw + "'", &iStatus);
    EXPECT_EQ(iStatus, 0) << strOut;
    Disk D;
    ASSERT_EQ(VDOpen(D, "VMDK", strOurs.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    std::vector<uint8_t> abRead(abData.size());
    ASSERT_EQ(VDRead(D, 0, abRead.data(), abRead.size()), VINF_SUCCESS);
    EXPECT_TRUE(abRead == abData);
}

TEST(VmdkInterop, ForeignSparseGainsUuidOnlyOnReadWriteOpen)
{
    if (!haveQemuImg())
        GTEST_SKIP() << "qemu-img not installed";
    DduTempDir Dir;
    std::string const strFile = Dir / "q.vmdk";
    int iStatus = -1;
    std::string const strOut = runCommand("qemu-img create -f vmdk '" + strFile + "' 4M", &iStatus);
    ASSERT_EQ(iStatus, 0) << strOut;
    RTUUIDVALUE Uuid;
    {
        Disk D;
        ASSERT_EQ(VDOpen(D, "VMDK", strFile.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        VDGetUuid(D, 0, &Uuid);
        EXPECT_TRUE(RTUuidIsNull(&Uuid));
    }
    {
        Disk D;
        ASSERT_EQ(VDOpen(D, "VMDK", strFile.c_str(), 0, nullptr), VINF_SUCCESS);
        VDGetUuid(D, 0, &Uuid);
        EXPECT_FALSE(RTUuidIsNull(&Uuid));
        std::vector<uint8_t> const abData = pattern(100000, 5);
        ASSERT_EQ(VDWrite(D, 512, abData.data(), abData.size()), VINF_SUCCESS);
    }
    expectCheckClean(strFile);
    Disk D;
    ASSERT_EQ(VDOpen(D, "VMDK", strFile.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    RTUUIDVALUE Again;
    VDGetUuid(D, 0, &Again);
    EXPECT_EQ(RTUuidCompare(&Again, &Uuid), 0);
}

TEST(VmdkInterop, ForeignDiffWithoutParentUuidIsRefused)
{
    if (!haveQemuImg())
        GTEST_SKIP() << "qemu-img not installed";
    DduTempDir Dir;
    std::string const strBase = Dir / "b.vmdk", strDiff = Dir / "d.vmdk";
    int iStatus = -1;
    runCommand("qemu-img create -f vmdk '" + strBase + "' 4M", &iStatus);
    std::string const strOut =
        runCommand("qemu-img create -f vmdk -b '" + strBase + "' -F vmdk '" + strDiff + "'", &iStatus);
    ASSERT_EQ(iStatus, 0) << strOut;
    Disk D;
    ASSERT_EQ(VDOpen(D, "VMDK", strBase.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    EXPECT_EQ(VDOpen(D, "VMDK", strDiff.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VERR_VD_VMDK_VALUE_NOT_FOUND);
}

} // namespace
