// The view base: the pause picture, painting by machine state, the last guest size of a
// screen, and the frame buffer's attachment to the display.
#include "view-fixture.h"

#include <QPainter>

namespace machineviewtest {

using vmwindowtest::TestDisplay;
using vmwindowtest::TestView;
using vmwindowtest::ViewTest;

// Adds nothing to ViewTest but a suite name. The inherited TearDown compares the fake API's object
// counts, so views and wrappers must be locals that are gone when a test body ends.
class MachineViewTest : public ViewTest
{
};

TEST_F(MachineViewTest, PauseShowsTheDimmedScreenshotAndResumeDropsIt)
{
    TestView view(console(), 0);
    view.sltMachineStateChanged(KMachineState_Running);
    // Drops what the set-up and the first Running asked of the display, so the journal compared
    // below holds the calls of the pause and the resume alone.
    display().journal.clear();

    view.sltMachineStateChanged(KMachineState_Paused);
    ASSERT_FALSE(view.pausePixmap().isNull());
    QImage expected = TestDisplay::screenshot(640, 480);
    UIMachineView::dimImage(expected);
    // QImage equality also compares formats, and a pixmap may hand out another one than RGB32.
    QImage const shown = view.pausePixmap().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, expected);
    /* Grey, and odd rows darker than even rows. */
    EXPECT_EQ(qRed(shown.pixel(10, 1)), qBlue(shown.pixel(10, 1)));
    // Before dimming both pixels are (3, 128, 255), as 10 * 255 / 639 is 3 and 1 * 255 / 479 is 0,
    // so the difference in grey comes from the dimming alone.
    EXPECT_LT(qGray(shown.pixel(10, 1)), qGray(shown.pixel(10, 0)));
    /* The viewport shows it. */
    QImage const painted = view.viewport()->grab(QRect(0, 0, 64, 64)).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(painted.pixel(5, 5), expected.pixel(5, 5));

    view.sltMachineStateChanged(KMachineState_Running);
    EXPECT_TRUE(view.pausePixmap().isNull());
    EXPECT_EQ(display().journal, std::vector<std::string>({"TakeScreenShot", "InvalidateAndUpdate"}));

    /* Running after Running asks nothing of the display. */
    view.sltMachineStateChanged(KMachineState_Running);
    EXPECT_EQ(display().journal.size(), 2u);
}

TEST_F(MachineViewTest, DimmingKeepsOtherDepthsEvenRowsAndClearsOddOnes)
{
    QImage image(4, 4, QImage::Format_Indexed8);
    image.setColorCount(256);
    image.fill(200);
    UIMachineView::dimImage(image);
    EXPECT_EQ(image.pixelIndex(1, 0), 200);
    EXPECT_EQ(image.pixelIndex(1, 1), 0);

    QImage white(2, 2, QImage::Format_RGB32);
    white.fill(qRgb(255, 255, 255));
    UIMachineView::dimImage(white);
    EXPECT_EQ(white.pixel(0, 0), qRgb(170, 170, 170)); /* 2 x 255 / 3 */
    EXPECT_EQ(white.pixel(0, 1), qRgb(127, 127, 127)); /* 255 / 2 */
}

TEST_F(MachineViewTest, APoweredOffMachinePaintsNothing)
{
    TestView view(console(), 0);
    UIFrameBufferQImage *pFb = view.imageFrameBuffer();
    for (KMachineState enmState : {KMachineState_PoweredOff, KMachineState_Saved, KMachineState_Aborted})
    {
        view.sltMachineStateChanged(enmState);
        // grab() renders at once, so the paint code runs without a shown window or an event loop.
        view.viewport()->grab(QRect(0, 0, 10, 10));
        EXPECT_FALSE(pFb->lastPaintSource().isValid()) << enmState;
    }
    // Running comes last: it proves that the same grab does reach the frame buffer, and its
    // recorded rectangle would spoil the checks above.
    view.sltMachineStateChanged(KMachineState_Running);
    view.viewport()->grab(QRect(0, 0, 10, 10));
    EXPECT_EQ(pFb->lastPaintSource(), QRect(0, 0, 10, 10));
}

TEST_F(MachineViewTest, GuestSizeHintsPerScreen)
{
    struct Case
    {
        ULONG uScreen;
        const char16_t *pszKey;
        const char16_t *pszValue;
        QSize hint;
    };
    // Screen 0 uses the bare key, other screens append their number. A value without two numbers,
    // such as "1024" or "1024,x", gives 800 x 600, as does a missing key.
    const Case aCases[] = {
        {0, u"GUI/LastGuestSizeHint", u"1024,768", QSize(1024, 768)},
        {2, u"GUI/LastGuestSizeHint2", u"1024", QSize(800, 600)},
        {1, u"GUI/LastGuestSizeHint1", u"1024,x", QSize(800, 600)},
        {3, u"GUI/LastGuestSizeHint", u"1280,1024", QSize(800, 600)}, /* another screen's key */
    };
    for (const Case &c : aCases)
    {
        // Leaves the case's own key as the only one, so no earlier case can supply the hint.
        machine().extraData.clear();
        machine().extraData[c.pszKey] = c.pszValue;
        TestView view(console(), c.uScreen);
        EXPECT_EQ(view.guestSizeHint(), c.hint) << c.uScreen;
    }
    TestView view(console(), 1);
    view.storeGuestSizeHint(QSize(640, 400));
    EXPECT_EQ(machine().extraData[u"GUI/LastGuestSizeHint1"], u"640,400");
}

} // namespace machineviewtest
