// Saved state and guest reset through the overlay's host commands: what a save writes, what a
// load rebuilds (as host-built commands run at the next resize), damaged or foreign streams, and
// the commands a reset fails and posts.
#include "overlay-fixture.h"

#include <algorithm>

namespace {

using V = MemorySavedState::Value;
using T = MemorySavedState::Type;

// Adds to the overlay fixture what the save, load and reset tests share: a call for host commands,
// views of a record's header and body, and a guest set-up with something worth saving.
class SavedState : public OverlayFixture
{
public:
    // Host control commands are answered inside onVHWACommand, so nothing is delivered here. The
    // clear async flag proves that the result read on the next line is final and not a leftover of
    // a command still in the queue.
    int hostRun(uint32_t uType)
    {
        uint8_t *pb = hostCommand(uType);
        pOverlay->onVHWACommand(pb);
        EXPECT_EQ(vhwaFlags(pb) & QUIL_VHWA_F_ASYNC, 0u);
        return vhwaResult(pb);
    }
    // The command type is the first word of the header. body() below counts from the end of the
    // header instead, so its offset 0 is the first byte after it.
    uint32_t type(const uint8_t *pb) { return QuilVHWABody(const_cast<uint8_t *>(pb), 48).u32(0); }
    QuilVHWABody body(uint8_t *pb, size_t cb) { return VhwaCommandWriter::body(pb, cb); }

    /** Primary (1), a shown YUY2 chain of three with a destination key (2, 3, 4). */
    void buildChain()
    {
        uint64_t const uPrimary = startWithPrimary();
        VhwaSurfaceDesc d = VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16);
        // Two back buffers and the front one make three surfaces. Each needs its own create with
        // the same description, hence the loop. The primary took handle 1, so they get 2, 3 and 4.
        d.backBuffers = 2;
        d.caps |= QUIL_VHWA_SCAPS_COMPLEX;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(run(writer.create(d)), VINF_SUCCESS);
        // Rectangles are left, top, right, bottom with exclusive right and bottom edges: the
        // destination is 40 - 8 = 32 by 36 - 4 = 32, twice the 16 by 16 source.
        int32_t const aDst[4] = {8, 4, 40, 36}, aSrc[4] = {0, 0, 16, 16};
        uint8_t *pb = writer.overlayUpdate(uPrimary, 2, QUIL_VHWA_OVER_SHOW | QUIL_VHWA_OVER_KEYDESTOVERRIDE, aDst, aSrc);
        // The colour key goes into the finished record, and must be there before run() hands it
        // over. Both ends of the range are equal, so the key is a single colour.
        body(pb, 136).setU32(88, 0x00ff00ff);
        body(pb, 136).setU32(92, 0x00ff00ff);
        ASSERT_EQ(run(pb), VINF_SUCCESS);
    }
};

// The guest's destroy takes the primary's handle but not the surface that the resize built. With
// no handle in use the save has no surface to describe, which gives the shortest stream there is
// to compare in full.
TEST_F(SavedState, SaveWithOnlyTheResizeBuiltPrimary)
{
    uint64_t const uPrimary = startWithPrimary();
    ASSERT_EQ(run(writer.destroy(uPrimary)), VINF_SUCCESS);
    ASSERT_NE(pOverlay->screen().primary(), nullptr);
    ASSERT_EQ(ssm.registered.size(), 1u);
    EXPECT_EQ(ssm.registered[0].name, "QGLVHWAData0");
    EXPECT_EQ(ssm.registered[0].instance, 0u);
    EXPECT_EQ(ssm.registered[0].version, 3u);
    EXPECT_EQ(ssm.registered[0].cbGuess, 128u);

    EXPECT_EQ(hostRun(QuilVHWACmd_HostSave), VINF_SUCCESS);
    // The version comes first, then the surface part, here a lone 0. The queue part runs from
    // 0x89abcdef to 0xfedcba98 and holds no entry.
    std::vector<V> const expected = {{T::U32, 3},          {T::U32, 0}, {T::U32, 0x89abcdef},
                                     {T::U32, 0},          {T::Bool, 0}, {T::U32, 0xfedcba98}};
    EXPECT_EQ(ssm.values, expected);
}

