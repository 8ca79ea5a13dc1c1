// Processors and hardware virtualization: the answers from a fixture of the system's processor
// files, and the counts on this machine.
#include <rt/err.h>
#include <rt/hwvirt.h>
#include <rt/mp.h>

#include <gtest/gtest.h>

#include "temp-dir.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

const char g_szCpuInfo[] = "processor\t: 0\n"
                           "vendor_id\t: GenuineIntel\n"
                           "model name\t: Example CPU @ 3.40GHz\n"
                           "cpu MHz\t\t: 3392.117\n"
                           "flags\t\t: fpu pae msr vmxe\n"
                           "\n"
                           "processor\t: 1\n"
                           "vendor_id\t: GenuineIntel\n"
                           "model name\t: Example CPU @ 3.40GHz  \n"
                           "cpu MHz\t\t: 2445.904\n"
                           "flags\t\t: fpu pae msr vmxe\n"
                           "\n"
                           "processor\t: 3\n"
                           "vendor_id\t: GenuineIntel\n"
                           "model name\t: Other CPU\n"
                           "flags\t\t: fpu pae msr vmxe\n"
                           "\n";

class MpFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        write("sys/devices/system/cpu/possible", "0-7\n");
        write("sys/devices/system/cpu/present", "0-3\n");
        write("sys/devices/system/cpu/online", "0-1,3\n");
        write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3400000\n");
        write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "1200000\n");
        write("proc/cpuinfo", g_szCpuInfo);
        RTMpTestSetRoot(m_dir.path().c_str());
    }
    void TearDown() override { RTMpTestSetRoot(nullptr); }

    void write(const std::string &strRel, const std::string &strText)
    {
        std::filesystem::path const path = m_dir / strRel;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << strText;
    }

    TempDir m_dir;
};

TEST_F(MpFixture, CountsAndSetsFollowTheLists)
{
    EXPECT_EQ(RTMpGetCount(), 8u);
    EXPECT_EQ(RTMpGetPresentCount(), 4u);
    EXPECT_EQ(RTMpGetOnlineCount(), 3u);
    EXPECT_TRUE(RTMpIsCpuPresent(2));
    EXPECT_FALSE(RTMpIsCpuOnline(2));
    EXPECT_TRUE(RTMpIsCpuOnline(3));
    EXPECT_FALSE(RTMpIsCpuPresent(4));
    EXPECT_FALSE(RTMpIsCpuPresent(NIL_RTCPUID));
    RTCPUSET Set;
    EXPECT_EQ(RTMpGetOnlineSet(&Set), &Set);
    EXPECT_EQ(Set.bmSet[0], UINT64_C(0xb));
    EXPECT_EQ(RTMpCpuIdFromSetIndex(3), 3u);
    EXPECT_EQ(RTMpCpuIdFromSetIndex(-1), NIL_RTCPUID);
    EXPECT_EQ(RTMpCpuIdFromSetIndex(256), NIL_RTCPUID);
}

TEST_F(MpFixture, ListTextsAndUnreadableLists)
{
    long const cConf = sysconf(_SC_NPROCESSORS_CONF);
    struct
    {
        const char *pszText;
        long cExpected;
    } const aCases[] = {
        { "0-7\n", 8 },
        { "0,2-3\n", 3 },
        { "5\n", 1 },
        { "\n", 0 },             // no processor at all
        { "0-300\n", 256 },      // ids past the set are not counted
        { "3-1\n", cConf },      // malformed: the C library's count
        { "0-3;7\n", cConf },
        { "x\n", cConf },
    };
    for (auto const &c : aCases)
    {
        write("sys/devices/system/cpu/possible", c.pszText);
        EXPECT_EQ(static_cast<long>(RTMpGetCount()), c.cExpected) << c.pszText;
    }
    std::filesystem::remove(m_dir / "sys/devices/system/cpu/possible");
    EXPECT_EQ(static_cast<long>(RTMpGetCount()), cConf);
}

