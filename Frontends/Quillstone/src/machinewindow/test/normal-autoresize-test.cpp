// Guest autoresize in the normal window on the real console: a resize drag of the window sends the
// guest one video mode hint of the final size, and the guest's own mode changes send none back.
// The hints are what the fake guest's integration device was handed, read through the machine
// debugger's "fakeguest" info ("<w>x<h>x<bits>@<screen>").
#include <gtest/gtest.h>

#include "machine-window-fixture.h"

#include <machinewindow/UIMachineWindowNormal.h>

#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>

#include <QEvent>
#include <QMainWindow>
#include <QStringList>

#include <chrono>

namespace machinewindowtest {
namespace {

/** Counts the resize events a widget gets. */
class ResizeCounter : public QObject
{
public:
    int cResizes = 0;

protected:
    bool eventFilter(QObject *, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::Resize)
            ++cResizes;
        return false;
    }
};

} // namespace

class NormalAutoresize : public MachineWindowProcess
{
protected:
    /** All display change requests the guest was handed so far (at most its last 16). */
    QStringList hints()
    {
        QString const strInfo = m_pMachine->uisession()->session().GetConsole().GetDebugger().Info("fakeguest", "input");
        for (const QString &strLine : strInfo.split('\n'))
            if (strLine.startsWith("hints "))
                return strLine.section(':', 1).split(' ', Qt::SkipEmptyParts);
        ADD_FAILURE() << "no hints line in: " << strInfo.toStdString();
        return {};
    }
    /** The hints after the first cSkip. */
    QStringList hintsSince(int cSkip) { return hints().mid(cSkip); }
    /** A hint of the window: it keeps the guest's depth, which the display fills in. */
    static QString hintOf(QSize size) { return QStringLiteral("%1x%2x32@0").arg(size.width()).arg(size.height()); }

    /** Runs the event loop until the window's geometry stayed the same for a second. */
    static bool waitForStableGeometry(QWidget *pWindow)
    {
        QRect before = pWindow->geometry();
        auto stableSince = std::chrono::steady_clock::now();
        return waitFor(
            [&] {
                if (pWindow->geometry() != before)
                {
                    before = pWindow->geometry();
                    stableSince = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - stableSince > std::chrono::seconds(1);
            });
    }

    /** Starts a machine whose guest has graphics additions, with autoresize on, settled. */
    void startWithAutoresize()
    {
        ASSERT_TRUE(startWindow(createMachine("Alpha", {{"QuilInternal/FakeGuest/AdditionsLevel", "2"}})));
        m_pWindow = qobject_cast<UIMachineWindowNormal *>(m_pMachine->mainWindowWidget());
        ASSERT_NE(m_pWindow, nullptr);
        ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->isGuestSupportsGraphics(); }));
        m_pMachine->actionsPool()->action(UIActionIndex_ToggleGuestAutoresize)->setChecked(true);
        UIMachineView *pView = m_pWindow->machineView();
        ASSERT_NE(pView, nullptr);
        ASSERT_TRUE(waitFor([pView] { return pView->frameBuffer() && pView->frameBuffer()->frameWidth() > 0; }));
        ASSERT_TRUE(waitForStableGeometry(m_pWindow));
    }

    /** A drag: several resize steps without a pause, ending at the given window size; the
     *  central widget's size at its end. */
    QSize drag(const QList<QSize> &steps)
    {
        ResizeCounter counter;
        m_pWindow->installEventFilter(&counter);
        for (const QSize &step : steps)
            m_pWindow->resize(step);
        m_pWindow->removeEventFilter(&counter);
        /* Every step reached the window as a resize of its own. */
        EXPECT_EQ(counter.cResizes, steps.size());
        return m_pWindow->centralWidget()->size();
    }

    /** Waits until the guest follows a hint of the given size and the window fits it again. */
    bool waitForGuestMode(QSize size)
    {
        UIMachineView *pView = m_pWindow->machineView();
        return waitFor(
                   [pView, size] {
                       return pView->frameBuffer() && int(pView->frameBuffer()->frameWidth()) == size.width()
                              && int(pView->frameBuffer()->frameHeight()) == size.height();
                   })
               && waitForStableGeometry(m_pWindow);
    }

    UIMachineWindowNormal *m_pWindow = nullptr;
};

TEST_F(NormalAutoresize, ADragSendsOneHintOfTheFinalSizeAndTheGuestsFollowingSendsNoneBack)
{
    startWithAutoresize();
    ASSERT_FALSE(HasFatalFailure());
    int const cBefore = int(hints().size());
    ASSERT_LT(cBefore, 8) << "the guest keeps 16 hints; the test needs room";

    /* Three steps of a drag: one hint, of the size at its end. */
    QSize const final1 = drag({QSize(520, 420), QSize(540, 430), QSize(560, 440)});
    ASSERT_TRUE(final1.isValid());
    ASSERT_TRUE(waitFor([&] { return !hintsSince(cBefore).isEmpty(); })) << hints().join(' ').toStdString();
    EXPECT_EQ(hintsSince(cBefore), QStringList{hintOf(final1)});

    /* The guest follows it; the window fitted to the guest's new mode sends nothing back. A hint
       sent back would have been scheduled before the next drag's and reach the guest first. */
    ASSERT_TRUE(waitForGuestMode(final1));
    QSize const final2 = drag({QSize(600, 460), QSize(580, 450)});
    ASSERT_NE(final2, final1);
    ASSERT_TRUE(waitFor([&] { return hintsSince(cBefore).size() >= 2; }));
    EXPECT_EQ(hintsSince(cBefore), (QStringList{hintOf(final1), hintOf(final2)}));
    ASSERT_TRUE(waitForGuestMode(final2));

    /* A window left at the same size sends nothing more: a resize to its own size is no step. */
    EXPECT_EQ(hintsSince(cBefore).size(), 2);
    ASSERT_TRUE(stopWindow());
}

TEST_F(NormalAutoresize, AGuestModeChangeResizesTheWindowWithoutAHintBack)
{
    startWithAutoresize();
    ASSERT_FALSE(HasFatalFailure());
    int const cBefore = int(hints().size());
    ASSERT_LT(cBefore, 8) << "the guest keeps 16 hints; the test needs room";

    /* The guest changes its mode (asked by another party, with its depth): the window follows. */
    QSize const before = m_pWindow->size();
    m_pMachine->uisession()->session().GetConsole().GetDisplay().SetVideoModeHint(640, 400, 32, 0);
    ASSERT_TRUE(waitForGuestMode(QSize(640, 400)));
    EXPECT_NE(m_pWindow->size(), before);

    /* Then a drag: its hint is the first the window sent, so the guest's change sent none. */
    QSize const final = drag({QSize(500, 380), QSize(510, 390)});
    ASSERT_TRUE(waitFor([&] { return hintsSince(cBefore).size() >= 2; })) << hintsSince(cBefore).join(' ').toStdString();
    EXPECT_EQ(hintsSince(cBefore), (QStringList{"640x400x32@0", hintOf(final)}));
    ASSERT_TRUE(stopWindow());
}

} // namespace machinewindowtest
