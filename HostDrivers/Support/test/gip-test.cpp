// The information page from simulated client processes: the read-only view, the update timer
// that runs while any session uses the page, and the new generation after a pause.
#include "supdrv-fixture.h"

#include "host-maps.h"

#include <sup/SUPGip.h>

#include <rt/err.h>

#include <chrono>
#include <thread>

#include <sys/uio.h>
#include <unistd.h>

namespace {

class SupGip : public SupDrv
{
protected:
    void SetUp() override
    {
        SupDrv::SetUp();
        Cookie();
    }

    SUPGIPMAP Map(ntsim::Process *pProc = nullptr, HANDLE hFile = nullptr)
    {
        std::vector<uint8_t> buf = Request(24, 48);
        ULONG cbRet = 0;
        EXPECT_EQ(Send(SUP_IOCTL_GIP_MAP, buf, &cbRet, pProc, hFile), STATUS_SUCCESS);
        EXPECT_EQ(cbRet, 48u);
        SUPGIPMAP out;
        memcpy(&out, buf.data(), sizeof(out));
        return out;
    }
    int Unmap(ntsim::Process *pProc = nullptr, HANDLE hFile = nullptr)
    {
        std::vector<uint8_t> buf = Request(24, 24);
        EXPECT_EQ(Send(SUP_IOCTL_GIP_UNMAP, buf, nullptr, pProc, hFile), STATUS_SUCCESS);
        return Hdr(buf)->rc;
    }
    static const SUPGlobalInfoPage *View(const SUPGIPMAP &map)
    {
        return reinterpret_cast<const SUPGlobalInfoPage *>(uintptr_t(map.Out.gipUserAddr));
    }
    static uint32_t TransactionId(const SUPGlobalInfoPage *pGip)
    {
        return __atomic_load_n(&pGip->cpus[0].transactionId, __ATOMIC_ACQUIRE);
    }
    /** One tick of the default clock (15.625 ms); returns once the updates it queued have run
     *  (the timer's deferred calls run on the processors' own threads). */
    static void Tick(const SUPGlobalInfoPage *pGip)
    {
        uint32_t const idBefore = TransactionId(pGip);
        ntsim::AdvanceTime(156250);
        // First the tick's own update (none comes while the timer is stopped), then quiet.
        auto const tFirst = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (TransactionId(pGip) == idBefore && std::chrono::steady_clock::now() < tFirst)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        uint32_t idLast = TransactionId(pGip);
        auto tLast = std::chrono::steady_clock::now();
        auto const tEnd = tLast + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < tEnd)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            uint32_t const id = TransactionId(pGip);
            if (id != idLast || (id & 1))
            {
                idLast = id;
                tLast = std::chrono::steady_clock::now();
            }
            else if (std::chrono::steady_clock::now() - tLast > std::chrono::milliseconds(50))
                return;
        }
    }
};

TEST_F(SupGip, ReadOnlyViewThatTicks)
{
    SUPGIPMAP map = Map();
    ASSERT_EQ(map.Hdr.rc, VINF_SUCCESS);
    EXPECT_NE(map.Out.gipPhysAddr, ~uint64_t(0));
    EXPECT_NE(map.Out.gipKernelAddr, 0u);
    const SUPGlobalInfoPage *pGip = View(map);
    ASSERT_NE(pGip, nullptr);
    EXPECT_EQ(pGip->u32Magic, SUPGIP_MAGIC);
    EXPECT_EQ(pGip->updateHz, 64u);
    EXPECT_EQ(pGip->cpuCount, 4);
    EXPECT_EQ(pGip->cPages, 1);
    // Clients read it but cannot change it.
    EXPECT_EQ(HostPerms(pGip).substr(0, 3), "r--");
    uint32_t uValue = 0;
    iovec local{&uValue, sizeof(uValue)};
    iovec remote{const_cast<SUPGlobalInfoPage *>(pGip), sizeof(uValue)};
    EXPECT_EQ(process_vm_writev(getpid(), &local, 1, &remote, 1, 0), -1);

    // The first user started the timer, due at once: after that first update each tick adds 2.
    ASSERT_EQ(pGip->u32Mode, SUPGIP_MODE_SYNC_TSC);
    Tick(pGip);
    uint32_t const idStart = TransactionId(pGip);
    EXPECT_GT(idStart, 2u);
    for (unsigned i = 1; i <= 3; i++)
    {
        Tick(pGip);
        EXPECT_EQ(TransactionId(pGip), idStart + 2 * i);
    }
    EXPECT_EQ(Unmap(), VINF_SUCCESS);
}

