// The region callbacks the driver offers the 3D client driver: the version check, the query
// buffer that grows to what the kernel holds, records handed out one per call, the wait on the
// registry's event; and the process exit on a failed kernel context or notification escape.
#include "umd-world.h"

#include <QuilDev/DispIfEscape.h>

#include <cstring>
#include <vector>

using namespace umd_world;

namespace {

struct RegionsOut
{
    uint64_t hContext;
    void *pvPayload;
};

struct Callbacks
{
    int32_t (*pfnEnableEvents)();
    int32_t (*pfnDisableEvents)();
    int32_t (*pfnGetRegions)(RegionsOut *, uint32_t);
    int32_t (*pfnWaitForInquiries)();
};

std::vector<int> g_aExits;

void recordExit(int iStatus)
{
    g_aExits.push_back(iStatus);
}

/** A kernel answer: the records (size, context-record address, payload byte) it returns of
 *  those it holds. */
struct Queued
{
    uint32_t cb;
    uint8_t bFill;
};

} // namespace

class UmdRegions : public UmdWorld
{
protected:
    void SetUp() override
    {
        UmdWorld::SetUp();
        auto pfnGet = reinterpret_cast<HRESULT (*)(uint32_t, void *)>(dlsym(m_hUmd, "QuilDispMpGetCallbacks"));
        ASSERT_NE(pfnGet, nullptr);
        ASSERT_EQ(pfnGet(11, &m_Cb), S_OK);
        m_Cb.pfnEnableEvents();
        m_ppfnExit = static_cast<void (**)(int)>(dlsym(m_hUmd, "g_pfnQuilDispExit"));
        ASSERT_NE(m_ppfnExit, nullptr);
        m_pfnOldExit = *m_ppfnExit;
        *m_ppfnExit = recordExit;
        g_aExits.clear();
        m_pfnSignal = reinterpret_cast<int (*)(void *)>(dlsym(m_hUmd, "_Z16RTSemEventSignalP13RTSEMEVENTINT"));
        ASSERT_NE(m_pfnSignal, nullptr);
    }
    void TearDown() override
    {
        if (m_Cb.pfnDisableEvents)
            m_Cb.pfnDisableEvents();
        if (m_ppfnExit)
            *m_ppfnExit = m_pfnOldExit;
        UmdWorld::TearDown();
    }

    /** A device, and the event and context-record address its context gave the kernel. */
    void Device()
    {
        OpenDevice();
        QUILWDDM_CREATECONTEXT_INFO rec;
        std::vector<uint8_t> const ab = m_pRt->ContextData();
        ASSERT_EQ(ab.size(), sizeof(rec));
        memcpy(&rec, ab.data(), sizeof(rec));
        m_pvEvent = reinterpret_cast<void *>(uintptr_t(rec.hUmEvent));
        m_u64Record = rec.u64UmInfo;
    }

    /** The kernel's answers to the notification escapes: the buffer sizes asked with, and
     *  each answer's returned records out of what is held. */
    void Kernel(uint32_t cbHeld, std::vector<Queued> aReturned)
    {
        m_pRt->InterceptEscape = [this, cbHeld, aReturned](void *pv, UINT cb) {
            m_acbAsked.push_back(cb);
            auto *pb = static_cast<uint8_t *>(pv);
            QUILDISPIFESCAPE_NOTIFICATIONS hdr{};
            memcpy(&hdr, pb, sizeof(hdr));
            if (hdr.hdr.escapeCode != QUILESC_GETNOTIFICATIONS)
                return E_INVALIDARG;
            uint32_t off = sizeof(hdr);
            for (const Queued &q : aReturned)
            {
                if (off + q.cb > cb)
                    break;
                memset(pb + off, q.bFill, q.cb);
                memcpy(pb + off + 8, &q.cb, 4);
                memcpy(pb + off + 16, &m_u64Record, 8);
                off += q.cb;
            }
            hdr.cbCopied = off - uint32_t(sizeof(hdr));
            hdr.cbRemaining = cbHeld - hdr.cbCopied;
            hdr.cbNext = hdr.cbCopied || aReturned.empty() ? 0 : aReturned[0].cb;
            memcpy(pb, &hdr, sizeof(hdr));
            return S_OK;
        };
    }

    void Signal() { ASSERT_EQ(m_pfnSignal(m_pvEvent), 0); }