TEST_F(SavedState, TheUnitIsRegisteredOnceAndALaterConstructOnlyTakesTheVram)
{
    /* The display starts the overlay again when its frame buffer was replaced and set back. */
    construct();
    // Set after the first construct, so a second attempt to register would now fail and show up in
    // the result of the construct below.
    ssm.rcRegister = VERR_SSM_UNIT_EXISTS; /* what the monitor answers for a second one */
    GuardedVram other(kcbVram);
    uint8_t *pbOther = other.data();
    construct();
    // Copies the pointer itself, not what it points to, into the construct record, 8 bytes into
    // its body. The same record is then run again with the other memory.
    std::memcpy(hostConstruct.data() + QUIL_VHWA_HDR_SIZE + 8, &pbOther, sizeof(pbOther));
    EXPECT_EQ(run(hostConstruct.data()), VINF_SUCCESS);
    EXPECT_EQ(pOverlay->screen().vramBase(), pbOther);
    EXPECT_EQ(ssm.registered.size(), 1u);
}

TEST_F(SavedState, AChainRestoresAsCreatesAndOneOverlayUpdate)
{
    buildChain();
    EXPECT_EQ(hostRun(QuilVHWACmd_HostSave), VINF_SUCCESS);

    // The stream is carried over to a new overlay that knows none of the surfaces. Reading has to
    // start again at value 0.
    MemorySavedState saved = ssm;
    makeOverlay(&view);
    ssm = saved;
    ssm.pos = 0;
    construct();
    EXPECT_EQ(hostRun(QuilVHWACmd_HostLoad), VINF_SUCCESS);
    // The load must have read every value, the end marker included.
    EXPECT_EQ(ssm.pos, ssm.values.size());

    QList<uint8_t *> const pending = pOverlay->pendingHostCommands();
    // One enable, one create for the primary, three for the chain and one overlay update: 1 + 1 +
    // 3 + 1 = 6. The update comes last because it names surfaces that the creates before it have
    // to make.
    ASSERT_EQ(pending.size(), 6);
    EXPECT_EQ(type(pending[0]), uint32_t(QuilVHWACmd_Enable));
    for (uint8_t *pb : pending)
    {
        EXPECT_TRUE(pOverlay->isOwnCommand(pb));
        EXPECT_EQ(vhwaFlags(pb) & QUIL_VHWA_F_HOST_BUILT, QUIL_VHWA_F_HOST_BUILT);
    }
    EXPECT_EQ(type(pending[1]), uint32_t(QuilVHWACmd_SurfaceCreate));
    EXPECT_EQ(body(pending[1], 120).u32(96), QUIL_VHWA_SCAPS_FLIP | QUIL_VHWA_SCAPS_PRIMARYSURFACE);
    // The index is also the handle: command 2 asks for handle 2, and so on to 4. The guest goes on
    // using its old handles after a load, so they are asked for by number and not left to the
    // first free slot.
    for (int i = 2; i < 5; ++i)
    {
        EXPECT_EQ(type(pending[i]), uint32_t(QuilVHWACmd_SurfaceCreate));
        EXPECT_EQ(body(pending[i], 120).u32(24), 2u);
        EXPECT_EQ(body(pending[i], 120).u32(96), QUIL_VHWA_SCAPS_OVERLAY | QUIL_VHWA_SCAPS_COMPLEX);
        EXPECT_EQ(body(pending[i], 120).u64(104), uint64_t(i));
        EXPECT_EQ(body(pending[i], 120).u32(68), QUIL_FOURCC_YUY2);
    }
    EXPECT_EQ(type(pending[5]), uint32_t(QuilVHWACmd_OverlayUpdate));
    EXPECT_EQ(body(pending[5], 136).u32(64), QUIL_VHWA_OVER_SHOW | QUIL_VHWA_OVER_KEYDESTOVERRIDE);
    EXPECT_EQ(body(pending[5], 136).u32(88), 0x00ff00ffu);
    // The destination rectangle is four words from offset 16, so 16 is its left edge (8) and 28
    // its bottom (36).
    EXPECT_EQ(body(pending[5], 136).i32(16), 8);
    EXPECT_EQ(body(pending[5], 136).i32(28), 36);

    /* The next resize runs them: the same surfaces again. */
    QuilVHWAResizeInfo info;
    info.pixelFormat = QUIL_VHWA_PIXEL_FORMAT_RGB2;
    info.bitsPerPixel = 32;
    info.bytesPerLine = 256;
    info.width = info.height = 64;
    // No deliver() follows: the pending commands run within the resize event itself.
    pOverlay->onResizeEvent(info, 0, 0);
    EXPECT_TRUE(pOverlay->pendingHostCommands().isEmpty());
    QuilVHWAScreen &screen = pOverlay->screen();
    EXPECT_EQ(screen.handlesUsed(), 4u);
    ASSERT_EQ(screen.overlayGroups().size(), 1);
    EXPECT_EQ(screen.overlayGroups()[0]->surfaces.size(), 3);
    ASSERT_NE(screen.overlayGroups()[0]->current, nullptr);
    // The update named handle 2, so the front surface is the current one again. Its edges 8, 4,
    // 40, 36 come back as an origin of 8, 4 and a size of 32 by 32.
    EXPECT_EQ(screen.overlayGroups()[0]->current->handle(), 2u);
    EXPECT_EQ(screen.overlayGroups()[0]->current->targetRect(), QRect(8, 4, 32, 32));
    EXPECT_EQ(screen.primary()->handle(), 1u);
    EXPECT_TRUE(pOverlay->overlaysActive());
    EXPECT_EQ(host.completedCount(), 0u) << "host-built commands are never completed through the display";
}

