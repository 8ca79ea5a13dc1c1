// The screen's surface commands, sent as guest records in video memory through the overlay and
// run by its queue: the edge cases of handles, groups, primaries and formats, and hostile records.
#include "overlay-fixture.h"

#include <overlay/QuilVHWATextureImage.h>

namespace {

using Screen = OverlayFixture;

// Each case is a lambda that captures nothing, so it fits a plain function pointer and gets the
// fixture as its argument. A failed ASSERT leaves only that case and the loop goes on with the
// next.
TEST_F(Screen, EdgeCases)
{
    static const struct
    {
        const char *pszName;
        void (*pfn)(Screen &t);
    } s_aCases[] = {
        {"a taken wanted handle gives -1",
         [](Screen &t) {
             t.startWithPrimary();
             VhwaSurfaceDesc d = VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16);
             // The first create takes slot 5 as asked. The second asks for the same slot and must
             // fail rather than replace the surface or move to another slot. Two handles stay in
             // use, the primary's and 5.
             d.handle = 5;
             EXPECT_EQ(t.run(t.writer.create(d)), VINF_SUCCESS);
             EXPECT_EQ(t.run(t.writer.create(d)), -1);
             EXPECT_EQ(t.pOverlay->screen().handlesUsed(), 2u);
         }},
        {"handle 0 gets the first free slot and writes it back",
         [](Screen &t) {
             uint64_t const uPrimary = t.startWithPrimary();
             // Slots are handed out from 1, as 0 means no handle. The primary has 1, so the
             // overlay gets 2.
             EXPECT_EQ(uPrimary, 1u);
             uint8_t *pb = t.writer.create(VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16));
             EXPECT_EQ(t.run(pb), VINF_SUCCESS);
             EXPECT_EQ(t.createdHandle(pb), 2u);
             EXPECT_NE(t.pOverlay->screen().surface(2), nullptr);
             /* Pitch and size of the overlay: 16 pixels of 2 bytes. */
             EXPECT_EQ(VhwaCommandWriter::body(pb, 120).u32(12), 32u);
             // 32 bytes a line times 16 lines.
             EXPECT_EQ(VhwaCommandWriter::body(pb, 120).u32(16), 512u);
             EXPECT_EQ(VhwaCommandWriter::body(pb, 120).u32(20), 1u);
         }},
        {"the first primary create reuses the resize-built primary",
         [](Screen &t) {
             t.construct();
             /* GL mode comes on with the first create and builds the primary from the resize. */
             VhwaSurfaceDesc d = VhwaSurfaceDesc::primary32(64, 64);
             // The description carries a destination key, so the test also shows that the reused
             // surface takes over what the guest asked for and not just the handle.
             d.flags |= QUIL_VHWA_SD_CKDESTOVERLAY;
             d.dstOverlayKeyLow = d.dstOverlayKeyHigh = 0xff00ff;
             uint8_t *pb = t.writer.create(d);
             EXPECT_EQ(t.run(pb), VINF_SUCCESS);
             QuilVHWASurfaceBase *pBuilt = t.pOverlay->screen().primary();
             ASSERT_NE(pBuilt, nullptr);
             // One surface in the group means that the create did not add a second primary next to
             // the one from the resize.
             EXPECT_EQ(t.pOverlay->screen().primaryGroup().surfaces.size(), 1);
             EXPECT_TRUE(pBuilt->ownsMemory());
             EXPECT_EQ(pBuilt->handle(), t.createdHandle(pb));
             ASSERT_NE(pBuilt->key(QuilVHWASurfaceBase::KeyDstSelector), nullptr);
             EXPECT_EQ(pBuilt->key(QuilVHWASurfaceBase::KeyDstSelector)->lower, 0xff00ffu);
             // 64 pixels of 4 bytes give a pitch of 256, and 64 such lines the size.
             EXPECT_EQ(VhwaCommandWriter::body(pb, 120).u32(12), 256u);
             EXPECT_EQ(VhwaCommandWriter::body(pb, 120).u32(16), 256u * 64u);
             EXPECT_TRUE(t.pOverlay->glModeOn());
         }},
        {"a chain with 2 back buffers fills one group, the fourth overlay opens another",
         [](Screen &t) {
             t.startWithPrimary();
             VhwaSurfaceDesc d = VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16);
             // The group is full with the front surface and two back buffers. All three creates
             // must find their way into the same group, and the next one, which asks for no chain,
             // must not join it.
             d.backBuffers = 2;
             d.caps |= QUIL_VHWA_SCAPS_COMPLEX;
             for (int i = 0; i < 3; ++i)
                 EXPECT_EQ(t.run(t.writer.create(d)), VINF_SUCCESS);
             ASSERT_EQ(t.pOverlay->screen().overlayGroups().size(), 1);
             EXPECT_EQ(t.pOverlay->screen().overlayGroups()[0]->surfaces.size(), 3);
             EXPECT_EQ(t.run(t.writer.create(VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16))), VINF_SUCCESS);
             EXPECT_EQ(t.pOverlay->screen().overlayGroups().size(), 2);
         }},
        {"destroying the only primary keeps it and frees its handle",
         [](Screen &t) {
             uint64_t const uPrimary = t.startWithPrimary();
             QuilVHWASurfaceBase *pPrimary = t.pOverlay->screen().primary();
             EXPECT_EQ(t.run(t.writer.destroy(uPrimary)), VINF_SUCCESS);
             // The picture still needs a primary, so the surface stays as the same object with
             // handle 0. Slot 1 is free again, and as no handle is left in use, GL mode goes off.
             EXPECT_EQ(t.pOverlay->screen().primary(), pPrimary);
             EXPECT_EQ(pPrimary->handle(), 0u);
             EXPECT_EQ(t.pOverlay->screen().surface(uint32_t(uPrimary)), nullptr);
             EXPECT_EQ(t.pOverlay->screen().handlesUsed(), 0u);
             EXPECT_FALSE(t.pOverlay->glModeOn());
         }},
        {"a hide leaves no current surface",
         [](Screen &t) {
             uint64_t const uPrimary = t.startWithPrimary();
             uint8_t *pb = t.writer.create(VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16));
             EXPECT_EQ(t.run(pb), VINF_SUCCESS);
             uint64_t const uOverlay = t.createdHandle(pb);
             // The edges 8, 8, 24, 24 cover 16 by 16 pixels, the size that the union below
             // reports.
             int32_t const aDst[4] = {8, 8, 24, 24}, aSrc[4] = {0, 0, 16, 16};
             EXPECT_EQ(t.run(t.writer.overlayUpdate(uPrimary, uOverlay, QUIL_VHWA_OVER_SHOW, aDst, aSrc)),
                       VINF_SUCCESS);
             EXPECT_NE(t.pOverlay->screen().overlayGroups()[0]->current, nullptr);
             EXPECT_TRUE(t.pOverlay->overlaysActive());
             EXPECT_EQ(t.pOverlay->overlayUnion(), QRect(8, 8, 16, 16));
             // A hide needs neither a target nor rectangles, so it passes 0 and null.
             EXPECT_EQ(t.run(t.writer.overlayUpdate(0, uOverlay, QUIL_VHWA_OVER_HIDE, nullptr, nullptr)),
                       VINF_SUCCESS);
             // The group and its surface live on after a hide. Just the current pointer is
             // cleared, and with no group showing anything the overlay window goes away too.
             EXPECT_EQ(t.pOverlay->screen().overlayGroups()[0]->current, nullptr);
             EXPECT_FALSE(t.pOverlay->overlaysActive());
             EXPECT_FALSE(t.host.fVisible);
         }},
        {"a 16-bit framebuffer falls back to 32-bit memory with the (16, 32) reminder",
         [](Screen &t) {
             // The screen is resized directly, without a construct or a queued command. The frame
             // buffer has 64 pixels of 2 bytes a line and asks for guest memory to be used.
             QuilVHWAResizeInfo info;
             info.pixelFormat = QUIL_VHWA_PIXEL_FORMAT_RGB2;
             info.bitsPerPixel = 16;
             info.bytesPerLine = 64 * 2;
             info.width = 64;
             info.height = 32;
             info.vram = t.vram.data();
             info.usesGuestVram = true;
             t.pOverlay->screen().resizePrimary(info);
             QuilVHWASurfaceBase *pPrimary = t.pOverlay->screen().primary();
             // 32-bit pixels cannot live in the guest's 16-bit lines, so the primary gets memory
             // of its own although usesGuestVram is set. The size in pixels stays the same.
             EXPECT_EQ(pPrimary->pixelFormat().bitsPerPixel, 32u);
             EXPECT_TRUE(pPrimary->ownsMemory());
             EXPECT_EQ(pPrimary->rect(), QRect(0, 0, 64, 32));
             ASSERT_EQ(t.host.reminders.size(), 1u);
             // The depth the guest has comes first, the wanted one second.
             EXPECT_EQ(t.host.reminders[0], std::make_pair(16ul, 32ul));
         }},
        {"QueryInfo1 with guest version 0.0.5 answers zeros (0.0.6: the capabilities)",
         [](Screen &t) {
             t.construct();
             // An older guest is not refused: the command succeeds and the answer has all ten
             // words zero, which tells the guest that nothing is supported.
             uint8_t *pb = t.writer.queryInfo1(0, 0, 5);
             EXPECT_EQ(t.run(pb), VINF_SUCCESS);
             for (size_t off = 0; off < 40; off += 4)
                 EXPECT_EQ(VhwaCommandWriter::body(pb, 40).u32(off), 0u) << off;
             pb = t.writer.queryInfo1(0, 0, 6);
             EXPECT_EQ(t.run(pb), VINF_SUCCESS);
             EXPECT_EQ(VhwaCommandWriter::body(pb, 40).u32(0), 1u);
             EXPECT_EQ(VhwaCommandWriter::body(pb, 40).u32(24), 1u);
         }},
        {"getInfo YV12 64x16 gives pitch 64, size 1536",
         [](Screen &t) {
             t.construct();
             uint8_t *pb = t.writer.getInfo(VhwaSurfaceDesc::overlay(QUIL_FOURCC_YV12, 64, 16));
             EXPECT_EQ(t.run(pb), VINF_SUCCESS);
             // The pitch is that of the full-size plane, one byte a pixel. That plane takes 64 *
             // 16 = 1024 bytes and the two quarter-size ones 32 * 8 = 256 each: 1024 + 512 = 1536.
             EXPECT_EQ(VhwaCommandWriter::body(pb, 120).u32(12), 64u);
             EXPECT_EQ(VhwaCommandWriter::body(pb, 120).u32(16), 1536u);
             EXPECT_EQ(VhwaCommandWriter::body(pb, 120).u32(20), 1u);
             // A format the screen does not know must end in an error and not in a guessed size.
             EXPECT_EQ(t.run(t.writer.getInfo(VhwaSurfaceDesc::overlay(0x31313131, 64, 16))), VERR_INVALID_PARAMETER);
         }},
        {"SurfaceBlit, type 18 and an unknown type complete with -12",
         [](Screen &t) {
             t.construct();
             for (uint32_t uType : {6u, 18u, 99u})
             {
                 uint8_t *pb = t.writer.simple(uType);
                 EXPECT_EQ(t.run(pb), VERR_NOT_IMPLEMENTED) << uType;
                 // Even a command that does nothing has to be completed, or the guest would wait
                 // for it without end.
                 EXPECT_TRUE(t.host.wasCompleted(pb));
             }
         }},
        {"with all 127 handles used a create gives -1",
         [](Screen &t) {
             t.startWithPrimary();
             VhwaSurfaceDesc const d = VhwaSurfaceDesc::overlay(QUIL_FOURCC_AYUV, 1, 1);
             // The primary holds one handle, so 126 more creates fill all 127. One-pixel surfaces
             // keep the memory for them small.
             for (int i = 0; i < 126; ++i)
                 ASSERT_EQ(t.run(t.writer.create(d)), VINF_SUCCESS) << i;
             EXPECT_EQ(t.pOverlay->screen().handlesUsed(), 127u);
             int const cGroups = t.pOverlay->screen().overlayGroups().size();
             EXPECT_EQ(t.run(t.writer.create(d)), -1);
             // The failed create must not leave an empty group behind.
             EXPECT_EQ(t.pOverlay->screen().overlayGroups().size(), cGroups);
         }},
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.pszName);
        // The test framework has already set the fixture up once, so each case tears down first
        // and then starts afresh. The last SetUp() is matched by the framework's own teardown.
        TearDown();
        SetUp();
        c.pfn(*this);
    }
}