    Callbacks m_Cb{};
    void (**m_ppfnExit)(int) = nullptr;
    void (*m_pfnOldExit)(int) = nullptr;
    int (*m_pfnSignal)(void *) = nullptr;
    void *m_pvEvent = nullptr;
    uint64_t m_u64Record = 0;
    std::vector<UINT> m_acbAsked;
};

TEST_F(UmdRegions, OnlyVersionElevenFillsTheTable)
{
    auto pfnGet = reinterpret_cast<HRESULT (*)(uint32_t, void *)>(dlsym(m_hUmd, "QuilDispMpGetCallbacks"));
    Callbacks t;
    memset(&t, 0xAB, sizeof(t));
    EXPECT_EQ(pfnGet(10, &t), E_INVALIDARG);
    std::vector<uint8_t> const ab(reinterpret_cast<uint8_t *>(&t), reinterpret_cast<uint8_t *>(&t) + sizeof(t));
    EXPECT_EQ(ab, std::vector<uint8_t>(sizeof(t), 0xAB));
    EXPECT_NE(m_Cb.pfnGetRegions, nullptr);
    EXPECT_EQ(m_Cb.pfnWaitForInquiries(), 0);
}

TEST_F(UmdRegions, BufferGrowsToTheFirstRecordThenRecordsComeOutOnePerCall)
{
    Device();
    // 10,000 bytes held, the first record 5,000: nothing fits 4,000 bytes.
    Kernel(10000, {{5000, 0x11}, {4900, 0x22}});
    Signal();
    RegionsOut out{};
    ASSERT_EQ(m_Cb.pfnGetRegions(&out, 5000), 0);
    EXPECT_EQ(m_acbAsked, std::vector<UINT>({4000, 10000}));
    EXPECT_EQ(out.hContext, uint64_t(uintptr_t(m_pRt->KernelContext())));
    EXPECT_EQ(static_cast<uint8_t *>(out.pvPayload)[0], 0x11);
    // The second record of that answer without asking the kernel again.
    ASSERT_EQ(m_Cb.pfnGetRegions(&out, 5000), 0);
    EXPECT_EQ(m_acbAsked.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t *>(out.pvPayload)[0], 0x22);
    EXPECT_EQ(out.hContext, uint64_t(uintptr_t(m_pRt->KernelContext())));
}

TEST_F(UmdRegions, AHugeFirstRecordIsNotCappedAndAQuietKernelTimesOut)
{
    Device();
    Kernel(0x2000000, {{0x2000000, 0x33}});
    Signal();
    RegionsOut out{};
    ASSERT_EQ(m_Cb.pfnGetRegions(&out, 5000), 0);
    // Grown to the record's size, then once more for the answer's header.
    EXPECT_EQ(m_acbAsked, std::vector<UINT>({4000, 0x2000000, 0x2001000}));
    // Nothing queued any more: the kernel is asked once, then the event stays quiet.
    Kernel(0, {});
    m_acbAsked.clear();
    EXPECT_EQ(m_Cb.pfnGetRegions(&out, 50), 0x102);
    EXPECT_EQ(m_acbAsked, std::vector<UINT>({0x2001000}));
    m_acbAsked.clear();
    EXPECT_EQ(m_Cb.pfnGetRegions(&out, 50), 0x102);   // the pending mark cleared: not asked
    EXPECT_TRUE(m_acbAsked.empty());
}

TEST_F(UmdRegions, WithoutAContextTheWaitTimesOut)
{
    RegionsOut out{};
    EXPECT_EQ(m_Cb.pfnGetRegions(&out, 50), 0x102);
    EXPECT_TRUE(m_pRt->TakeEscapes().empty());
}

TEST_F(UmdRegions, FailuresOfTheKernelEndTheProcess)
{
    Device();
    m_pRt->InterceptEscape = [](void *, UINT) { return E_FAIL; };
    Signal();
    RegionsOut out{};
    EXPECT_EQ(m_Cb.pfnGetRegions(&out, 5000), E_FAIL);
    EXPECT_EQ(g_aExits, std::vector<int>({1}));

    // A device whose kernel context cannot be made.
    g_aExits.clear();
    m_pRt->InterceptEscape = nullptr;
    ASSERT_EQ(m_pRt->DestroyDevice(), S_OK);
    m_pRt->fFailContextCreation = true;
    EXPECT_EQ(m_pRt->CreateDevice(), E_FAIL);
    EXPECT_EQ(g_aExits, std::vector<int>({1}));
}