TEST_F(SavedState, VersionsAndForeignStreams)
{
    construct();
    // One above the version that a save writes. The load must refuse it before it looks for
    // anything else, as the stream holds nothing more.
    ssm.values = {{T::U32, 4}};
    EXPECT_EQ(hostRun(QuilVHWACmd_HostLoad), VERR_VERSION_MISMATCH);

    /* No overlay data in the stream: nothing to restore. */
    ssm = MemorySavedState();
    EXPECT_EQ(hostRun(QuilVHWACmd_HostLoad), VINF_SUCCESS);
    EXPECT_TRUE(pOverlay->pendingHostCommands().isEmpty());

    /* A damaged queue section. */
    ssm = MemorySavedState();
    // The version and the empty surface part are good, so the load gets as far as the word that
    // opens the queue part and finds the wrong one there.
    ssm.values = {{T::U32, 3}, {T::U32, 0}, {T::U32, 0x12345678}};
    EXPECT_EQ(hostRun(QuilVHWACmd_HostLoad), VERR_INVALID_MAGIC);
}

// A version 2 stream is made from a version 3 one by changing its first value. The load must then
// take the surface part and leave the queue part unread.
TEST_F(SavedState, VersionTwoRestoresTheSurfacesAndNotTheQueue)
{
    buildChain();
    // Without a view nothing is delivered, so the rectangle stays queued and the save writes it to
    // the queue part.
    pOverlay->setView(nullptr, false);
    pOverlay->postUpdateRect(1, 2, 3, 4);
    EXPECT_EQ(hostRun(QuilVHWACmd_HostSave), VINF_SUCCESS);
    MemorySavedState saved = ssm;
    makeOverlay(nullptr);
    ssm = saved;
    ssm.values[0].value = 2;
    ssm.pos = 0;
    construct();
    EXPECT_EQ(hostRun(QuilVHWACmd_HostLoad), VINF_SUCCESS);
    EXPECT_EQ(pOverlay->pendingHostCommands().size(), 6);
    // The new overlay has no view either, so its construct still holds one entry. A restored
    // rectangle would have taken a second.
    EXPECT_EQ(pOverlay->queue().freeCount(), QUIL_VHWA_QUEUE_POOL - 1) << "only construct is queued";
    // The read position rests on the word that opens the queue part, which shows that the load
    // stopped exactly there.
    EXPECT_EQ(ssm.values[ssm.pos].value, 0x89abcdefu);
}

// A callback is a code address and two pointers, which mean nothing in another process. The stream
// therefore keeps its place in the queue but not its contents.
TEST_F(SavedState, ACallbackIsSavedAsItsKindAndSkippedOnLoad)
{
    construct();
    pOverlay->setView(nullptr, false);
    pOverlay->queue().postCallback([](void *, void *) {}, nullptr, nullptr, 0);
    pOverlay->postUpdateRect(1, 2, 3, 4);
    EXPECT_EQ(hostRun(QuilVHWACmd_HostSave), VINF_SUCCESS);
    // The callback is the lone 3, with no data after it. The next entry starts at once with 1, the
    // rectangle, and its four signed values.
    std::vector<V> const expected = {{T::U32, 3},      {T::U32, 0},      {T::U32, 0x89abcdef}, {T::U32, 0},
                                     {T::Bool, 0},     {T::U32, 3},      {T::U32, 1},          {T::S32, 1},
                                     {T::S32, 2},      {T::S32, 3},      {T::S32, 4},          {T::Bool, 0},
                                     {T::U32, 0xfedcba98}};
    EXPECT_EQ(ssm.values, expected);

    MemorySavedState saved = ssm;
    // Putting the view back and delivering empties the queue, so that what is counted after the
    // load came from the stream.
    pOverlay->setView(&view, true);
    deliver();
    ssm = saved;
    ssm.pos = 0;
    pOverlay->setView(nullptr, false);
    EXPECT_EQ(hostRun(QuilVHWACmd_HostLoad), VINF_SUCCESS);
    unsigned cRects = 0, cOthers = 0;
    pOverlay->queue().forEachPending([&](const QuilVHWAQueueEntry &e) {
        // The stream holds position and size, the queue entry inclusive edges: right is 1 + 3 - 1
        // = 3 and bottom is 2 + 4 - 1 = 5.
        if (e.kind == QuilVHWAQueue_Rect && e.left == 1 && e.top == 2 && e.right == 3 && e.bottom == 5)
            cRects++;
        else
            cOthers++;
    });
    EXPECT_EQ(cRects, 1u);
    EXPECT_EQ(cOthers, 0u);
}

