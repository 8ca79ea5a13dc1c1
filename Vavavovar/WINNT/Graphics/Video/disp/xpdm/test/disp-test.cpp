// The display driver enabled by the display engine stand-in over the miniport: the entry table,
// the mode list, the surface over video memory with host reporting, the hooked drawing calls and
// their ring records, saved screen bits, the pointer and the palette.
#include "disp-world.h"

#include <cstring>

using disp_world::DispWorld;

namespace {

class PalettePorts : public ntsim::PortModel
{
public:
    uint32_t Read(uint16_t, unsigned) override { return 0xFF; }
    void Write(uint16_t, unsigned, uint32_t) override { cWrites++; }
    unsigned cWrites = 0;
};

TEST_F(DispWorld, EntryTableAndModeList)
{
    EXPECT_EQ(m_pEngine->DriverVersion(), 0x30000u);
    EXPECT_EQ(m_pEngine->FunctionCount(), 28u);
    EXPECT_NE(m_pEngine->Function(INDEX_DrvNotify), nullptr);
    EXPECT_EQ(m_pEngine->Function(INDEX_DrvOffset), nullptr);

    auto pfnGetModes = m_pEngine->Fn<ULONG (*)(HANDLE, ULONG, DEVMODEW *)>(INDEX_DrvGetModes);
    HANDLE const h = dispsim::MiniportHandle(m_pAdapter.get());
    ULONG const cb = pfnGetModes(h, 0, nullptr);
    ASSERT_GE(cb, 3u * 220);
    EXPECT_EQ(cb % 220, 0u);
    DEVMODEW adm[3] = {};
    EXPECT_EQ(pfnGetModes(h, 500, adm), 440u);
    EXPECT_EQ(adm[0].dmSize, 220u);
    EXPECT_EQ(adm[0].dmFields, 0x7C0000u);
    EXPECT_EQ(adm[0].dmPelsWidth, 800u);
    EXPECT_EQ(adm[1].dmBitsPerPel, 16u);
    EXPECT_EQ(adm[2].dmSize, 0u);   // not written
    EXPECT_EQ(std::u16string(adm[0].dmDeviceName), u"QuilVideo");

    // No mode of the size asked.
    EXPECT_EQ(m_pEngine->EnablePDEV(h, 1000, 700, 32), nullptr);
}

class DispOlderEngine : public DispWorld
{
protected:
    ULONG EngineVersion() override { return 0x20000; }
};

TEST_F(DispOlderEngine, OlderEngineTakesTheFirstUsableModeWhenNoneIsAsked)
{
    EXPECT_EQ(m_pEngine->FunctionCount(), 27u);
    EXPECT_NE(m_pEngine->Function(INDEX_DrvOffset), nullptr);
    GDIINFO gdi{};
    DEVINFO dev{};
    auto *pDev = static_cast<DispPdev *>(
        m_pEngine->EnablePDEV(dispsim::MiniportHandle(m_pAdapter.get()), 0, 0, 0, &gdi, &dev));
    ASSERT_NE(pDev, nullptr);
    EXPECT_EQ(pDev->cxScreen, 800u);
    EXPECT_EQ(pDev->ulBitCount, 8u);
    EXPECT_EQ(gdi.ulVersion, 0x4001u);
    EXPECT_EQ(gdi.ulNumColors, 20u);
    EXPECT_EQ(gdi.ulNumPalReg, 256u);
    EXPECT_EQ(gdi.ulHTOutputFormat, 4u);
    EXPECT_EQ(dev.iDitherFormat, BMF_8BPP);
    EXPECT_EQ(dev.flGraphicsCaps & 0x80020u, 0x80020u);
    EXPECT_EQ(dev.flGraphicsCaps2 & 0x400u, 0u);
}

TEST_F(DispWorld, SurfaceOverVideoMemoryReportsDrawing)
{
    GDIINFO gdi{};
    DEVINFO dev{};
    auto *pDev = static_cast<DispPdev *>(
        m_pEngine->EnablePDEV(dispsim::MiniportHandle(m_pAdapter.get()), 1024, 768, 32, &gdi, &dev));
    ASSERT_NE(pDev, nullptr);
    EXPECT_EQ(gdi.ulVersion, 0x5001u);
    EXPECT_EQ(gdi.ulHorzRes, 1024u);
    EXPECT_EQ(gdi.ulAspectXY, 51u);
    EXPECT_EQ(dev.flGraphicsCaps, 0x4100u | 0x1000u);
    EXPECT_EQ(dev.flGraphicsCaps2, 0x20u | 0x400u);
    EXPECT_EQ(std::u16string(dev.lfAnsiFixFont.lfFaceName), u"Courier");
    ASSERT_NE(m_pEngine->EnableSurface(), nullptr);
    ASSERT_TRUE(pDev->bHGSMISupported);
    EXPECT_EQ(pDev->layout.offQLVABuffer + pDev->layout.cbQLVABuffer, pDev->layout.offDisplayInfo);
    EXPECT_EQ(dispsim::SurfaceHooks(pDev->hsurfScreen), 0x57Bu);
    Rects();

    // A fill, a copy and a line through the hooks: the pixels land in the device's memory and
    // each call reports its rectangle, nothing more.
    ASSERT_TRUE(m_pEngine->FillRect(RECTL{10, 20, 30, 40}, 0x00FF8040));
    auto px = [&](int x, int y) {
        uint32_t u;
        memcpy(&u, m_pGfx->VRAM() + size_t(y) * 4096 + size_t(x) * 4, 4);
        return u;
    };
    EXPECT_EQ(px(10, 20), 0x00FF8040u);
    EXPECT_EQ(px(29, 39), 0x00FF8040u);
    EXPECT_EQ(px(30, 39), 0u);
    ASSERT_TRUE(m_pEngine->CopyRect(RECTL{100, 100, 120, 120}, POINTL{10, 20}));
    EXPECT_EQ(px(119, 119), 0x00FF8040u);
    RECTL const bounds{0, 300, 50, 301};
    ASSERT_TRUE(m_pEngine->LineTo(0, 300, 50, 300, 0x123456, &bounds));
    EXPECT_EQ(px(49, 300), 0x123456u);
    EXPECT_EQ(px(50, 300), 0u);
    std::vector<std::vector<int>> const r = Rects();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], (std::vector<int>{10, 20, 20, 20, 8}));
    EXPECT_EQ(r[1], (std::vector<int>{100, 100, 20, 20, 8}));
    EXPECT_EQ(r[2], (std::vector<int>{0, 300, 50, 1, 8}));

    // A line wholly left of the screen: a width-0 rectangle at the origin.
    RECTL const left{-50, 10, -10, 11};
    m_pEngine->LineTo(-50, 10, -10, 10, 0xFFFFFF, &left);
    EXPECT_EQ(Rects(), (std::vector<std::vector<int>>{{0, 10, 0, 1, 8}}));

    // A call on an off-screen bitmap writes no record.
    HSURF hbm = EngCreateBitmap(SIZEL{64, 64}, 0, BMF_32BPP, BMF_TOPDOWN, nullptr);
    SURFOBJ *pso = EngLockSurface(hbm);
    BRUSHOBJ bo{0xFF, nullptr, 0};
    RECTL rc{0, 0, 8, 8};
    auto pfnBlt = m_pEngine->Fn<decltype(&DrvBitBlt)>(INDEX_DrvBitBlt);
    EXPECT_TRUE(pfnBlt(pso, nullptr, nullptr, nullptr, nullptr, &rc, nullptr, nullptr, &bo, nullptr, 0xF0F0));
    EXPECT_TRUE(Rects().empty());
    EngUnlockSurface(pso);
    EngDeleteSurface(hbm);

    // Host-events bit 7 (reset the cache) is cleared by the next record.
    __atomic_or_fetch(&pDev->qlvaCtx.pQLVA->u32HostEvents, 0x80u, __ATOMIC_ACQ_REL);
    m_pEngine->FillRect(RECTL{0, 0, 1, 1}, 1);
    EXPECT_EQ(pDev->qlvaCtx.pQLVA->u32HostEvents & 0x80u, 0u);
    EXPECT_NE(pDev->qlvaCtx.pQLVA->u32HostEvents & 0x1u, 0u);
}

