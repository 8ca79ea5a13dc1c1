// Memory objects in a user process's context: a kernel image locks, maps and copies memory of
// the simulated process whose device-control calls reach it.
#include "host-maps.h"
#include "rt-memobj-test-driver-ioctl.h"

#include <rt/err.h>
#include <rt/mem.h>

#include <nt/mm.h>
#include <nt/sim.h>

#include <gtest/gtest.h>

#include <string>

namespace {

bool IsReadOnlyHere(const void *pv)
{
    return HostPerms(pv).substr(0, 3) == "r--";
}

class R0ImageMemObj : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ntsim::Start();
        NTSTATUS rc;
        m_pDriver = ntsim::LoadDriver(QUIL_RT_MEMOBJ_TEST_DRIVER, u"\\Driver\\QuilRtMemTest", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        m_pProc = ntsim::CreateProcess();
        ASSERT_EQ(m_pProc->Open(u"\\\\.\\QuilRtMemTest", &m_hFile), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (m_hFile)
        {
            EXPECT_EQ(m_pProc->Close(m_hFile), STATUS_SUCCESS);
        }
        if (m_pDriver)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pDriver), STATUS_SUCCESS);
        }
        m_pProc.reset();
        ntsim::Stop();
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }

    RTMEMTESTDRVREQ Call(ULONG uCode, uint64_t uUserAddr, uint64_t cb, uint32_t fProt = 0)
    {
        RTMEMTESTDRVREQ req{};
        req.uUserAddr = uUserAddr;
        req.cb = cb;
        req.fProt = fProt;
        ULONG cbRet = 0;
        EXPECT_EQ(m_pProc->DeviceIoControl(m_hFile, uCode, &req, sizeof(req), &req, sizeof(req), &cbRet),
                  STATUS_SUCCESS);
        return req;
    }

    PDRIVER_OBJECT m_pDriver = nullptr;
    std::unique_ptr<ntsim::Process> m_pProc;
    HANDLE m_hFile = nullptr;
};

} // namespace

TEST_F(R0ImageMemObj, LockReportsTheFramesOfTheCallersBuffer)
{
    auto *pb = static_cast<uint8_t *>(m_pProc->AllocUser(2 * 4096));
    RTMEMTESTDRVREQ req = Call(RTMEMTESTDRV_IOCTL_LOCK, reinterpret_cast<uintptr_t>(pb) + 100, 4096);
    ASSERT_EQ(req.rc, VINF_SUCCESS);
    for (size_t i = 0; i < 2; i++)
    {
        EXPECT_EQ(req.aPhys[i], uint64_t(MmGetPhysicalAddress(pb + i * 4096).QuadPart)) << i;
        EXPECT_TRUE(ntsim::IsFrameKnown(req.aPhys[i] >> 12));
    }
    EXPECT_EQ(req.aPhys[2], ~uint64_t(0));
}

TEST_F(R0ImageMemObj, MappingsShowTheProcessesWritesAndStayReadOnlyWhenAsked)
{
    RTMEMTESTDRVREQ req = Call(RTMEMTESTDRV_IOCTL_MAP, 0, 0, RTMEMPROT_READ | RTMEMPROT_WRITE);
    ASSERT_EQ(req.rc, VINF_SUCCESS);
    auto *pbRw = reinterpret_cast<uint8_t *>(req.uResult);
    pbRw[123] = 0x6B;
    EXPECT_EQ(Call(RTMEMTESTDRV_IOCTL_PEEK, 0, 123).uResult, 0x6Bu);

    req = Call(RTMEMTESTDRV_IOCTL_MAP, 0, 0, RTMEMPROT_READ);
    ASSERT_EQ(req.rc, VINF_SUCCESS);
    auto *pbRo = reinterpret_cast<const uint8_t *>(req.uResult);
    EXPECT_EQ(pbRo[123], 0x6B);
    EXPECT_TRUE(IsReadOnlyHere(pbRo));
    EXPECT_FALSE(IsReadOnlyHere(pbRw));
}

TEST_F(R0ImageMemObj, CopiesFromTheCaller)
{
    auto *pb = static_cast<uint8_t *>(m_pProc->AllocUser(4096));
    pb[0] = 0x42;
    RTMEMTESTDRVREQ req = Call(RTMEMTESTDRV_IOCTL_COPY, reinterpret_cast<uintptr_t>(pb), 16);
    EXPECT_EQ(req.rc, VINF_SUCCESS);
    EXPECT_EQ(req.uResult, 0x42u);
    ASSERT_EQ(m_pProc->ProtectUser(pb, PAGE_NOACCESS), STATUS_SUCCESS);
    EXPECT_EQ(Call(RTMEMTESTDRV_IOCTL_COPY, reinterpret_cast<uintptr_t>(pb), 16).rc, VERR_ACCESS_DENIED);
    EXPECT_EQ(Call(RTMEMTESTDRV_IOCTL_COPY, reinterpret_cast<uintptr_t>(pb), 0).rc, VINF_SUCCESS);
}
