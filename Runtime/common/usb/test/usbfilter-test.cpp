// The filter library and the filter manager, each test body run in this program on the
// user-mode runtime and inside a driver image on the kernel-mode runtime.
#include "usbfilter-cases.h"
#include "usbfilter-test-driver-ioctl.h"

#include "r0-fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class GTestReport final : public UsbFilterCaseReport
{
public:
    void Failed(const char *pszWhat, long long iItem, long long iActual, long long iExpected, unsigned uLine) override
    {
        ADD_FAILURE() << "case line " << uLine << ": " << pszWhat << " [row " << iItem << "]: " << iActual
                      << ", expected " << iExpected;
    }
};

} // namespace

TEST(USBFilterUser, RecordCases)
{
    GTestReport report;
    UsbFilterRecordCases(report);
}

TEST(USBFilterUser, ManagerCases)
{
    GTestReport report;
    UsbFilterManagerCases(report);
}

TEST(USBFilterUserThreads, AddMatchRemove)
{
    GTestReport report;
    UsbFilterManagerThreads(report, nullptr, [](unsigned cThreads, void (*pfnThread)(void *), void **papvArgs) {
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < cThreads; i++)
            threads.emplace_back(pfnThread, papvArgs[i]);
        for (std::thread &t : threads)
            t.join();
        return true;
    });
}

/** The test driver loaded on a fresh simulated kernel, and a process that talks to it. */
class USBFilterKernel : public R0Kernel
{
protected:
    void SetUp() override
    {
        R0Kernel::SetUp();
        NTSTATUS rc;
        m_pDriver = ntsim::LoadDriver(QUIL_USBFLT_TEST_DRIVER, u"\\Driver\\QuilUsbFltTest", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        m_pProc = ntsim::CreateProcess();
        ASSERT_EQ(m_pProc->Open(u"\\\\.\\QuilUsbFltTest", &m_hFile), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (m_hFile)
        {
            EXPECT_EQ(m_pProc->Close(m_hFile), STATUS_SUCCESS);
        }
        m_pProc.reset();
        if (m_pDriver)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pDriver), STATUS_SUCCESS);
        }
        R0Kernel::TearDown();
    }

    /** Runs one test body in the driver; its failures, one per line. */
    std::string Run(ULONG uCode)
    {
        std::vector<char> out(64 * 1024);
        ULONG cbRet = 0;
        EXPECT_EQ(m_pProc->DeviceIoControl(m_hFile, uCode, nullptr, 0, out.data(), ULONG(out.size()), &cbRet),
                  STATUS_SUCCESS);
        return std::string(out.data());
    }

    PDRIVER_OBJECT m_pDriver = nullptr;
    std::unique_ptr<ntsim::Process> m_pProc;
    HANDLE m_hFile = nullptr;
};

TEST_F(USBFilterKernel, RecordCases)
{
    EXPECT_EQ(Run(USBFLTTEST_IOCTL_RECORD_CASES), "");
}

TEST_F(USBFilterKernel, ManagerCases)
{
    EXPECT_EQ(Run(USBFLTTEST_IOCTL_MANAGER_CASES), "");
}

class USBFilterKernelThreads : public USBFilterKernel
{
};

TEST_F(USBFilterKernelThreads, AddMatchRemoveOneAtDispatchLevel)
{
    EXPECT_EQ(Run(USBFLTTEST_IOCTL_MANAGER_THREADS), "");
}
