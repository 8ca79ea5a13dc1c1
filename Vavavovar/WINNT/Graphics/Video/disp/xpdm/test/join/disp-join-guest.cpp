// The guest half of the display driver's join: the same pieces the driver's own tests start,
// over the graphics device the join test shares with the console's "vga".
#include "disp-join-guest.h"

#include "QuilDisp.h"

#include "guest-test-image.h"

#include <dispeng/sim.h>
#include <guestdev/graphics-device.h>
#include <guestdev/integration-device.h>
#include <videoport/sim.h>

#include <nt/sim.h>

#include <dlfcn.h>

namespace dispjoin {

// Runs the guest drivers in the test's process, over video memory given by the caller. The
// constructor starts the kernel and the graphics device, Enable loads the drivers and sets a
// 32-bit mode, and Disable removes the drivers but leaves kernel and device running until the
// destructor. Fill, Copy and Line go through the engine without checking it, so they need a
// successful Enable first. The methods that read the ring or the screen go through pPdev and
// return zero, null or an empty list without it.
struct Guest::Impl
{
    std::unique_ptr<guestdev::GraphicsDevice> pGfx;
    std::unique_ptr<guestdev::IntegrationDevice> pDev;
    PDRIVER_OBJECT pGuestDriver = nullptr;
    PDEVICE_OBJECT pGuestPdo = nullptr;
    PDRIVER_OBJECT pMiniport = nullptr;
    std::unique_ptr<vpsim::Adapter> pAdapter;
    void *pvDisp = nullptr;
    std::unique_ptr<dispsim::Engine> pEngine;
    DispPdev *pPdev = nullptr;
    bool fOk = false;

