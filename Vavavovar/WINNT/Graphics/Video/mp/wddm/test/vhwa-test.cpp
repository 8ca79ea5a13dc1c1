// Host video acceleration commands: the three submission modes against a host that completes
// during the write or later through the interrupt path, the host queries, the sources'
// capability records and overlays.
#include "wddm-world.h"

#include <quilwddm/QuilVhwa.h>

#include <QuilDev/QLVA.h>

#include <atomic>
#include <thread>

using namespace wddm_world;

namespace {

// Tests of the VHWA commands follow one command from creation through submission to its release,
// then the source and overlay calls built on top of them. A command lives in the control heap and
// is counted by references, so most tests end by checking that CtlHeapBuffers() is zero. The
// device's completion policy decides whether an answer is there when the submission returns or
// comes later through the interrupt path.
class WddmVhwa : public WddmWorld
{
protected:
    StartOptions Options() override { return StartOptions{false}; }

    // Completion routine for asynchronous commands. It takes over the creator's reference and
    // releases it, so the submitter must not touch the command after the routine has run.
    static void Completed(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd, void *pv)
    {
        auto *p = static_cast<Completion *>(pv);
        p->thread = std::this_thread::get_id();
        // Copied out before the release below, which may free the command.
        p->rc = pCmd->rc;
        p->c++;
        quilVhwaCommandRelease(pDevExt, pCmd);
    }
    // Result of one asynchronous command. The status starts at 1, which is not VINF_SUCCESS, so a
    // routine that never ran cannot pass for success.
    struct Completion
    {
        std::atomic<int> c{0};
        std::thread::id thread;
        int32_t rc = 1;
    };

    /** A 32-bit allocation placed in video memory. */
    static QuilWddmAllocation Alloc(uint32_t enmType, uint32_t cx, uint32_t cy, uint64_t off, uint32_t iSource = 0)
    {
        // Zeroed first, so the host handle is 0, meaning that the host has no surface for this
        // allocation yet.
        QuilWddmAllocation a{};
        a.enmType = enmType;
        a.cRefs = 1;
        a.offVram = off;
        a.bVisible = true;
        a.VidPnSourceId = iSource;
        // Four bytes per pixel give the pitch and the size: 64 by 32 pixels make a pitch of 256
        // and 8192 bytes.
        a.SurfDesc = QUILWDDM_SURFACE_DESC{cx, cy, 22, 32, cx * 4, 1, 0, cx * 4 * cy, iSource, 60, 1};
        return a;
    }
};

TEST_F(WddmVhwa, CompletedDuringTheWriteNobodyWaits)
{
    // Synchronous: the host answered in place, so the call returns without a completion.
    QuilVhwaCommand *pCmd = quilVhwaCommandCreate(m_pDevExt, 0, QUIL_VHWA_ENABLE, 0);
    ASSERT_NE(pCmd, nullptr);
    // A new command holds a failure code, so the success seen after the submission must have been
    // written by the host.
    EXPECT_EQ(pCmd->rc, -1);
    EXPECT_EQ(pCmd->cRefs, 1u);
    EXPECT_EQ(quilVhwaCommandSubmitSync(m_pDevExt, pCmd), STATUS_SUCCESS);
    EXPECT_EQ(pCmd->rc, VINF_SUCCESS);
    // A synchronous submission leaves the reference with the caller, who reads the result first
    // and releases the command afterwards.
    quilVhwaCommandRelease(m_pDevExt, pCmd);

    // Asynchronous: the routine runs in the submitting thread before the call returns.
    Completion done;
    pCmd = quilVhwaCommandCreate(m_pDevExt, 1, QUIL_VHWA_DISABLE, 0);
    ASSERT_NE(pCmd, nullptr);
    quilVhwaCommandSubmitAsync(m_pDevExt, pCmd, Completed, &done);
    // No deferred calls are flushed before this check: the routine has to have run within the
    // submission itself.
    EXPECT_EQ(done.c, 1);
    EXPECT_EQ(done.thread, std::this_thread::get_id());
    EXPECT_EQ(done.rc, VINF_SUCCESS);
    // The first buffer was released by the test and the second by the completion routine.
    EXPECT_EQ(CtlHeapBuffers(), 0u);

    std::vector<guestdev::GraphicsSubmission> subs = Submissions();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].u16Info, QLVA_CMD_VHWA);
    EXPECT_EQ(DataAt<QuilVhwaCommand>(subs[1]).iDisplay, 1u);
    EXPECT_EQ(DataAt<QuilVhwaCommand>(subs[1]).enmCmd, QUIL_VHWA_DISABLE);
}

