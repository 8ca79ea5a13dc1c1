// The console library as a driver module: the seven records and their registration.
#include <client/driver-registration.h>

#include <vmm/pdmdrv.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<const PDMDRVREG *> g_aRecorded;
int g_iFailAt = -1;

int recordRegistration(const PDMDRVREGCB *, const PDMDRVREG *pReg)
{
    if (static_cast<int>(g_aRecorded.size()) == g_iFailAt)
        return VERR_PDM_DRIVER_NAME_CLASH;
    g_aRecorded.push_back(pReg);
    return VINF_SUCCESS;
}

} // namespace

TEST(QuilCDriverTest, RegistersTheSevenRecordsInOrder)
{
    struct Expected
    {
        const char *pszName;
        const char *pszDescription;
        uint32_t fClass;
        uint32_t cbInstance;
        bool fReset;
    };
    Expected const aExpected[] = {
        {"MainMouse", "Main mouse driver (Main as in the API).", 0x1, 40, false},
        {"MainKeyboard", "Main keyboard driver (Main as in the API).", 0x2, 48, false},
        {"MainDisplay", "Main display driver (Main as in the API).", 0x4, 192, false},
        {"HGCM", "Main VMMDev driver (Main as in the API).", 0x100, 192, true},
        {"MainAudioSniffer", "Main Audio Sniffer driver (Main as in the API).", 0x80, 56, false},
        {"MainStatus", "Main status driver (Main as in the API).", 0x200, 72, false},
        {"MainPciRaw", "Main PCI raw driver (Main as in the API).", 0x10000, 24, true},
    };
    PDMDRVREGCB const callbacks{PDM_DRVREG_CB_VERSION, recordRegistration};
    g_aRecorded.clear();
    g_iFailAt = -1;
    ASSERT_EQ(VINF_SUCCESS, QuilDriversRegister(&callbacks, QUIL_VMM_INTERFACE_VERSION));
    ASSERT_EQ(7u, g_aRecorded.size());
    for (size_t i = 0; i < 7; i++)
    {
        const PDMDRVREG &r = *g_aRecorded[i];
        SCOPED_TRACE(aExpected[i].pszName);
        EXPECT_EQ(0xF0FF0010u, r.u32Version);
        EXPECT_EQ(0xF0FF0010u, r.u32VersionEnd);
        EXPECT_STREQ(aExpected[i].pszName, r.szName);
        EXPECT_EQ(std::string(32, '\0'), std::string(r.szRCMod, 32));
        EXPECT_EQ(std::string(32, '\0'), std::string(r.szR0Mod, 32));
        EXPECT_STREQ(aExpected[i].pszDescription, r.pszDescription);
        EXPECT_EQ(2u, r.fFlags);
        EXPECT_EQ(aExpected[i].fClass, r.fClass);
        EXPECT_EQ(0xFFFFFFFFu, r.cMaxInstances);
        EXPECT_EQ(aExpected[i].cbInstance, r.cbInstance);
        EXPECT_TRUE(r.pfnConstruct && r.pfnDestruct);
        EXPECT_EQ(aExpected[i].fReset, r.pfnReset != nullptr);
    }
}

TEST(QuilCDriverTest, StopsAtTheFirstFailureAndRefusesOtherVersions)
{
    PDMDRVREGCB const callbacks{PDM_DRVREG_CB_VERSION, recordRegistration};
    g_aRecorded.clear();
    g_iFailAt = 2;
    EXPECT_EQ(VERR_PDM_DRIVER_NAME_CLASH, QuilDriversRegister(&callbacks, QUIL_VMM_INTERFACE_VERSION));
    EXPECT_EQ(2u, g_aRecorded.size());

    g_aRecorded.clear();
    g_iFailAt = -1;
    EXPECT_EQ(VERR_VERSION_MISMATCH, QuilDriversRegister(&callbacks, 0x40002));
    EXPECT_TRUE(g_aRecorded.empty());
}