// A queued command is saved as an offset into the VRAM, where the record itself stays. The load
// has to check the offset and then the record found there, as either may be bad.
TEST_F(SavedState, QueuedCommandsFromTheStreamAreChecked)
{
    construct();
    uint8_t *pbGood = writer.simple(QuilVHWACmd_Enable);
    uint8_t *pbHostType = writer.record(QuilVHWACmd_HostSave, 8);
    uint8_t *pbFlagged = writer.simple(QuilVHWACmd_Disable);
    // The flag marks records the overlay built itself. A record in guest memory can carry any
    // bits, so the flag there must lead to a refusal.
    QuilVHWABody(pbFlagged, 48).setU32(QUIL_VHWA_HDR_FLAGS, QUIL_VHWA_F_HOST_BUILT);
    auto const offsetOf = [this](uint8_t *pb) { return uint64_t(pb - vram.data()); };
    static const struct
    {
        const char *pszName;
        int iWhich;   // 0 good, 1 beyond the VRAM, 2 header crossing the end, 3 host type, 4 flagged, 5 short body
        int rc;
    } s_aCases[] = {
        {"a command inside the VRAM is queued", 0, VINF_SUCCESS},
        {"an offset beyond the VRAM", 1, VERR_SSM_UNEXPECTED_DATA},
        {"a header crossing the end of the VRAM", 2, VERR_SSM_UNEXPECTED_DATA},
        {"a host control type", 3, VERR_SSM_UNEXPECTED_DATA},
        {"a record carrying the host-built flag", 4, VERR_SSM_UNEXPECTED_DATA},
        {"a body crossing the end of the VRAM", 5, VERR_SSM_UNEXPECTED_DATA},
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.pszName);
        // The offsets depend on where this test's records lie, so the static table holds a case
        // number and the offset is worked out here.
        uint64_t off = 0;
        switch (c.iWhich)
        {
            case 0: off = offsetOf(pbGood); break;
            case 1: off = kcbVram + 64; break;
            case 2: off = kcbVram - 20; break;
            case 3: off = offsetOf(pbHostType); break;
            case 4: off = offsetOf(pbFlagged); break;
            case 5: off = offsetOf(writer.recordAtEnd(QuilVHWACmd_SurfaceLock, 60)); break;
        }
        ssm = MemorySavedState();
        // A hand-made stream with no surfaces and one queue entry: kind 2, a command, followed by
        // its offset.
        ssm.values = {{T::U32, 3},   {T::U32, 0},   {T::U32, 0x89abcdef}, {T::U32, 0},
                      {T::Bool, 0},  {T::U32, 2},   {T::U32, off},        {T::Bool, 1},
                      {T::U32, 0xfedcba98}};
        pOverlay->setView(nullptr, false);
        EXPECT_EQ(hostRun(QuilVHWACmd_HostLoad), c.rc);
        unsigned cQueued = 0;
        pOverlay->queue().forEachPending([&](const QuilVHWAQueueEntry &e) { cQueued += e.kind == 2; });
        EXPECT_EQ(cQueued, c.rc == VINF_SUCCESS ? 1u : 0u);
        // Runs what the load queued. Otherwise the good command of the first case would still be
        // counted in the later ones, which expect 0.
        pOverlay->setView(&view, true);
        deliver();
    }
    EXPECT_TRUE(host.wasCompleted(pbGood));
}