TEST_F(DispWorld, StrokedLinesReportTheirLastColumnAndRow)
{
    ASSERT_NE(Enable(), nullptr);
    Rects();
    auto stroke = [&](const std::vector<POINTL> &pts) {
        dispsim::Path path;
        path.AddPolyline(pts);
        BRUSHOBJ bo{0x00FFFFFF, nullptr, 0};
        LINEATTRS la{};
        return m_pEngine->Fn<decltype(&DrvStrokePath)>(INDEX_DrvStrokePath)(m_pEngine->Screen(), path.Obj(), nullptr,
                                                                            nullptr, &bo, nullptr, &la, 0x0D0D);
    };
    // A vertical and a horizontal line: one column and one row wide, never empty.
    struct Case
    {
        std::vector<POINTL> pts;
        std::vector<int> rect;   // x, y, width, height as reported
    } const aCases[] = {
        {{{10, 20}, {10, 120}}, {10, 20, 1, 101}},
        {{{30, 40}, {230, 40}}, {30, 40, 201, 1}},
        {{{5, 5}, {25, 15}}, {5, 5, 21, 11}},
    };
    for (const Case &c : aCases)
    {
        ASSERT_TRUE(stroke(c.pts));
        std::vector<std::vector<int>> const r = Rects();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(std::vector<int>(r[0].begin(), r[0].begin() + 4), c.rect);
    }
}

