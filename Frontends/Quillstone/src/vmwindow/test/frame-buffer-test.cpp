// The frame buffer as the display object sees it (identity, arguments, resize requests, mode
// checks, visible regions) and the image frame buffer's layouts, reminders and painting.
#include "view-fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <cstring>
#include <thread>

namespace framebuffertest {

using vmwindowtest::PostedEvents;
using vmwindowtest::TestView;
using vmwindowtest::ViewTest;

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class FrameBufferTest : public ViewTest
{
};

TEST_F(FrameBufferTest, AnswersAsACOMObjectAndChecksItsOutPointers)
{
    TestView view(console(), 0);
    IFramebuffer *pFb = view.frameBuffer();
    // Constructing the view is enough to register its frame buffer with the display, once, for
    // screen 0.
    EXPECT_EQ(display().journal, std::vector<std::string>{"SetFramebuffer 0"});

    for (const IID &iid : {IID_IFramebuffer, IID_IUnknown, IID_IDispatch})
    {
        void *pv = nullptr;
        // AddRef returns the new count, so one less is the count before. QueryInterface must add
        // exactly one reference, which the Release at the end of the loop body takes back to
        // cBefore.
        ULONG const cBefore = pFb->AddRef() - 1;
        pFb->Release();
        EXPECT_EQ(pFb->QueryInterface(iid, &pv), S_OK);
        EXPECT_EQ(pv, static_cast<void *>(pFb));
        EXPECT_EQ(pFb->Release(), cBefore);
    }
    // Starts non-null so that the check below proves a refused QueryInterface clears the pointer.
    void *pv = reinterpret_cast<void *>(1);
    EXPECT_EQ(pFb->QueryInterface(IID_IDisplay, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);

    UINT cInfo = 0;
    EXPECT_EQ(pFb->GetTypeInfoCount(&cInfo), S_OK);
    EXPECT_EQ(cInfo, 1u);
    ITypeInfo *pInfo = nullptr;
    // With a count of 1, index 1 is out of range; index 0 is in range and fails differently.
    // Neither call may write pInfo.
    EXPECT_EQ(pFb->GetTypeInfo(1, 0, &pInfo), DISP_E_BADINDEX);
    /* Linux: no type library behind index 0. */
    EXPECT_EQ(pFb->GetTypeInfo(0, 0, &pInfo), E_NOTIMPL);
    EXPECT_EQ(pInfo, nullptr);

    // A null out pointer must be answered with E_POINTER, not written through.
    EXPECT_EQ(pFb->get_Address(nullptr), E_POINTER);
    EXPECT_EQ(pFb->get_Width(nullptr), E_POINTER);
    EXPECT_EQ(pFb->get_UsesGuestVRAM(nullptr), E_POINTER);
    EXPECT_EQ(pFb->get_WinId(nullptr), E_POINTER);
    EXPECT_EQ(pFb->VideoModeSupported(1, 1, 32, nullptr), E_POINTER);
    EXPECT_EQ(pFb->GetVisibleRegion(nullptr, 0, nullptr), E_POINTER);
    EXPECT_EQ(pFb->ProcessVHWACommand(nullptr), E_NOTIMPL);

    PostedEvents posted(&view);
    BYTE ab[16] = {};
    // The null finished flag refuses the whole request: the event loop run below must find no
    // resize posted for it.
    EXPECT_EQ(pFb->RequestResize(0, FramebufferPixelFormat_FOURCC_RGB, ab, 32, 4, 1, 1, nullptr), E_POINTER);
    // 77 is a marker: the call succeeds and leaves the count as it was.
    ULONG cCopied = 77;
    EXPECT_EQ(pFb->GetVisibleRegion(ab, 1, &cCopied), S_OK);
    EXPECT_EQ(cCopied, 77u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(posted.resizes.empty());

    /* The first picture: black 640 x 480 of its own. */
    ULONG cx = 0, cy = 0, cBits = 0, uFormat = 0, cHeightReduction = 9;
    // The flag, the height reduction and the overlay start with values other than the expected
    // ones, so a getter that writes nothing fails the comparison.
    BOOL fVRAM = TRUE;
    IFramebufferOverlay *pOverlay = reinterpret_cast<IFramebufferOverlay *>(1);
    pFb->get_Width(&cx), pFb->get_Height(&cy), pFb->get_BitsPerPixel(&cBits), pFb->get_PixelFormat(&uFormat);
    pFb->get_UsesGuestVRAM(&fVRAM), pFb->get_HeightReduction(&cHeightReduction), pFb->get_Overlay(&pOverlay);
    EXPECT_EQ(std::vector<ULONG>({cx, cy, cBits, uFormat, ULONG(fVRAM), cHeightReduction}),
              std::vector<ULONG>({640, 480, 32, 0x32424752, 0, 0}));
    EXPECT_EQ(pOverlay, nullptr);
    LONG64 llWinId = 0;
    pFb->get_WinId(&llWinId);
    EXPECT_EQ(llWinId, LONG64(view.viewport()->winId()));
}

TEST_F(FrameBufferTest, PostsResizesUntilDetachedAndRegionsAsRectangleUnions)
{
    auto pView = std::make_unique<TestView>(console(), 0);
    UIFrameBuffer *pFb = pView->frameBuffer();
    pFb->AddRef(); /* outlives the view, as the display's reference may */
    PostedEvents posted(pView.get());

    // 800 pixels of 4 bytes make a line of 3200 bytes, times 600 lines.
    std::vector<uint8_t> vram(3200 * 600);
    BOOL fFinished = TRUE;
    EXPECT_EQ(pFb->RequestResize(3, FramebufferPixelFormat_FOURCC_RGB, vram.data(), 32, 3200, 800, 600, &fFinished),
              S_OK);
    // The call only queues the resize. The view applies it when the event loop runs and then
    // reports completion to the display, so the caller must not take the new size as current yet.
    EXPECT_EQ(fFinished, FALSE);

    // Left, top, right, bottom, with right and bottom exclusive: 110 - 10 gives the width 100 and
    // 220 - 20 the height 200. The second call passes a count of 0 and must give an empty region.
    int32_t const aRects[] = {10, 20, 110, 220};
    EXPECT_EQ(pFb->SetVisibleRegion(reinterpret_cast<BYTE *>(const_cast<int32_t *>(aRects)), 1), S_OK);
    EXPECT_EQ(pFb->SetVisibleRegion(reinterpret_cast<BYTE *>(const_cast<int32_t *>(aRects)), 0), S_OK);
    QCoreApplication::processEvents();
    ASSERT_EQ(posted.resizes.size(), 1u);
    EXPECT_EQ(posted.resizes[0], std::vector<ULONG>({0x32424752, 32, 3200, 800, 600}));
    EXPECT_EQ(pView->cResizes, 1);
    // Completion is reported for 0, the index the view was made with, although the request passed
    // 3.
    EXPECT_EQ(display().journal.back(), "ResizeCompleted 0");
    EXPECT_EQ(pFb->frameWidth(), 800u);
    ASSERT_EQ(posted.regions.size(), 2u);
    EXPECT_EQ(posted.regions[0], QRegion(10, 20, 100, 200));
    EXPECT_TRUE(posted.regions[1].isEmpty());

    /* A resize queued when the view goes still reaches the frame buffer; later ones fail. */
    pFb->RequestResize(0, FramebufferPixelFormat_FOURCC_RGB, vram.data(), 32, 4096, 1024, 600, &fFinished);
    // No event loop ran since the request, so the width of 1024 can only come from the view's
    // destruction delivering the queued resize. The detach must come after it, as the journal's
    // last entry shows.
    pView.reset();
    EXPECT_EQ(pFb->frameWidth(), 1024u);
    EXPECT_EQ(display().journal.back(), "SetFramebuffer null 0");
    EXPECT_EQ(display().pFramebuffer, nullptr);
    // Without a view nobody could apply the resize, so the caller gets a failure instead of a wait
    // for a completion that never comes.
    EXPECT_EQ(pFb->RequestResize(0, FramebufferPixelFormat_FOURCC_RGB, vram.data(), 32, 3200, 800, 600, &fFinished),
              E_FAIL);
    EXPECT_EQ(pFb->NotifyUpdate(0, 0, 1, 1), S_OK); /* no view: nothing posted, nothing lost */
    pFb->Release();
}

TEST_F(FrameBufferTest, VideoModesFollowTheMaximumGuestResolution)
{
    struct Case
    {
        const char16_t *pszValue; ///< null: absent
        ULONG cx, cy;
        bool fSupported;
    };
    // The limit is inclusive and holds for each side: 1024 x 768 passes, 1025 x 768 fails by one
    // column, and 1280 x 720 fails on width though its height fits. A zero side, "any", "auto"
    // with no size computed yet and an absent value set no limit.
    const Case aCases[] = {
        {u"1024,768", 1280, 720, false}, {u"1024,768", 1025, 768, false}, {u"1024,768", 1024, 600, true},
        {u"1024,768", 1024, 768, true},  {u"1024,769x", 1024, 768, true}, {u"0,768", 4000, 3000, true},
        {u"any", 8000, 8000, true},      {u"auto", 8000, 8000, true},     {nullptr, 8000, 8000, true},
    };
    for (const Case &c : aCases)
    {
        if (c.pszValue)
            setGlobal(u"GUI/MaxGuestResolution", c.pszValue);
        else
            setGlobal(u"GUI/MaxGuestResolution", u"");
        // Made after the setting is stored, and anew for each case, so no limit carries over from
        // the one before.
        TestView view(console(), 0);
        // 2 is neither TRUE nor FALSE, so an answer that was never written fails whichever result
        // is expected.
        BOOL fSupported = 2;
        // Asked from a second thread, as the display does. The join ends it before the result is
        // read and before the captured locals go.
        std::thread([&] { view.frameBuffer()->VideoModeSupported(c.cx, c.cy, 32, &fSupported); }).join();
        EXPECT_EQ(fSupported, c.fSupported ? TRUE : FALSE)
            << QString::fromStdU16String(c.pszValue ? c.pszValue : u"(absent)").toStdString() << " " << c.cx << "x"
            << c.cy;
    }

    /* Automatic: the size asked of the guest raises the computed limit. */
    setGlobal(u"GUI/MaxGuestResolution", u"auto");
    TestView view(console(), 0);
    // Sets the computed limit, against which 1280 x 1024 is too large until the same size is
    // requested of the guest below.
    view.setMaxGuestSize(QSize(1024, 768));
    BOOL fSupported = TRUE;
    view.frameBuffer()->VideoModeSupported(1280, 1024, 32, &fSupported);
    EXPECT_EQ(fSupported, FALSE);
    view.setRequestedGuestSize(QSize(1280, 1024));
    view.frameBuffer()->VideoModeSupported(1280, 1024, 32, &fSupported);
    EXPECT_EQ(fSupported, TRUE);
    EXPECT_EQ(view.guestSizeLimit(), QSize(1280, 1024));
}

TEST_F(FrameBufferTest, ImageLayoutsChooseGuestMemoryOrAnOwnImage)
{
    struct Case
    {
        ULONG uFormat, cBits, cbLine;
        // Whether the picture lies directly over the guest's memory instead of in an image of its
        // own.
        bool fDirect;
        int iDepth;
        const char *pszReminder; ///< the real depth in the reminder, or null for none
    };
    // A 1024 pixel line at 32 bits needs 4096 bytes. 4098 is not a multiple of the 4 byte pixel
    // and 4092 is too short, so both get an own image. 8 and 1 bit stay over guest memory but
    // still bring the reminder; opaque formats get an own image and no reminder, even with a line
    // that would fit.
    const Case aCases[] = {
        {FramebufferPixelFormat_FOURCC_RGB, 32, 4096, true, 32, nullptr},
        {FramebufferPixelFormat_FOURCC_RGB, 32, 4098, false, 32, nullptr},
        {FramebufferPixelFormat_FOURCC_RGB, 32, 4092, false, 32, nullptr}, /* shorter than the width */
        {FramebufferPixelFormat_FOURCC_RGB, 16, 2048, false, 32, "set to <b>16&nbsp;bit</b>"},
        {FramebufferPixelFormat_FOURCC_RGB, 8, 1024, true, 8, "set to <b>8&nbsp;bit</b>"},
        {FramebufferPixelFormat_FOURCC_RGB, 1, 128, true, 1, "set to <b>1&nbsp;bit</b>"},
        {FramebufferPixelFormat_Opaque, 16, 2048, false, 32, nullptr},
        {FramebufferPixelFormat_Opaque, 32, 4096, false, 32, nullptr},
    };
    TestView view(console(), 0);
    UIFrameBufferQImage *pFb = view.imageFrameBuffer();
    // Sized for the longest line in the table, and filled with a non-black value so that an own
    // image can be told from guest memory.
    std::vector<uint8_t> vram(4098 * 768, 0x55);
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.uFormat << " bits " << c.cBits << " line " << c.cbLine);
        boxes.clear();
        UIResizeEvent event(c.uFormat, vram.data(), c.cBits, c.cbLine, 1024, 768);
        pFb->applyResize(&event);
        QCoreApplication::processEvents(); /* the reminder comes through the queued entry */
        BYTE *pbAddress = nullptr;
        BOOL fVRAM = FALSE;
        ULONG cBits = 0, uFormat = 0;
        pFb->get_Address(&pbAddress), pFb->get_UsesGuestVRAM(&fVRAM), pFb->get_BitsPerPixel(&cBits);
        pFb->get_PixelFormat(&uFormat);
        EXPECT_EQ(fVRAM, c.fDirect ? TRUE : FALSE);
        // The address must be the guest's exactly when the layout is direct; otherwise it belongs
        // to the own image.
        EXPECT_EQ(pbAddress == vram.data(), c.fDirect);
        EXPECT_EQ(cBits, ULONG(c.iDepth));
        EXPECT_EQ(uFormat, 0x32424752u);
        EXPECT_EQ(pFb->frameWidth(), 1024u);
        if (!c.fDirect)
        {
            // The last pixel of the last line shows that the own image has the full size and
            // starts black, not with the guest's 0x55 bytes.
            EXPECT_EQ(pFb->image().pixel(1023, 767), qRgb(0, 0, 0));
        }
        if (c.pszReminder)
        {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(boxes[0].contains(c.pszReminder)) << boxes[0].toStdString();
            EXPECT_TRUE(boxes[0].contains("<b>32&nbsp;bit</b> color mode"));
        }
        else
            EXPECT_TRUE(boxes.empty());
    }
}

TEST_F(FrameBufferTest, TheAddressAskedDuringAPaintLeavesThePictureOverGuestMemory)
{
    /* The display asks for the address from its own thread, and a paint holds a copy of the
       picture meanwhile: the picture must stay over the guest's memory and follow it. */
    TestView view(console(), 0);
    UIFrameBufferQImage *pFb = view.imageFrameBuffer();
    std::vector<uint8_t> vram(4096 * 768, 0x11);
    UIResizeEvent event(FramebufferPixelFormat_FOURCC_RGB, vram.data(), 32, 4096, 1024, 768);
    pFb->applyResize(&event);
    ASSERT_TRUE(pFb->bufferUsesGuestVRAM());
    // QImage shares its pixels between copies and makes a deep copy when a shared one is asked for
    // writable bits. With this second holder alive, an address getter that asks that way would
    // move the picture off guest memory.
    QImage const painting = pFb->image();
    BYTE *pbAddress = nullptr;
    std::thread([&] { pFb->get_Address(&pbAddress); }).join();
    EXPECT_EQ(pbAddress, vram.data());
    // Changes the first pixel in guest memory; a detached picture would still show 0x11 there.
    std::memset(vram.data(), 0x22, 4);
    EXPECT_EQ(pFb->image().pixel(0, 0), qRgb(0x22, 0x22, 0x22)) << "the picture became a copy";
}

TEST_F(FrameBufferTest, NarrowUpdatesPaintTheirRectangleAndWideOnesWholeLines)
{
    TestView view(console(), 0);
    // Larger than the 1024 x 768 picture, so that updates at its right edge can be painted.
    view.resize(1100, 800);
    UIFrameBufferQImage *pFb = view.imageFrameBuffer();
    std::vector<uint8_t> vram(4096 * 768);
    BOOL fFinished = TRUE;
    pFb->RequestResize(0, FramebufferPixelFormat_FOURCC_RGB, vram.data(), 32, 4096, 1024, 768, &fFinished);
    QCoreApplication::processEvents();
    ASSERT_TRUE(pFb->bufferUsesGuestVRAM());
    view.sltMachineStateChanged(KMachineState_Running);

    struct Case
    {
        QRect update;
        QRect source;
    };
    // 681 of 1024 columns are painted as asked, while 682 widen to the whole line. In the last
    // case the source keeps its left edge at 40 and ends with the picture: 1024 - 40 = 984.
    const Case aCases[] = {
        {QRect(5, 7, 10, 10), QRect(5, 7, 10, 10)},
        {QRect(0, 100, 681, 3), QRect(0, 100, 681, 3)},
        {QRect(0, 100, 682, 3), QRect(0, 100, 1024, 3)},
        {QRect(40, 10, 1000, 2), QRect(40, 10, 984, 2)},
    };
    for (const Case &c : aCases)
    {
        // grab() paints before it returns, so the source can be checked at once without the event
        // loop.
        view.viewport()->grab(c.update);
        EXPECT_EQ(pFb->lastPaintSource(), c.source) << c.update.x() << "," << c.update.width();
    }

    /* Scaled to 100 x 100 first: an update outside that paints nothing. */
    pFb->setScaleTarget(QSize(100, 100));
    view.viewport()->grab(QRect(200, 200, 10, 10));
    // Still the value from the last case above, which shows that no paint recorded a new source.
    EXPECT_EQ(pFb->lastPaintSource(), aCases[3].source);
}

TEST_F(FrameBufferTest, AnEightBitWideUpdateStaysInsideGuestMemory)
{
    /* Whole lines of an 8-bit picture read as 32-bit ones would run four times past its end. */
    TestView view(console(), 0);
    UIFrameBufferQImage *pFb = view.imageFrameBuffer();
    // Exactly 16 lines of 1024 bytes, so a line read at 4 bytes a pixel would leave the vector.
    std::vector<uint8_t> vram(1024 * 16, 3);
    BOOL fFinished = TRUE;
    pFb->RequestResize(0, FramebufferPixelFormat_FOURCC_RGB, vram.data(), 8, 1024, 1024, 16, &fFinished);
    QCoreApplication::processEvents();
    view.sltMachineStateChanged(KMachineState_Running);
    view.resize(1100, 100);
    view.viewport()->grab(QRect(0, 0, 1024, 16));
    EXPECT_EQ(pFb->lastPaintSource(), QRect(0, 0, 1024, 16));
}

TEST_F(FrameBufferTest, APictureOverGuestMemoryStopsReadingItOnceOtherMemoryIsOffered)
{
    /* The display asks for a resize without guest memory before that memory goes; the view
       applies it later, and no paint in between may read the old memory. */
    TestView view(console(), 0);
    view.resize(900, 700);
    UIFrameBufferQImage *pFb = view.imageFrameBuffer();
    auto pVram = std::make_unique<std::vector<uint8_t>>(3200 * 600, 0x40);
    BOOL fFinished = TRUE;
    pFb->RequestResize(0, FramebufferPixelFormat_FOURCC_RGB, pVram->data(), 32, 3200, 800, 600, &fFinished);
    QCoreApplication::processEvents();
    ASSERT_TRUE(pFb->bufferUsesGuestVRAM());
    view.sltMachineStateChanged(KMachineState_Running);
    view.viewport()->grab(QRect(0, 0, 800, 10));
    EXPECT_EQ(pFb->lastPaintSource(), QRect(0, 0, 800, 10));

    // Only queued at this point: the event loop is deliberately not run before the next paint,
    // which is the gap this test is about.
    pFb->RequestResize(0, FramebufferPixelFormat_Opaque, nullptr, 0, 0, 800, 600, &fFinished);
    pVram.reset(); /* what the sanitizer would catch: a paint reading it now */
    view.viewport()->grab(QRect(0, 20, 800, 10));
    // A paint that went ahead would have recorded y = 20; the y = 0 source of the earlier paint
    // must remain.
    EXPECT_EQ(pFb->lastPaintSource(), QRect(0, 0, 800, 10)) << "nothing painted from the memory that went";

    /* Once the view has applied the resize, it paints again from a picture of its own. */
    QCoreApplication::processEvents();
    EXPECT_FALSE(pFb->bufferUsesGuestVRAM());
    view.viewport()->grab(QRect(0, 20, 800, 10));
    EXPECT_EQ(pFb->lastPaintSource(), QRect(0, 20, 800, 10));
}

} // namespace framebuffertest