TEST_F(WddmVhwa, LaterCompletionsComeThroughTheInterruptPath)
{
    m_pDevice->SetCompletionPolicy(guestdev::CompletionPolicy::Later);

    // Fire and forget: the buffer stays until the deferred routine runs the host's release.
    QuilVhwaCommand *pCmd = quilVhwaCommandCreate(m_pDevExt, 0, QUIL_VHWA_SURFACE_DESTROY, 8);
    ASSERT_NE(pCmd, nullptr);
    quilVhwaCommandSubmitAsyncNoWait(m_pDevExt, pCmd);
    EXPECT_EQ(CtlHeapBuffers(), 1u);
    // The command may still be read because the host has not completed it. After CompletePending()
    // below the pointer must no longer be used, as the buffer goes away without the test releasing
    // it.
    EXPECT_EQ(pCmd->cRefs, 1u);

    // An asynchronous one completes in the deferred routine, not in the caller.
    Completion done;
    QuilVhwaCommand *pAsync = quilVhwaCommandCreate(m_pDevExt, 0, QUIL_VHWA_ENABLE, 0);
    ASSERT_NE(pAsync, nullptr);
    quilVhwaCommandSubmitAsync(m_pDevExt, pAsync, Completed, &done);
    EXPECT_EQ(done.c, 0);
    // Both buffers are in use now, the forgotten one and the asynchronous one.
    EXPECT_EQ(CtlHeapBuffers(), 2u);

    // The return value is the number of commands answered. Their buffers go back only when the
    // deferred routine has been flushed, so the heap is checked after that.
    EXPECT_EQ(m_pDevice->CompletePending(), 2u);
    m_pAdapter->FlushDpcs();
    EXPECT_EQ(done.c, 1);
    EXPECT_NE(done.thread, std::this_thread::get_id());
    EXPECT_EQ(CtlHeapBuffers(), 0u);

    // A synchronous caller waits for the interrupt path.
    pCmd = quilVhwaCommandCreate(m_pDevExt, 0, QUIL_VHWA_ENABLE, 0);
    ASSERT_NE(pCmd, nullptr);
    // The answer has to come from a second thread, as this one is blocked in the submission. It
    // polls because the command may not have been submitted yet when the thread starts.
    std::thread host([&] {
        while (!m_pDevice->CompletePending())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(quilVhwaCommandSubmitSync(m_pDevExt, pCmd), STATUS_SUCCESS);
    host.join();
    EXPECT_EQ(pCmd->rc, VINF_SUCCESS);
    quilVhwaCommandRelease(m_pDevExt, pCmd);
    EXPECT_EQ(CtlHeapBuffers(), 0u);
}

// A source has room for eight formats, and the first is always the fixed one in these tests. Of
// the host's 12 codes 7 fit behind it, so 5 are dropped and logged.
TEST_F(WddmVhwa, SourcesKeepAtMostEightFormats)
{
    guestdev::VhwaHostCaps caps;
    // Consecutive codes make the order visible: entry j of the source must hold the host's code j
    // - 1.
    for (uint32_t i = 0; i < 12; i++)
        caps.fourCC.push_back(0x32595559 + i);
    m_pDevice->SetVhwaCaps(caps);
    quilVhwaInitSources(m_pDevExt);
    ASSERT_EQ(m_pDevExt->cSources, 2u);
    for (uint32_t i = 0; i < 2; i++)
    {
        QuilVhwaSourceInfo const &info = m_pDevExt->aSources[i].Vhwa;
        EXPECT_EQ(info.fFlags, QUILVHWA_F_ENABLED | QUILVHWA_F_CKEY_DST | QUILVHWA_F_CKEY_SRC);
        EXPECT_EQ(info.cOverlaysSupported, 1u);
        // Asserted before the entries are read, since the loop below relies on all eight being
        // filled in.
        ASSERT_EQ(info.cFormats, 8u);
        EXPECT_EQ(info.aFormats[0], 22u);
        for (uint32_t j = 1; j < 8; j++)
            EXPECT_EQ(info.aFormats[j], 0x32595559 + j - 1);
    }
    EXPECT_NE(LogText().find("QuilMP::quilVhwaInitSources: source 0: 5 of the host's 12 FourCC codes dropped\n"),
              std::string::npos);
    EXPECT_EQ(CtlHeapBuffers(), 0u);
}

// Each case takes one thing away from capabilities that are otherwise usable. The first four leave
// the source with neither flags nor formats, while the last two only reduce what it offers.
TEST_F(WddmVhwa, CapabilitiesTheSourceCannotUse)
{
    struct Case
    {
        const char *pszWhat;
        // Lambdas without captures convert to this plain function pointer, which lets the table
        // hold a change for each case.
        void (*change)(guestdev::VhwaHostCaps &);
        uint32_t fFlags, cFormats;
    } const aCases[] = {
        {"no answer", [](guestdev::VhwaHostCaps &c) { c.fAnswer = false; }, 0, 0},
        {"surface caps without bit 28", [](guestdev::VhwaHostCaps &c) { c.surfaceCaps &= ~(1u << 28); }, 0, 0},
        {"no overlays", [](guestdev::VhwaHostCaps &c) { c.cOverlays = 0; }, 0, 0},
        {"acceleration off", [](guestdev::VhwaHostCaps &c) { c.cfgFlags = 0; }, 0, 0},
        // The second query answering another count is no answer: only the fixed format.
        {"count changed", [](guestdev::VhwaHostCaps &c) { c.fChangeInfo2Count = true; }, 7, 1},
        {"no colour keys", [](guestdev::VhwaHostCaps &c) { c.caps &= ~(1u << 22); }, 1, 3},
    };
    for (Case const &c : aCases)
    {
        // Built anew for each case, so the changes do not add up. The sources are then initialised
        // again over the previous case's record, which must not leave old flags or formats behind.
        guestdev::VhwaHostCaps caps;
        // Two codes and the fixed format make 3 entries when the query works. That is the count
        // without colour keys, where only the flags shrink, from 7 to 1.
        caps.fourCC = {0x11, 0x12};
        c.change(caps);
        m_pDevice->SetVhwaCaps(caps);
        quilVhwaInitSources(m_pDevExt);
        EXPECT_EQ(m_pDevExt->aSources[0].Vhwa.fFlags, c.fFlags) << c.pszWhat;
        EXPECT_EQ(m_pDevExt->aSources[0].Vhwa.cFormats, c.cFormats) << c.pszWhat;
    }
    guestdev::VhwaHostCaps caps;
    caps.fourCC = {0x11, 0x12};
    caps.fChangeInfo2Count = true;
    m_pDevice->SetVhwaCaps(caps);
    // The same mismatch seen at the query itself: two codes are asked for, the host reports
    // another count, and the caller gets no command to release. The buffer must have been freed
    // inside, which the heap check confirms.
    EXPECT_EQ(quilVhwaQueryHostInfo2(m_pDevExt, 0, 2), nullptr);
    EXPECT_EQ(CtlHeapBuffers(), 0u);
}

// Follows one overlay with two surfaces through creation, a refused update, a flip and its
// destruction. The first overlay on a source also enables the host's acceleration and creates the
// primary's surface; the last one gone undoes the surfaces.
TEST_F(WddmVhwa, OverlaysOnTheSourcesPrimary)
{
    m_pDevice->SetVhwaCaps(guestdev::VhwaHostCaps());
    quilVhwaInitSources(m_pDevExt);
    // The offsets keep the surfaces apart: primary and shadow take 8192 bytes each and the
    // overlays 1024, all less than the 0x10000 between two neighbours.
    QuilWddmAllocation primary = Alloc(QUILWDDM_ALLOC_SHARED_PRIMARY, 64, 32, 0);
    QuilWddmAllocation shadow = Alloc(QUILWDDM_ALLOC_SHADOW, 64, 32, 0x10000);
    QuilWddmAllocation ov0 = Alloc(QUILWDDM_ALLOC_RESOURCE, 16, 16, 0x20000), ov1 = Alloc(QUILWDDM_ALLOC_RESOURCE, 16, 16, 0x30000);
    m_pDevExt->aSources[0].pPrimaryAllocation = &primary;
    m_pDevExt->aSources[0].pShadowAllocation = &shadow;
    // A pattern in the shadow only, so that any such byte found in the primary later was copied
    // there.
    memset(m_pDevice->VRAM() + 0x10000, 0x5A, 64 * 4 * 32);
    // Throws away the capability queries, so that index 0 below is the first message of the
    // overlay creation.
    Submissions();

    QuilWddmAllocation *apAllocs[] = {&ov0, &ov1};
    QuilWddmOverlayInfoPrivate priv{};
    priv.fFlags = QUILWDDM_OVERLAY_F_CKEY_DST;
    priv.DstColorKeyLow = 0x10;
    priv.DstColorKeyHigh = 0x20;
    // Both rectangles are 16 by 8 pixels, so the picture is moved to (4, 4) without being
    // stretched. The overlay starts on the first of the two allocations.
    QuilVhwaOverlayDesc desc{2, apAllocs, {&ov0, 0x20000, {4, 4, 20, 12}, {0, 0, 16, 8}, &priv, sizeof(priv)}};
    QuilVhwaOverlay overlay;
    ASSERT_EQ(quilVhwaOverlayCreate(m_pDevExt, 0, &desc, &overlay), VINF_SUCCESS);
    EXPECT_EQ(m_pDevExt->aSources[0].cVhwaUsers, 1u);
    EXPECT_EQ(m_pDevExt->aSources[0].cOverlays, 1u);
    EXPECT_NE(primary.hHostHandle, 0u);
    EXPECT_NE(ov0.hHostHandle, 0u);
    EXPECT_NE(ov1.hHostHandle, 0u);

    // Enable, the primary's surface, the two overlay surfaces, the first update.
    std::vector<guestdev::GraphicsSubmission> subs = Submissions();
    // Asserted because the messages are picked by index from here on.
    ASSERT_EQ(subs.size(), 5u);
    EXPECT_EQ(DataAt<QuilVhwaCommand>(subs[0]).enmCmd, QUIL_VHWA_ENABLE);
    QuilVhwaSurfaceDesc const prim = DataAt<QuilVhwaSurfaceDesc>(subs[1], sizeof(QuilVhwaCommand));
    EXPECT_EQ(prim.surfCaps, QUILVHWA_SURFCAPS_PRIMARY);
    EXPECT_EQ(prim.flags & QUILVHWA_SD_PITCH, QUILVHWA_SD_PITCH);
    EXPECT_EQ(prim.pitch, 256u);
    // Index 3 is the second overlay surface, which is why its offset is that of the second
    // allocation. Two surfaces in the chain mean one back buffer.
    QuilVhwaSurfaceDesc const ov = DataAt<QuilVhwaSurfaceDesc>(subs[3], sizeof(QuilVhwaCommand));
    EXPECT_EQ(ov.surfCaps, QUILVHWA_SURFCAPS_OVERLAY);
    EXPECT_EQ(ov.cBackBuffers, 1u);
    EXPECT_EQ(ov.offSurface, 0x30000u);
    QuilVhwaOverlayUpdate const upd = DataAt<QuilVhwaOverlayUpdate>(subs[4], sizeof(QuilVhwaCommand));
    // The handles in the update are those the host gave out for the two surfaces, so the surfaces
    // must exist before the update is sent.
    EXPECT_EQ(upd.hDstSurf, primary.hHostHandle);
    EXPECT_EQ(upd.hSrcSurf, ov0.hHostHandle);
    EXPECT_EQ(upd.flags, QUILVHWA_OVER_SHOW | QUILVHWA_OVER_KEYDESTOVERRIDE);
    EXPECT_EQ(upd.DstCK[0], 0x10u);
    EXPECT_EQ(upd.DstCK[1], 0x20u);
    EXPECT_EQ(upd.xFlags, 2u);
    EXPECT_EQ(upd.xVisibleRect.right, 20);
    // The overlay's area was refreshed from the shadow into the primary.
    EXPECT_EQ(m_pDevice->VRAM()[4 * 256 + 4 * 4], 0x5A);
    // Row 4 at pixel 4 is the first pixel of the destination rectangle, byte 4 * 256 + 16 = 1040.
    // The row above it lies outside and must not have been copied.
    EXPECT_EQ(m_pDevice->VRAM()[3 * 256 + 4 * 4], 0);

    QuilWddmRect const bounds = quilVhwaSourceOverlayBounds(m_pDevExt, 0);
    EXPECT_EQ(bounds.left, 4);
    EXPECT_EQ(bounds.bottom, 12);

    // Private data of the wrong size: refused, nothing sent.
    QuilVhwaOverlayInfo info = desc.Info;
    // The copy asks for another rectangle. The refused update must not store it, so the right edge
    // read back below is still 20 and not 8.
    info.DstRect = {0, 0, 8, 8};
    info.cbPrivateDriverData = 39;
    EXPECT_EQ(quilVhwaOverlayUpdate(m_pDevExt, &overlay, &info, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_TRUE(Submissions().empty());
    EXPECT_EQ(quilVhwaOverlayGetDestRect(m_pDevExt, &overlay).right, 20);

    uint8_t abFlip[20] = {};
    // One byte short of the 20 that the next call passes with success; the size is checked before
    // anything is flipped.
    EXPECT_EQ(quilVhwaOverlayFlip(m_pDevExt, &overlay, &ov1, 0x30000, abFlip, 19), VERR_INVALID_PARAMETER);
    abFlip[0] = QUILWDDM_DIRTYREGION_F_VALID;
    ASSERT_EQ(quilVhwaOverlayFlip(m_pDevExt, &overlay, &ov1, 0x30000, abFlip, 20), VINF_SUCCESS);
    // A refused flip sends nothing, so the first message waiting is the accepted one.
    QuilVhwaSurfaceFlip const flip = DataAt<QuilVhwaSurfaceFlip>(Submissions().at(0), sizeof(QuilVhwaCommand));
    EXPECT_EQ(flip.hTargSurf, ov1.hHostHandle);
    EXPECT_EQ(flip.hCurrSurf, ov0.hHostHandle);
    EXPECT_EQ(flip.xUpdatedTargMemValid, 1u);
    // No rectangle was given with the flag, yet the region told to the host reaches to the
    // surface's width of 16.
    EXPECT_EQ(flip.xUpdatedTargMemRect.right, 16);
    // The flip moves the current surface on, and a next flip would start from here.
    EXPECT_EQ(overlay.pCurrentAlloc, &ov1);

    // Destroying the last overlay destroys its surfaces and then the primary's.
    ASSERT_EQ(quilVhwaOverlayDestroy(m_pDevExt, &overlay), VINF_SUCCESS);
    EXPECT_TRUE(quilVhwaSourceHasNoOverlay(m_pDevExt, 0));
    EXPECT_EQ(m_pDevExt->aSources[0].cVhwaUsers, 0u);
    EXPECT_EQ(primary.hHostHandle, 0u);
    // One message for each of the two overlay surfaces and one for the primary's.
    EXPECT_EQ(Submissions().size(), 3u);
    QuilWddmRect const none = quilVhwaSourceOverlayBounds(m_pDevExt, 0);
    // Without overlays the bounds are an empty rectangle at the origin.
    EXPECT_TRUE(none.left == 0 && none.top == 0 && none.right == 0 && none.bottom == 0);
    EXPECT_EQ(CtlHeapBuffers(), 0u);
}

TEST_F(WddmVhwa, SourceEnableRules)
{
    // The adapter has two sources, 0 and 1, so 2 is the first index out of range.
    EXPECT_EQ(quilVhwaSourceEnable(m_pDevExt, 2), VERR_INVALID_PARAMETER);
    EXPECT_EQ(quilVhwaSourceEnable(m_pDevExt, 0), VERR_NOT_SUPPORTED);   // no capabilities read yet
    m_pDevice->SetVhwaCaps(guestdev::VhwaHostCaps());
    quilVhwaInitSources(m_pDevExt);
    QuilWddmAllocation primary = Alloc(QUILWDDM_ALLOC_SHARED_PRIMARY, 64, 32, 0);
    // Enabling a source creates the host surface of its primary allocation, so the primary must be
    // set first.
    m_pDevExt->aSources[1].pPrimaryAllocation = &primary;
    ASSERT_EQ(quilVhwaSourceEnable(m_pDevExt, 1), VINF_SUCCESS);
    EXPECT_EQ(quilVhwaSourceEnable(m_pDevExt, 1), VINF_ALREADY_INITIALIZED);
    // Enabling again adds a user even though there is nothing left to set up; the informational
    // status does not mean that the call was without effect.
    EXPECT_EQ(m_pDevExt->aSources[1].cVhwaUsers, 2u);
    primary.hHostHandle = 0;   // lost meanwhile
    EXPECT_EQ(quilVhwaSourceEnable(m_pDevExt, 1), VERR_INVALID_STATE);
    // The failed call must not count as a user, or the source could not get back to zero.
    EXPECT_EQ(m_pDevExt->aSources[1].cVhwaUsers, 2u);

    // A surface format the host cannot be told of.
    QuilWddmAllocation odd = Alloc(QUILWDDM_ALLOC_RESOURCE, 8, 8, 0x1000);
    odd.SurfDesc.format = 0x31;
    EXPECT_EQ(quilVhwaSurfaceCreate(m_pDevExt, &odd, 0, 0, 0, 1), VERR_NOT_SUPPORTED);
    // The refused creation left no host handle, so there is nothing to destroy.
    EXPECT_EQ(quilVhwaSurfaceDestroy(m_pDevExt, &odd, 1), VERR_INVALID_STATE);
    // Without a pitch the host's layout is taken.
    odd.SurfDesc.format = 0x32595559;
    odd.SurfDesc.pitch = 0;
    ASSERT_EQ(quilVhwaSurfaceCreate(m_pDevExt, &odd, 0, 0, 0, 1), VINF_SUCCESS);
    // The host's layout is written back to the allocation: 8 pixels of 32 bits make a pitch of 32,
    // and 8 such rows make 256 bytes.
    EXPECT_EQ(odd.SurfDesc.pitch, 32u);
    EXPECT_EQ(odd.SurfDesc.bpp, 32u);
    EXPECT_EQ(odd.SurfDesc.cbSize, 256u);
    EXPECT_EQ(quilVhwaSurfaceDestroy(m_pDevExt, &odd, 1), VINF_SUCCESS);
    EXPECT_EQ(CtlHeapBuffers(), 0u);
}

} // namespace