TEST_F(DispWorld, SavedScreenBitsStayInsideTheirBuffers)
{
    DispPdev *pDev = Enable();
    ASSERT_NE(pDev, nullptr);
    auto pfnSave = m_pEngine->Fn<decltype(&DrvSaveScreenBits)>(INDEX_DrvSaveScreenBits);
    SURFOBJ *pso = m_pEngine->Screen();
    m_pEngine->FillRect(RECTL{0, 0, 16, 16}, 0xAA);
    // An area reaching outside the screen is cut to it.
    RECTL outside{-8, -8, 8, 8};
    ULONG_PTR const id1 = pfnSave(pso, SS_SAVE, 0, &outside);
    EXPECT_EQ(id1, 1u);
    EXPECT_EQ(pDev->aSavedBits[0].rc.left, 0);
    EXPECT_EQ(pDev->aSavedBits[0].rc.right, 8);
    for (ULONG_PTR i = 2; i <= 4; i++)
    {
        RECTL rc{0, 0, 4, 4};
        EXPECT_EQ(pfnSave(pso, SS_SAVE, 0, &rc), i);
    }
    RECTL rc{0, 0, 4, 4};
    EXPECT_EQ(pfnSave(pso, SS_SAVE, 0, &rc), 0u);   // a fifth
    // Restore 1 frees 2 to 4; a rectangle larger than the saved one restores the saved area.
    m_pEngine->FillRect(RECTL{0, 0, 16, 16}, 0x55);
    RECTL big{0, 0, 1024, 768};
    EXPECT_EQ(pfnSave(pso, SS_RESTORE, 1, &big), 1u);
    EXPECT_EQ(pDev->cSavedBits, 0u);
    auto px = [&](int x, int y) {
        uint32_t u;
        memcpy(&u, m_pGfx->VRAM() + size_t(y) * 4096 + size_t(x) * 4, 4);
        return u;
    };
    EXPECT_EQ(px(7, 7), 0xAAu);
    EXPECT_EQ(px(8, 8), 0x55u);
    EXPECT_EQ(pfnSave(pso, SS_RESTORE, 1, &big), 0u);   // nothing saved any more
    EXPECT_EQ(pfnSave(pso, 7, 1, &big), 0u);
}

/** A monochrome pointer of n x n: n AND rows then n XOR rows, rows of n / 8 bytes, the XOR
 *  image's first column set. */
struct MonoMask
{
    explicit MonoMask(LONG n) : bits(size_t(n / 8) * 2 * n, 0)
    {
        for (size_t i = size_t(n / 8) * n; i < bits.size(); i += size_t(n / 8))
            bits[i] = 0x80;
        h = EngCreateBitmap(SIZEL{n, 2 * n}, n / 8, BMF_8BPP, BMF_TOPDOWN, bits.data());
        pso = EngLockSurface(h);
        pso->lDelta = n / 8;   // the engine's 1-bit rows as the driver reads them
    }
    ~MonoMask()
    {
        EngUnlockSurface(pso);
        EngDeleteSurface(h);
    }
    std::vector<uint8_t> bits;
    HSURF h;
    SURFOBJ *pso;
};

