// A kernel image with its own runtime next to the process's user-mode runtime: each formats
// with its own forms, and unloading the image leaves nothing behind.
#include "rt-test-driver-ioctl.h"

#include <rt/err.h>
#include <rt/format.h>

#include <nt/sim.h>

#include <gtest/gtest.h>

#include <string>

class R0Image : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ntsim::Start();
        NTSTATUS rc;
        m_pDriver = ntsim::LoadDriver(QUIL_RT_TEST_DRIVER, u"\\Driver\\QuilRtTest", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (m_pDriver)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pDriver), STATUS_SUCCESS);
        }
        ntsim::Stop();
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }

    PDRIVER_OBJECT m_pDriver = nullptr;
};

TEST_F(R0Image, DriverAndProcessFormatWithTheirOwnRuntimes)
{
    auto pProc = ntsim::CreateProcess();
    HANDLE hFile;
    ASSERT_EQ(pProc->Open(u"\\\\.\\QuilRtTest", &hFile), STATUS_SUCCESS);
    char szOut[64] = {};
    int const rc = VERR_NO_MEMORY;
    ULONG cbRet = 0;
    ASSERT_EQ(pProc->DeviceIoControl(hFile, RTTESTDRV_IOCTL_FORMAT, &rc, sizeof(rc), szOut, sizeof(szOut), &cbRet),
              STATUS_SUCCESS);
    EXPECT_EQ(std::string(szOut), "-8|\xC4\xAC");
    EXPECT_EQ(cbRet, 6u);
    ASSERT_EQ(pProc->DeviceIoControl(hFile, RTTESTDRV_IOCTL_HEAP, nullptr, 0, nullptr, 0, &cbRet), STATUS_SUCCESS);

    char szMine[64];
    RTStrPrintf(szMine, sizeof(szMine), "%Rrc|%ls", VERR_NO_MEMORY, RTTESTDRV_WIDE_TEXT);
    EXPECT_EQ(std::string(szMine), "VERR_NO_MEMORY|\xC3\x84\xE2\x82\xAC");
    EXPECT_EQ(pProc->Close(hFile), STATUS_SUCCESS);
}