// Sends records with bad handles, offsets, rectangles, lengths or types. Each must be answered
// with an error and leave handles, groups, surface memory and saved state as they were.
TEST_F(Screen, HostileCommandsChangeNothing)
{
    uint64_t const uPrimary = startWithPrimary();
    uint8_t *pb = writer.create(VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16));
    ASSERT_EQ(run(pb), VINF_SUCCESS);
    uint64_t const uOverlay = createdHandle(pb);
    pb = writer.create(VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16));
    ASSERT_EQ(run(pb), VINF_SUCCESS);
    // This handle was valid once and its slot is empty now, unlike 128, which is beyond the last
    // slot. Both have to be caught.
    uint64_t const uDestroyed = createdHandle(pb);
    ASSERT_EQ(run(writer.destroy(uDestroyed)), VINF_SUCCESS);
    // The surface, its address and its size are noted before the first bad command, and every case
    // is compared with them.
    QuilVHWASurfaceBase *pOverlaySurface = pOverlay->screen().surface(uint32_t(uOverlay));
    uint8_t *const pbOverlayMem = pOverlaySurface->address();
    uint32_t const cbOverlay = pOverlaySurface->memorySize();
    // One pixel too wide: the right edge is exclusive, so 16 is the last value that fits a surface
    // 16 pixels wide.
    int32_t const aOutside[4] = {0, 0, 17, 16};
    int32_t const aInside[4] = {0, 0, 16, 16};

    static const int32_t s_aDst[4] = {0, 0, 16, 16};
    VhwaCommandWriter &w = writer;
    auto const flagged = [](uint8_t *pb) {
        // Written into the finished record's header, so the rest of the record is as good as that
        // of any other guest command and the flag alone must cause the refusal.
        QuilVHWABody(pb, QUIL_VHWA_HDR_SIZE).setU32(QUIL_VHWA_HDR_FLAGS, QUIL_VHWA_F_HOST_BUILT);
        return pb;
    };
    /* Answered at once (never queued): host control types from VRAM and flagged records. */
    struct Case
    {
        const char *pszName;
        // A function and not a ready record, so that each record is written just before it runs.
        std::function<uint8_t *()> make;
        bool fAtOnce;
    };
    // The huge offset is there for overflow: 2^64 - 2 plus a surface of 512 bytes wraps round to
    // 510, which looks well inside the VRAM. The range check must hold without trusting that sum.
    std::vector<Case> const cases = {
        {"lock of handle 128", [&] { return w.lock(128, QUIL_VHWA_NO_OFFSET); }, false},
        {"lock of handle 0", [&] { return w.lock(0, QUIL_VHWA_NO_OFFSET); }, false},
        {"lock of a destroyed handle", [&] { return w.lock(uDestroyed, QUIL_VHWA_NO_OFFSET); }, false},
        {"destroy of 2^32 (only the low bits count: 0)", [&] { return w.destroy(uint64_t(1) << 32); }, false},
        {"destroy of handle 128", [&] { return w.destroy(128); }, false},
        {"lock with offset + size one byte past the VRAM",
         [&] { return w.lock(uOverlay, kcbVram - cbOverlay + 1); }, false},
        {"lock with a huge offset", [&] { return w.lock(uOverlay, ~uint64_t(0) - 1); }, false},
        {"lock with a rectangle outside the surface", [&] { return w.lock(uOverlay, QUIL_VHWA_NO_OFFSET, aOutside); },
         false},
        {"unlock with a rectangle outside the surface", [&] { return w.unlock(uOverlay, aOutside); }, false},
        {"overlay update of the primary as overlay",
         [&] { return w.overlayUpdate(uPrimary, uPrimary, QUIL_VHWA_OVER_SHOW, s_aDst, aInside); }, false},
        {"overlay update with a source outside the overlay",
         [&] { return w.overlayUpdate(uPrimary, uOverlay, QUIL_VHWA_OVER_SHOW, s_aDst, aOutside); }, false},
        {"flip to handle 128", [&] { return w.flip(128, uOverlay); }, false},
        {"QueryInfo2 count beyond its length (the record ends with the VRAM)",
         [&] {
             uint8_t *pb = w.recordAtEnd(QuilVHWACmd_QueryInfo2, QUIL_VHWA_HDR_SIZE + 12);
             // The count claims three entries, but the body ends after 12 bytes, where the VRAM
             // ends too. The count has to be checked against the room left before the entries are
             // touched.
             VhwaCommandWriter::body(pb, 12).setU32(0, 3);
             return pb;
         },
         false},
        {"a short lock (its body crosses the end of the VRAM)",
         [&] { return w.recordAtEnd(QuilVHWACmd_SurfaceLock, QUIL_VHWA_HDR_SIZE + 20); }, false},
        {"a short create at the end of the VRAM",
         [&] { return w.recordAtEnd(QuilVHWACmd_SurfaceCreate, QUIL_VHWA_HDR_SIZE + 100); }, false},
        {"a short save at the end of the VRAM",
         [&] { return w.recordAtEnd(QuilVHWACmd_HostSave, QUIL_VHWA_HDR_SIZE + 4); }, true},
        {"a host control type (construct) from the VRAM", [&] { return w.simple(QuilVHWACmd_HostConstruct); },
         true},
        {"a host control type (load) from the VRAM", [&] { return w.record(QuilVHWACmd_HostLoad, 8); }, true},
        {"a host control type (reset) from the VRAM", [&] { return w.simple(QuilVHWACmd_HostReset); }, true},
        {"a surface command outside the VRAM (not the overlay's own)",
         [&] {
             // Static because the pointer is used after the lambda has returned. The record is
             // well formed and names a living overlay, so its address is the sole reason to refuse
             // it.
             static uint8_t s_abRecord[QUIL_VHWA_HDR_SIZE + 8];
             std::memset(s_abRecord, 0, sizeof(s_abRecord));
             QuilVHWABody(s_abRecord, sizeof(s_abRecord)).setU32(0, QuilVHWACmd_SurfaceDestroy);
             QuilVHWABody(s_abRecord, sizeof(s_abRecord)).setU64(QUIL_VHWA_HDR_SIZE, uOverlay);
             return s_abRecord;
         },
         false},
        {"a flagged host-built enable from VRAM", [&] { return flagged(w.simple(QuilVHWACmd_Enable)); }, true},
        {"a flagged host-built destroy from VRAM", [&] { return flagged(w.destroy(uOverlay)); }, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.pszName);
        size_t const cCompleted = host.completedCount();
        uint8_t *pb = c.make();
        EXPECT_EQ(run(pb), VERR_INVALID_PARAMETER);
        // A queued command keeps the async flag and gets its result later. One answered at once
        // has the flag clear, so the guest knows not to wait.
        EXPECT_EQ(vhwaFlags(pb) & QUIL_VHWA_F_ASYNC, c.fAtOnce ? 0u : QUIL_VHWA_F_ASYNC);
        // Each record gets exactly one answer: a completion through the display if it was queued,
        // or just the result in the record if it was not.
        EXPECT_EQ(host.completedCount(), cCompleted + (c.fAtOnce ? 0 : 1));
        // The primary and the surviving overlay. No case may add a handle or free one.
        EXPECT_EQ(pOverlay->screen().handlesUsed(), 2u);
        EXPECT_EQ(pOverlay->screen().surface(uint32_t(uOverlay)), pOverlaySurface);
        EXPECT_EQ(pOverlaySurface->address(), pbOverlayMem);
        EXPECT_TRUE(pOverlaySurface->ownsMemory());
        // A refused lock or unlock must not leave part of its bad rectangle in the dirty area, so
        // that is either empty or the whole surface.
        EXPECT_TRUE(pOverlaySurface->dirty().empty || pOverlaySurface->dirty().rect == pOverlaySurface->rect());
        EXPECT_EQ(pOverlay->screen().overlayGroups().size(), 1);
        // No overlay update among the cases may have shown the overlay.
        EXPECT_EQ(pOverlay->screen().overlayGroups()[0]->current, nullptr);
        // One registration and no values: the construct, save and load sent from the VRAM did not
        // reach the saved state.
        EXPECT_TRUE(ssm.registered.size() == 1 && ssm.values.empty());
    }
    /* A record whose header does not fit is left alone. */
    uint8_t *pbTiny = writer.recordAtEnd(QuilVHWACmd_SurfaceLock, 16);
    pOverlay->onVHWACommand(pbTiny);
    deliver();
    EXPECT_FALSE(host.wasCompleted(pbTiny));

    /* The same offset that fits exactly is taken. */
    EXPECT_EQ(run(writer.lock(uOverlay, kcbVram - cbOverlay)), VINF_SUCCESS);
    // kcbVram - cbOverlay plus cbOverlay is exactly kcbVram, the last offset that passes. The lock
    // moves the surface onto guest memory, so it no longer owns its pixels.
    EXPECT_EQ(pOverlaySurface->address(), vram.data() + kcbVram - cbOverlay);
    EXPECT_FALSE(pOverlaySurface->ownsMemory());
}