TEST_F(DispWorld, MonochromePointerAndMoves)
{
    DispPdev *pDev = Enable();
    ASSERT_NE(pDev, nullptr);
    auto pfnShape = m_pEngine->Fn<decltype(&DrvSetPointerShape)>(INDEX_DrvSetPointerShape);
    {
        // 64 x 64: the attribute record as the miniport reads it. Its shape is larger than the
        // miniport's 16 KB channel heap, so the host does not take it and the engine draws it.
        MonoMask mask(64);
        ULONG const r = pfnShape(m_pEngine->Screen(), mask.pso, nullptr, nullptr, 3, 5, 100, 200, nullptr, SPS_CHANGE);
        EXPECT_EQ(pDev->pPointerAttrs->Column, 97);
        EXPECT_EQ(pDev->pPointerAttrs->Row, 195);
        EXPECT_EQ(pDev->pPointerAttrs->Enable, 0x05030005u);
        EXPECT_EQ(pDev->pPointerAttrs->Flags, 2u);
        EXPECT_EQ(pDev->pPointerAttrs->WidthInBytes, 256u);
        EXPECT_EQ(r, SPS_DECLINE);
    }
    // 32 x 32 reaches the host's pointer-shape event.
    MonoMask mask(32);
    ASSERT_EQ(pfnShape(m_pEngine->Screen(), mask.pso, nullptr, nullptr, 1, 2, 10, 10, nullptr, SPS_CHANGE),
              SPS_ACCEPT_NOEXCLUDE);
    // The shape, then the move that shows the pointer the declined shape had hidden.
    std::vector<guestdev::RecordingGraphicsHost::Pointer> const ptrs = m_Host.Pointers();
    ASSERT_GE(ptrs.size(), 2u);
    const guestdev::RecordingGraphicsHost::Pointer &shape = ptrs[ptrs.size() - 2];
    EXPECT_TRUE(shape.fVisible);
    EXPECT_EQ(shape.cx, 32u);
    EXPECT_EQ(shape.xHot, 1u);
    EXPECT_EQ(shape.yHot, 2u);
    ASSERT_GE(shape.abShape.size(), 128u + 4);
    EXPECT_EQ(shape.abShape[128 + 2], 0xFF);   // the first XOR pixel, white
    EXPECT_TRUE(ptrs.back().fVisible);
    EXPECT_TRUE(ptrs.back().abShape.empty());
    size_t const cBefore = m_Host.Pointers().size();
    // x = -1 hides it: one update that is not visible.
    auto pfnMove = m_pEngine->Fn<decltype(&DrvMovePointer)>(INDEX_DrvMovePointer);
    pfnMove(m_pEngine->Screen(), -1, 0, nullptr);
    ASSERT_EQ(m_Host.Pointers().size(), cBefore + 1);
    EXPECT_FALSE(m_Host.Pointers().back().fVisible);
}

TEST_F(DispWorld, PaletteSendsAWholeTableAndRefusesOver256)
{
    DispPdev *pDev = Enable();
    ASSERT_NE(pDev, nullptr);
    PalettePorts ports;
    ntsim::AddPortRange(0x3C8, 2, &ports);
    std::vector<ULONG> colors(300, 0x00102030);
    HPALETTE hpal = EngCreatePalette(PAL_INDEXED, 300, colors.data(), 0, 0, 0);
    auto *ppalo = reinterpret_cast<PALOBJ *>(hpal);
    auto pfnPal = m_pEngine->Fn<decltype(&DrvSetPalette)>(INDEX_DrvSetPalette);
    EXPECT_TRUE(pfnPal(pDev, ppalo, 0, 0, 16));
    EXPECT_EQ(ports.cWrites, 16u * 4);
    ports.cWrites = 0;
    EXPECT_FALSE(pfnPal(pDev, ppalo, 0, 0, 257));
    EXPECT_FALSE(pfnPal(pDev, ppalo, 0, 250, 7));
    EXPECT_EQ(ports.cWrites, 0u);
    ntsim::RemovePortRange(0x3C8);
    EngDeletePalette(hpal);
}