TEST_F(SupGip, OneUserPerSessionAndANewGenerationAfterAPause)
{
    SUPGIPMAP first = Map();
    ASSERT_EQ(first.Hdr.rc, VINF_SUCCESS);
    SUPGIPMAP second = Map();
    EXPECT_EQ(second.Out.gipUserAddr, first.Out.gipUserAddr);
    const auto *pKernel = reinterpret_cast<const SUPGlobalInfoPage *>(uintptr_t(first.Out.gipKernelAddr));
    Tick(pKernel);
    Tick(pKernel);
    // One unmap ends the session's use (it was counted once): the timer stops.
    EXPECT_EQ(Unmap(), VINF_SUCCESS);
    uint32_t const idPaused = TransactionId(pKernel);
    EXPECT_NE(idPaused % 4096, 0u);
    Tick(pKernel);
    EXPECT_EQ(TransactionId(pKernel), idPaused);
    EXPECT_EQ(Unmap(), VINF_SUCCESS);   // nothing left to unmap

    SUPGIPMAP again = Map();
    ASSERT_EQ(again.Hdr.rc, VINF_SUCCESS);
    EXPECT_EQ(TransactionId(View(again)) % 4096, 0u);
    EXPECT_GT(TransactionId(View(again)), idPaused);
    Tick(View(again));
    EXPECT_GT(TransactionId(View(again)), idPaused);
    EXPECT_EQ(Unmap(), VINF_SUCCESS);
}

TEST_F(SupGip, SessionEndUnmaps)
{
    // A second process keeps using the page while the first one ends without unmapping.
    std::unique_ptr<ntsim::Process> pOther = ntsim::CreateProcess();
    HANDLE hOther = nullptr;
    ASSERT_EQ(pOther->Open(u"\\\\.\\QuilDrv", &hOther), STATUS_SUCCESS);
    uint32_t const uCookie = m_u32Cookie, uSessionCookie = m_u32SessionCookie;
    Cookie(SUPDRV_IOCTL_INTERFACE_VERSION, pOther.get(), hOther);
    uint32_t const uOtherCookie = m_u32Cookie, uOtherSessionCookie = m_u32SessionCookie;
    SUPGIPMAP other = Map(pOther.get(), hOther);
    ASSERT_EQ(other.Hdr.rc, VINF_SUCCESS);
    m_u32Cookie = uCookie;
    m_u32SessionCookie = uSessionCookie;
    ASSERT_EQ(Map().Hdr.rc, VINF_SUCCESS);
    Tick(View(other));
    EXPECT_EQ(m_pProc->Close(m_hFile), STATUS_SUCCESS);
    m_hFile = nullptr;

    // The other session is now the only user: its unmap stops the timer, so its next map
    // starts a new generation.
    m_u32Cookie = uOtherCookie;
    m_u32SessionCookie = uOtherSessionCookie;
    EXPECT_EQ(Unmap(pOther.get(), hOther), VINF_SUCCESS);
    SUPGIPMAP again = Map(pOther.get(), hOther);
    ASSERT_EQ(again.Hdr.rc, VINF_SUCCESS);
    EXPECT_EQ(TransactionId(View(again)) % 4096, 0u);
    EXPECT_EQ(pOther->Close(hOther), STATUS_SUCCESS);
}

} // namespace