/* The display asks for the guest's mode (its resize event goes to the view) and the guest's
 * commands follow at once, while the construct sent before the resize still waits for the GUI
 * thread: the pass that runs the construct must not run the guest's commands before the resize,
 * which would rebuild the primary and drop the surfaces they made. */
TEST_F(Screen, CommandsSentAfterAResizeRequestRunAfterThatResize)
{
    // Stands in for the display's resize event. A type of its own lets the flush below pick it out
    // from the other events posted to the view.
    constexpr QEvent::Type kResize = QEvent::Type(QEvent::User + 101);
    // Plays the view on the GUI thread: it takes the resize and the overlay's process event in the
    // order they are sent, and hands each to a function that the test sets.
    struct ResizingView : QObject
    {
        std::function<void()> onResize, onProcess;
        bool event(QEvent *pEvent) override
        {
            if (pEvent->type() == kResize)
                onResize();
            else if (pEvent->type() == QEvent::Type(QUIL_VHWA_EVENT_PROCESS))
                onProcess();
            return true;
        }
    } resizingView;
    makeOverlay(&resizingView);
    // Stays at this value if the resize never arrives, so the check for 1 below fails in that case
    // as well.
    size_t cCompletedAtResize = SIZE_MAX;
    resizingView.onResize = [&] {
        // Read before onResizeEvent, so that nothing the resize does can add to the count.
        cCompletedAtResize = host.completedCount();
        QuilVHWAResizeInfo info;
        info.pixelFormat = QUIL_VHWA_PIXEL_FORMAT_RGB2;
        info.vram = vram.data() + kcbVram / 2;
        info.bitsPerPixel = 32;
        // 128 pixels of 4 bytes, 512 bytes a line.
        info.bytesPerLine = 128 * 4;
        info.width = 128;
        info.height = 96;
        info.usesGuestVram = true;
        pOverlay->onResizeEvent(info, 0, 0);
    };
    resizingView.onProcess = [&] { pOverlay->processQueuedCommands(); };
    // Gives the overlay a way to have a waiting resize delivered in the middle of a queue pass.
    // The type filter keeps process events out, so that the pass is not entered a second time from
    // here.
    pOverlay->setResizeFlush([&] { QCoreApplication::sendPostedEvents(&resizingView, kResize); });

    // The order of posting is the point of the test: first the construct, then the resize, then
    // the guest's commands. All of them wait until the events are sent below.
    pOverlay->onVHWACommand(constructCommand());
    ASSERT_TRUE(pOverlay->allowResize());
    QCoreApplication::postEvent(&resizingView, new QEvent(kResize));
    VhwaSurfaceDesc primary = VhwaSurfaceDesc::primary32(128, 96);
    // The creates have not run when the overlay update is written, so there is no returned handle
    // to use. Fixed handles let the update name both surfaces in advance.
    primary.handle = 1;
    VhwaSurfaceDesc video = VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, 16, 16);
    video.handle = 2;
    int32_t const aDst[4] = {8, 8, 40, 40}, aSrc[4] = {0, 0, 16, 16};
    std::vector<uint8_t *> const guest = {writer.simple(QuilVHWACmd_Enable), writer.create(primary),
                                          writer.create(video),
                                          writer.overlayUpdate(1, 2, QUIL_VHWA_OVER_SHOW, aDst, aSrc)};
    for (uint8_t *pb : guest)
        pOverlay->onVHWACommand(pb);
    // Type 0 delivers events of every type, so one call here plays the whole turn of the GUI
    // thread.
    QCoreApplication::sendPostedEvents(&resizingView, 0);

    EXPECT_EQ(cCompletedAtResize, 1u) << "commands completed before the resize (the construct only)";
    for (uint8_t *pb : guest)
        EXPECT_EQ(vhwaResult(pb), VINF_SUCCESS);
    // The construct and the four guest commands, five in all, each completed once.
    EXPECT_EQ(host.completedCount(), 1 + guest.size());
    const QuilVHWAScreen &screen = pOverlay->screen();
    ASSERT_NE(screen.primary(), nullptr);
    // The primary has the new size and still carries the guest's handle. Had the create run before
    // the resize, the rebuilt primary would have lost it.
    EXPECT_EQ(screen.primary()->rect().size(), QSize(128, 96));
    EXPECT_EQ(screen.primary()->handle(), 1u);
    EXPECT_NE(screen.surface(2), nullptr);
    EXPECT_TRUE(pOverlay->overlaysActive());
    // The edges 8 to 40 give 32 pixels each way.
    EXPECT_EQ(pOverlay->overlayUnion(), QRect(8, 8, 32, 32));
    // Every queue entry is back in the pool, so the flush inside the pass neither lost one nor
    // left one waiting.
    EXPECT_EQ(pOverlay->queue().freeCount(), QUIL_VHWA_QUEUE_POOL);
    // resizingView is a local and goes away when the test returns. The fixture must be left with
    // an overlay that points to the fixture's own view.
    makeOverlay(&view);
}

} // namespace