TEST_F(DispWorld, Escapes)
{
    ASSERT_NE(Enable(), nullptr);
    auto pfnEsc = m_pEngine->Fn<ULONG (*)(SURFOBJ *, ULONG, ULONG, PVOID, ULONG, PVOID)>(INDEX_DrvEscape);
    SURFOBJ *pso = m_pEngine->Screen();
    ULONG q = 0x1101;
    EXPECT_EQ(pfnEsc(pso, 8, 4, &q, 0, nullptr), 1u);
    EXPECT_EQ(pfnEsc(pso, 8, 3, &q, 0, nullptr), 0u);
    uint8_t out[520];
    EXPECT_EQ(pfnEsc(pso, 0x1101, 0, nullptr, sizeof(out), out), 520u);
    EXPECT_EQ(out[8], 'Q');
    EXPECT_EQ(pfnEsc(pso, 0x1101, 0, nullptr, 519, out), 0u);
    // Visible regions: a bad header, size or count sends nothing.
    uint8_t region[48] = {};
    ULONG const hdr[3] = {32, 1, 1};
    memcpy(region, hdr, sizeof(hdr));
    EXPECT_EQ(pfnEsc(pso, 0xABCD9001, 31, region, 0, nullptr), 0u);
    EXPECT_EQ(pfnEsc(pso, 0xABCD9001, 47, region, 0, nullptr), 0u);
    ULONG const bad[3] = {31, 1, 1};
    memcpy(region, bad, sizeof(bad));
    EXPECT_EQ(pfnEsc(pso, 0xABCD9001, 48, region, 0, nullptr), 0u);
    EXPECT_EQ(pfnEsc(pso, 0x12345, 0, nullptr, 0, nullptr), 0u);
}

} // namespace

namespace {

TEST_F(DispWorld, EightBitsLoadThePaletteWithoutARing)
{
    PalettePorts ports;
    ntsim::AddPortRange(0x3C8, 2, &ports);
    DispPdev *pDev = Enable(1024, 768, 8);
    ntsim::RemovePortRange(0x3C8);
    ASSERT_NE(pDev, nullptr);
    EXPECT_EQ(ports.cWrites, 256u * 4);
    EXPECT_EQ(pDev->ulPaletteShift, 2u);
    EXPECT_EQ(pDev->qlvaCtx.pQLVA, nullptr);
    EXPECT_EQ(pDev->pPal[4 * 9], 166);   // a fixed entry of the default palette
    // Saving screen bits needs 16 bits or more.
    RECTL rc{0, 0, 4, 4};
    auto pfnSave = m_pEngine->Fn<decltype(&DrvSaveScreenBits)>(INDEX_DrvSaveScreenBits);
    EXPECT_EQ(pfnSave(m_pEngine->Screen(), SS_SAVE, 0, &rc), 0u);
}

TEST_F(DispWorld, ModeSwitchTurnsTheRingOffAndOnAgain)
{
    DispPdev *pDev = Enable();
    ASSERT_NE(pDev, nullptr);
    auto pfnAssert = m_pEngine->Fn<BOOL (*)(DHPDEV, BOOL)>(INDEX_DrvAssertMode);
    ASSERT_TRUE(pfnAssert(pDev, FALSE));
    EXPECT_EQ(pDev->qlvaCtx.pQLVA, nullptr);
    Rects();
    m_pEngine->FillRect(RECTL{0, 0, 2, 2}, 1);
    EXPECT_TRUE(Rects().empty());
    ASSERT_TRUE(pfnAssert(pDev, TRUE));
    EXPECT_NE(pDev->qlvaCtx.pQLVA, nullptr);
    EXPECT_EQ(dispsim::SurfaceHooks(pDev->hsurfScreen), 0x57Bu);
    m_pEngine->FillRect(RECTL{0, 0, 2, 2}, 1);
    EXPECT_EQ(Rects().size(), 1u);
}

} // namespace