// A reset works in two steps: commands still queued are failed at once without being run, then the
// overlay queues its own commands to hide and destroy what the guest left behind.
TEST_F(SavedState, ResetFailsQueuedCommandsAndDestroysTheGuestsSurfaces)
{
    uint64_t const uPrimary = startWithPrimary();
    uint8_t *pb = writer.create(VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16));
    ASSERT_EQ(run(pb), VINF_SUCCESS);
    uint64_t const uShown = createdHandle(pb);
    pb = writer.create(VhwaSurfaceDesc::overlay(QUIL_FOURCC_UYVY, 16, 16));
    ASSERT_EQ(run(pb), VINF_SUCCESS);
    uint64_t const uHidden = createdHandle(pb);
    int32_t const aDst[4] = {0, 0, 16, 16}, aSrc[4] = {0, 0, 16, 16};
    ASSERT_EQ(run(writer.overlayUpdate(uPrimary, uShown, QUIL_VHWA_OVER_SHOW, aDst, aSrc)), VINF_SUCCESS);
    // The two formats differ and neither create asks for back buffers, so each overlay has a group
    // of its own.
    ASSERT_EQ(pOverlay->screen().overlayGroups().size(), 2);

    pOverlay->setView(nullptr, false);
    // The destroy of the shown overlay never runs, as the reset fails it. That surface must
    // therefore still be among those the reset destroys.
    uint8_t *apbQueued[2] = {writer.simple(QuilVHWACmd_Enable), writer.destroy(uShown)};
    for (uint8_t *pbQueued : apbQueued)
        pOverlay->onVHWACommand(pbQueued);
    host.reset();
    EXPECT_EQ(hostRun(QuilVHWACmd_HostReset), VINF_SUCCESS);
    for (uint8_t *pbQueued : apbQueued)
    {
        EXPECT_TRUE(host.wasCompleted(pbQueued));
        EXPECT_EQ(vhwaResult(pbQueued), VERR_INVALID_STATE);
    }

    std::vector<uint8_t *> posted;
    pOverlay->queue().forEachPending([&](const QuilVHWAQueueEntry &e) { posted.push_back(e.command); });
    // One hide for the overlay that is shown, then a destroy for each of the three surfaces. The
    // hidden overlay needs no hide.
    ASSERT_EQ(posted.size(), 4u);
    for (uint8_t *pbPosted : posted)
        EXPECT_TRUE(pOverlay->isOwnCommand(pbPosted));
    EXPECT_EQ(type(posted[0]), uint32_t(QuilVHWACmd_OverlayUpdate));
    EXPECT_EQ(body(posted[0], 136).u32(64), QUIL_VHWA_OVER_HIDE);
    EXPECT_EQ(body(posted[0], 136).u64(32), uShown);
    // A hide names the overlay but no target surface.
    EXPECT_EQ(body(posted[0], 136).u64(0), 0u);
    std::vector<uint64_t> destroyed;
    for (size_t i = 1; i < posted.size(); ++i)
    {
        EXPECT_EQ(type(posted[i]), uint32_t(QuilVHWACmd_SurfaceDestroy));
        destroyed.push_back(body(posted[i], 8).u64(0));
    }
    // The overlays go before the primary they are shown on.
    EXPECT_EQ(destroyed, (std::vector<uint64_t>{uShown, uHidden, uPrimary}));

    /* A save now leaves the overlay's own commands out of the queue data: they have no place in
     * the VRAM that a load could find them at. */
    ssm = MemorySavedState();
    EXPECT_EQ(hostRun(QuilVHWACmd_HostSave), VINF_SUCCESS);
    auto const itMagic = std::find(ssm.values.begin(), ssm.values.end(), V{T::U32, 0x89abcdef});
    ASSERT_NE(itMagic, ssm.values.end());
    // Opening word, 0, false and end marker make four values, so none of the four queued commands
    // was written.
    ASSERT_EQ(ssm.values.end() - itMagic, 4);
    EXPECT_EQ(itMagic[3], (V{T::U32, 0xfedcba98}));

    pOverlay->setView(&view, true);
    deliver();
    // These are the two guest commands that the reset failed. The overlay's own four ran without
    // being completed through the display.
    EXPECT_EQ(host.completedCount(), 2u);
    EXPECT_TRUE(pOverlay->screen().overlayGroups().isEmpty());
    EXPECT_EQ(pOverlay->screen().handlesUsed(), 0u);
    EXPECT_FALSE(pOverlay->glModeOn());
}

} // namespace