    // Returns void because gtest's ASSERT macros leave with a plain return; a failed check skips
    // all later steps, and Disable copes with the adapter, image or miniport being absent.
    void start(uint32_t cx, uint32_t cy)
    {
        pDev = std::make_unique<guestdev::IntegrationDevice>();
        pDev->SetMouse(0x2, 0, 0);
        GuestTestImageStart(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", *pDev, &pGuestDriver, &pGuestPdo);
        NTSTATUS rc;
        pMiniport = ntsim::LoadDriver(QUIL_VIDEO_IMAGE, u"\\Driver\\QuilVideo", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        pAdapter = std::make_unique<vpsim::Adapter>(pMiniport);
        ASSERT_EQ(pAdapter->FindAdapter(), NO_ERROR);
        ASSERT_TRUE(pAdapter->Initialize());
        pvDisp = dlopen(QUIL_DISP_IMAGE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(pvDisp, nullptr) << dlerror();
        auto pfn = reinterpret_cast<dispsim::Engine::PFN_DrvEnableDriver>(dlsym(pvDisp, "DrvEnableDriver"));
        ASSERT_NE(pfn, nullptr);
        pEngine = std::make_unique<dispsim::Engine>(pfn);
        ASSERT_TRUE(pEngine->EnableDriver());
        pPdev = static_cast<DispPdev *>(pEngine->EnablePDEV(dispsim::MiniportHandle(pAdapter.get()), cx, cy, 32));
        ASSERT_NE(pPdev, nullptr);
        ASSERT_NE(pEngine->EnableSurface(), nullptr);
        ASSERT_TRUE(pPdev->bHGSMISupported);
        fOk = true;
    }
};

// The device exists from here on, so Device can be handed out before any driver is loaded.
Guest::Guest(uint8_t *pbVRAM, uint32_t cbVRAM) : m_p(std::make_unique<Impl>())
{
    ntsim::Config cfg;
    cfg.fManualTime = false;
    ntsim::Start(cfg);
    guestdev::GraphicsConfig gcfg;
    gcfg.pbVRAM = pbVRAM;
    gcfg.cbVRAM = cbVRAM;
    gcfg.cbHostAreaWanted = 0x10000;
    m_p->pGfx = std::make_unique<guestdev::GraphicsDevice>(gcfg);
}

// The pointer is borrowed: it stays valid across Disable and ends with the Guest.
guestdev::GraphicsDevice *Guest::Device() const
{
    return m_p->pGfx.get();
}

bool Guest::Enable(uint32_t cx, uint32_t cy)
{
    m_p->start(cx, cy);
    return m_p->fOk;
}

void Guest::Disable()
{
    m_p->pEngine.reset();
    // The structure belongs to the display driver, so the pointer is dropped before the image is
    // closed.
    m_p->pPdev = nullptr;
    if (m_p->pvDisp)
        dlclose(m_p->pvDisp);
    // Cleared because the destructor calls Disable again, which must not close the same handle
    // twice.
    m_p->pvDisp = nullptr;
    if (m_p->pAdapter)
        m_p->pAdapter->ResetHw();
    m_p->pAdapter.reset();
    if (m_p->pMiniport)
    {
        EXPECT_EQ(ntsim::UnloadDriver(m_p->pMiniport), STATUS_SUCCESS);
    }
    m_p->pMiniport = nullptr;
    GuestTestImageStop(m_p->pGuestDriver, m_p->pGuestPdo);
    m_p->pGuestDriver = nullptr;
    m_p->pGuestPdo = nullptr;
    m_p->pDev.reset();
}

Guest::~Guest()
{
    Disable();
    m_p->pGfx.reset();
    ntsim::Stop();
    for (const std::string &s : ntsim::TakeFailures())
        ADD_FAILURE() << "kernel check: " << s;
}

// Zero means either that no event bit is set or that there is no ring. The load is atomic because
// the host side shares this word.
uint32_t Guest::HostEvents() const
{
    QLVABuffer *pRing = m_p->pPdev ? m_p->pPdev->qlvaCtx.pQLVA : nullptr;
    return pRing ? __atomic_load_n(&pRing->u32HostEvents, __ATOMIC_ACQUIRE) : 0;
}

std::vector<uint32_t> Guest::UnreadRecords() const
{
    std::vector<uint32_t> v;
    const QLVABuffer *pRing = m_p->pPdev ? m_p->pPdev->qlvaCtx.pQLVA : nullptr;
    if (!pRing)
        return v;
    // Equal indexes mean an empty ring, and the free slot itself is not read. The modulo carries
    // the walk over the end: from the last slot to a free index of 1, it visits the last slot and
    // slot 0. Nothing is consumed, so a second call sees the same records.
    for (uint32_t i = pRing->indexRecordFirst; i != pRing->indexRecordFree; i = (i + 1) % QLVA_MAX_RECORDS)
        v.push_back(pRing->aRecords[i] & ~QLVA_F_RECORD_PARTIAL);
    return v;
}

bool Guest::Fill(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t uColour, unsigned cClip)
{
    std::vector<RECTL> rects;
    // Clip bands are 20 wide and start every 40: l = 0 and cClip = 3 give 0-20, 40-60 and 80-100,
    // whatever r is. The LONG cast keeps the sum signed for a negative l.
    for (unsigned i = 0; i < cClip; i++)
        rects.push_back(RECTL{l + LONG(i) * 40, t, l + LONG(i) * 40 + 20, b});
    dispsim::Clip clip(rects);
    RECTL rc{l, t, r, b};
    BRUSHOBJ bo{uColour, nullptr, 0};
    auto pfn = m_p->pEngine->Fn<decltype(&DrvBitBlt)>(INDEX_DrvBitBlt);
    // With cClip 0 a null clip is passed and the whole rectangle is filled; 0xF0F0 copies the
    // brush colour.
    return pfn(m_p->pEngine->Screen(), nullptr, nullptr, cClip ? clip.Obj() : nullptr, nullptr, &rc, nullptr, nullptr,
               &bo, nullptr, 0xF0F0);
}

bool Guest::Copy(int32_t l, int32_t t, int32_t r, int32_t b, int32_t xSrc, int32_t ySrc)
{
    return m_p->pEngine->CopyRect(RECTL{l, t, r, b}, POINTL{xSrc, ySrc});
}

bool Guest::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t uColour)
{
    // Right and bottom are exclusive, so 1 is added: (0,300) to (50,300) gives 0, 300, 51, 301,
    // where a flat line would otherwise have empty bounds. Min and max allow either direction.
    RECTL const bounds{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + 1, std::max(y1, y2) + 1};
    return m_p->pEngine->LineTo(x1, y1, x2, y2, uColour, &bounds);
}

const uint8_t *Guest::Screen() const
{
    return m_p->pPdev ? static_cast<const uint8_t *>(m_p->pPdev->memInfo.FrameBufferBase) : nullptr;
}

// Bytes from one row to the next; pixel (x, y) lies at y * Pitch() + x * 4 from Screen(), as
// Enable asks for 32 bits.
int32_t Guest::Pitch() const
{
    return m_p->pPdev ? m_p->pPdev->lDeltaScreen : 0;
}

} // namespace dispjoin