namespace {

TEST_F(DispWorld, BrushesAreRealisedOnlyForRemoteDisplayOrders)
{
    DispPdev *pDev = Enable();
    ASSERT_NE(pDev, nullptr);
    auto pfnRealize = m_pEngine->Fn<decltype(&DrvRealizeBrush)>(INDEX_DrvRealizeBrush);
    uint8_t abPattern[8 * 4] = {};
    for (unsigned j = 0; j < 8; j++)
        abPattern[4 * j] = uint8_t(0x80 >> j);
    SURFOBJ pattern{};
    pattern.sizlBitmap = {8, 8};
    pattern.iBitmapFormat = BMF_1BPP;
    pattern.pvScan0 = abPattern;
    pattern.lDelta = 4;
    ULONG aul[2] = {0x00112233, 0x00445566};
    XLATEOBJ xlo{0, 0, 0, 0, 2, aul};
    BRUSHOBJ bo{0xFFFFFFFF, nullptr, 0};
    uint32_t &fEvents = pDev->qlvaCtx.pQLVA->u32HostEvents;
    uint32_t const fOn = fEvents;
    // Without remote-display orders nothing is realised.
    EXPECT_FALSE(pfnRealize(&bo, m_pEngine->Screen(), &pattern, nullptr, &xlo, 0));
    __atomic_or_fetch(&fEvents, 0x2u | 0x80u, __ATOMIC_ACQ_REL);
    ASSERT_TRUE(pfnRealize(&bo, m_pEngine->Screen(), &pattern, nullptr, &xlo, 0));
    EXPECT_EQ(fEvents & 0x80u, 0u);
    const auto *pu32 = static_cast<const uint32_t *>(bo.pvRbrush);
    EXPECT_EQ(pu32[0], 1u);
    EXPECT_EQ(pu32[1], 0x112233u);
    EXPECT_EQ(pu32[2], 0x445566u);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(pu32 + 3)[7], 0x01);
    EngFreeMem(bo.pvRbrush);
    // A pattern that is not 8 x 8 at 1 bit.
    pattern.sizlBitmap = {16, 8};
    EXPECT_FALSE(pfnRealize(&bo, m_pEngine->Screen(), &pattern, nullptr, &xlo, 0));
    __atomic_store_n(&fEvents, fOn, __ATOMIC_RELEASE);
}

} // namespace

namespace {

TEST_F(DispWorld, ColourPointerBecomes32BitPixels)
{
    DispPdev *pDev = Enable();
    ASSERT_NE(pDev, nullptr);
    MonoMask mask(16);   // its first 16 rows are the AND mask
    std::vector<uint8_t> colour(16 * 16 * 2, 0);
    colour[0] = 0x1F;   // 5-6-5 pure blue in the first pixel
    colour[1] = 0x00;
    HSURF hColour = EngCreateBitmap(SIZEL{16, 16}, 32, BMF_16BPP, BMF_TOPDOWN, colour.data());
    SURFOBJ *psoColour = EngLockSurface(hColour);
    XLATEOBJ xlo{0, XO_TRIVIAL, 0, 0, 0, nullptr};
    auto pfnShape = m_pEngine->Fn<decltype(&DrvSetPointerShape)>(INDEX_DrvSetPointerShape);
    EXPECT_EQ(pfnShape(m_pEngine->Screen(), mask.pso, psoColour, &xlo, 0, 0, 5, 5, nullptr, SPS_CHANGE),
              SPS_ACCEPT_NOEXCLUDE);
    EXPECT_EQ(pDev->pPointerAttrs->Flags, 4u);
    EXPECT_EQ(pDev->pPointerAttrs->WidthInBytes, 64u);
    uint32_t u;
    memcpy(&u, pDev->pPointerAttrs->Pixels + 2 * 16, 4);   // behind the 32-byte AND mask
    EXPECT_EQ(u, 0xF8u);
    bool fSeen = false;
    for (const auto &p : m_Host.Pointers())
        fSeen |= p.cx == 16 && p.abShape.size() >= 32 + 64 * 16;
    EXPECT_TRUE(fSeen);
    EngUnlockSurface(psoColour);
    EngDeleteSurface(hColour);
}

} // namespace
