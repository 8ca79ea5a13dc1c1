// The console library as a driver module: the seven records and their registration.
#include "release-log-capture.h"

#include <client/driver-registration.h>

#include <vmm/pdmdrv.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Records in the order the callback accepted them. The tests run in one process and share this
// list and g_iFailAt, so each test resets both before it registers. Only pointers are kept and
// they are read after QuilDriversRegister has returned, so the records must outlive that call.
std::vector<const PDMDRVREG *> g_aRecorded;
// The number of accepted records at which the callback refuses the next one. A size is never
// negative, so -1 refuses none.
int g_iFailAt = -1;

int recordRegistration(const PDMDRVREGCB *, const PDMDRVREG *pReg)
{
    // With g_iFailAt at 2, sizes 0 and 1 pass and the third call returns the error without
    // recording. The cast keeps the comparison signed, as -1 needs.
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
        // Only what differs between the drivers is listed here; the values they share are literals
        // in the loop below.
        const char *pszName;
        const char *pszDescription;
        uint32_t fClass;
        uint32_t cbInstance;
        bool fReset;
    };
    // Row i is compared with record i, so the rows stand in the required registration order. The
    // instance sizes are compared exactly: a driver whose size changes needs its row changed too.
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
    // Fatal, because the loop indexes seven entries.
    ASSERT_EQ(7u, g_aRecorded.size());
    for (size_t i = 0; i < 7; i++)
    {
        const PDMDRVREG &r = *g_aRecorded[i];
        SCOPED_TRACE(aExpected[i].pszName);
        EXPECT_EQ(0xF0FF0010u, r.u32Version);
        EXPECT_EQ(0xF0FF0010u, r.u32VersionEnd);
        EXPECT_STREQ(aExpected[i].pszName, r.szName);
        // Comparing all 32 bytes, not a C string, also catches bytes left behind a leading NUL.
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
    // The refused record is not pushed, so the two accepted before it remain.
    EXPECT_EQ(2u, g_aRecorded.size());

    g_aRecorded.clear();
    g_iFailAt = -1;
    EXPECT_EQ(VERR_VERSION_MISMATCH, QuilDriversRegister(&callbacks, 0x40002));
    // An empty list shows that the version was refused before the callback was called at all.
    EXPECT_TRUE(g_aRecorded.empty());
}

TEST(QuilCDriverTest, SnifferAndRawPciCheckTheInstanceAndHelperVersions)
{
    PDMDRVREGCB const callbacks{PDM_DRVREG_CB_VERSION, recordRegistration};
    g_aRecorded.clear();
    g_iFailAt = -1;
    ASSERT_EQ(VINF_SUCCESS, QuilDriversRegister(&callbacks, QUIL_VMM_INTERFACE_VERSION));
    // The instance version is checked first; a refused helper version shows that it passed.
    struct Case
    {
        // The drivers' own version is 0xf0fe0010. 0xF0FE0011 gets past the instance check, while
        // 0xF0FE0020 and 0xF0FE000F are refused by it.
        uint32_t u32Instance;
        // The cases that expect an instance mismatch carry the matching helper version, so that
        // only the instance can be the cause.
        uint32_t u32Helper;
        int rcExpected;
        const char *pszLine; ///< the second log line, the first being the assertion's
    } const aCases[] = {
        {0xF0FE0011, 0xF0FC0020, VERR_PDM_DRVHLPR3_VERSION_MISMATCH, "DrvHlp=0xf0fc0020  mine=0xf0fb0020\n"},
        {0xF0FE0020, PDM_DRVHLPR3_VERSION, VERR_PDM_DRVINS_VERSION_MISMATCH, "DrvIns=0xf0fe0020  mine=0xf0fe0010\n"},
        {0xF0FE000F, PDM_DRVHLPR3_VERSION, VERR_PDM_DRVINS_VERSION_MISMATCH, "DrvIns=0xf0fe000f  mine=0xf0fe0010\n"},
    };
    for (const char *pszDriver : {"MainAudioSniffer", "MainPciRaw"})
    {
        const PDMDRVREG *pReg = nullptr;
        for (const PDMDRVREG *p : g_aRecorded)
            if (std::strcmp(p->szName, pszDriver) == 0)
                pReg = p;
        ASSERT_TRUE(pReg) << pszDriver;
        for (Case const &c : aCases)
        {
            SCOPED_TRACE(testing::Message() << pszDriver << " " << std::hex << c.u32Instance);
            // Apart from the version every helper is null, so the constructor has to return before
            // it calls one.
            PDMDRVHLPR3 Hlp{};
            Hlp.u32Version = c.u32Helper;
            // The driver's own data follows the PDMDRVINS header in one zeroed block, for
            // MainPciRaw 24 bytes more than the header.
            std::vector<uint8_t> abIns(sizeof(PDMDRVINS) + pReg->cbInstance);
            auto *pDrvIns = reinterpret_cast<PDMDRVINS *>(abIns.data());
            pDrvIns->u32Version = c.u32Instance;
            pDrvIns->pReg = pReg;
            pDrvIns->pHlpR3 = &Hlp;
            // Made anew for each case and before the constructor runs, so that the lines counted
            // below are this call's.
            ReleaseLogCapture Log;
            EXPECT_EQ(c.rcExpected, pReg->pfnConstruct(pDrvIns, nullptr, 0));
            std::vector<std::string> const aLines = Log.lines();
            ASSERT_EQ(2u, aLines.size());
            // Position 0 means that the line begins with this text.
            EXPECT_EQ(0u, aLines[0].find("AssertLogRel ")) << aLines[0];
            EXPECT_NE(std::string::npos, aLines[0].find("PDM_VERSION_ARE_COMPATIBLE(")) << aLines[0];
            EXPECT_EQ(c.pszLine, aLines[1]);
        }
    }
}