TEST_F(MpFixture, FrequenciesFromCpufreqElseCpuInfo)
{
    EXPECT_EQ(RTMpGetMaxFrequency(0), 3400u);
    EXPECT_EQ(RTMpGetCurFrequency(0), 1200u);
    EXPECT_EQ(RTMpGetMaxFrequency(1), 2445u); // no cpufreq: the measured clock, whole MHz
    EXPECT_EQ(RTMpGetCurFrequency(1), 2445u);
    EXPECT_EQ(RTMpGetCurFrequency(3), 0u);    // online, but no clock listed
    EXPECT_EQ(RTMpGetMaxFrequency(2), 0u);    // offline
    EXPECT_EQ(RTMpGetMaxFrequency(9), 0u);    // not present
}

TEST_F(MpFixture, DescriptionOfOnlineProcessorsOnly)
{
    char szDesc[80];
    EXPECT_EQ(RTMpGetDescription(1, szDesc, sizeof(szDesc)), VINF_SUCCESS);
    EXPECT_STREQ(szDesc, "Example CPU @ 3.40GHz");
    EXPECT_EQ(RTMpGetDescription(3, szDesc, sizeof(szDesc)), VINF_SUCCESS);
    EXPECT_STREQ(szDesc, "Other CPU");
    char szSmall[8];
    EXPECT_EQ(RTMpGetDescription(0, szSmall, sizeof(szSmall)), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szSmall, "Example");
    EXPECT_EQ(RTMpGetDescription(2, szDesc, sizeof(szDesc)), VERR_CPU_OFFLINE);
    EXPECT_EQ(RTMpGetDescription(4, szDesc, sizeof(szDesc)), VERR_CPU_NOT_FOUND);
    EXPECT_EQ(RTMpGetDescription(0, nullptr, sizeof(szDesc)), VERR_INVALID_PARAMETER);
}

TEST_F(MpFixture, HardwareVirtualizationFromTheFlags)
{
    struct
    {
        const char *pszVendor;
        const char *pszFlags;
        int rcExpected;
    } const aCases[] = {
        { "GenuineIntel", "fpu vmx pae", VINF_SUCCESS },
        { "GenuineIntel", "fpu pae vmx", VINF_SUCCESS },
        { "AuthenticAMD", "svm fpu", VINF_SUCCESS },
        { "GenuineIntel", "fpu vmxe pae", VERR_VMX_NO_VMX }, // whole flags only
        { "AuthenticAMD", "fpu pae", VERR_SVM_NO_SVM },
        { "SomeOtherMaker", "", VERR_VMX_NO_VMX },
    };
    for (auto const &c : aCases)
    {
        write("proc/cpuinfo", std::string("processor\t: 0\nvendor_id\t: ") + c.pszVendor + "\nflags\t\t: " + c.pszFlags
                                  + "\n\nprocessor\t: 1\nflags\t\t: vmx svm\n");
        EXPECT_EQ(SUPR3QueryVTxSupported(), c.rcExpected) << c.pszVendor << " " << c.pszFlags;
    }
    std::filesystem::remove(m_dir / "proc/cpuinfo");
    EXPECT_EQ(SUPR3QueryVTxSupported(), VERR_FILE_NOT_FOUND);
}

TEST(RTMp, ThisMachineAgreesWithTheCLibrary)
{
    EXPECT_EQ(static_cast<long>(RTMpGetOnlineCount()), sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_GE(RTMpGetCount(), RTMpGetPresentCount());
    EXPECT_GE(RTMpGetPresentCount(), RTMpGetOnlineCount());
    EXPECT_TRUE(RTMpIsCpuOnline(0));
    char szDesc[256];
    EXPECT_EQ(RTMpGetDescription(0, szDesc, sizeof(szDesc)), VINF_SUCCESS);
}

} // namespace
