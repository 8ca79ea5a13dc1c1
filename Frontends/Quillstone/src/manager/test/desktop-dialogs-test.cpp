// The take-snapshot and snapshot details dialogs, the screenshot viewer and the machine
// preview on the fake API.
#include "desktop-fakes.h"

#include <manager/desktop/QuilSnapshotDetailsDlg.h>
#include <manager/desktop/QuilTakeSnapshotDlg.h>
#include <manager/desktop/UIVMPreviewWindow.h>

#include <globals/UIQuillstoneEventHandler.h>

#include <widgets/QIDialogButtonBox.h>
#include <widgets/QILabel.h>

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

namespace {

using namespace desktopfakes;

// Opens the snapshot dialogs, the screenshot viewer and the preview directly on fake machines and
// checks their widgets, sizes and timers. The dialogs are shown or just constructed, never run
// modally, so a test can set a field and read the buttons at once. Machines and snapshots are
// fakes that the test keeps a pointer to: it changes them behind the widget's back and then looks
// at what the widget shows or has written. Where an effect needs an event, such as a deferred
// deletion or a state change, the test sends it itself.
class DesktopDialogsTest : public desktopfakes::DesktopTest
{
protected:
    // Each call adds another machine with the same name and id. Tests therefore hand the returned
    // pointer to the dialog, as a search by id could not tell two of them apart.
    SnapMachine *addMachine(MachineState enmState = MachineState_PoweredOff)
    {
        auto *p = fakeapi::make<SnapMachine>();
        p->strName = u"Alpha";
        p->strId = u"{00000000-0000-0000-0000-0000000000bb}";
        p->fAccessible = TRUE;
        p->enmState = enmState;
        m_pRoot->machines.push_back(p);
        return p;
    }
    /** Attaches a medium (owned by the attachment) to the machine. */
    static void attach(SnapMachine *pMachine, ChainMedium *pMedium)
    {
        auto *pAttachment = fakeapi::make<fakeapi::MediumAttachment>();
        pAttachment->pMedium = pMedium;
        pMachine->mediumAttachments.push_back(pAttachment);
    }
};

TEST_F(DesktopDialogsTest, TakeDialogNameRulesAndAltKeys)
{
    SnapMachine *pMachine = addMachine();
    QuilTakeSnapshotDlg dlg(nullptr, CMachine(static_cast<IMachine *>(pMachine)));
    dlg.show();
    QPushButton *pOk = dlg.mButtonBox->button(QDialogButtonBox::Ok);
    EXPECT_TRUE(pOk->isEnabled());
    dlg.mLeName->setText("Snapshot 1");
    EXPECT_TRUE(pOk->isEnabled());
    // Blanks alone do not count as a name, but blanks around a real character do no harm.
    dlg.mLeName->setText("   ");
    EXPECT_FALSE(pOk->isEnabled());
    dlg.mLeName->setText("  x ");
    EXPECT_TRUE(pOk->isEnabled());
    dlg.mLeName->clear();
    dlg.mLeName->setFocus();
    // A letter typed with Alt must not end up in the name, so after Alt+A and a plain B the field
    // holds just "b".
    QTest::keyClick(dlg.mLeName, Qt::Key_A, Qt::AltModifier);
    QTest::keyClick(dlg.mLeName, Qt::Key_B);
    EXPECT_EQ(dlg.mLeName->text(), "b");
    EXPECT_EQ(dlg.windowTitle(), "Take Snapshot of Virtual Machine");
}

TEST_F(DesktopDialogsTest, TakeDialogWarnsOnlyForPausedMachinesWithImmutableBases)
{
    struct Case
    {
        MachineState enmState;
        bool fImmutableBase;
        int cExpected;
    };
    // Both conditions are needed: the paused machine with a normal base and the powered-off one
    // with an immutable base each count 0.
    for (const Case &c : {Case{MachineState_Paused, true, 1}, Case{MachineState_Paused, false, 0},
                          Case{MachineState_PoweredOff, true, 0}})
    {
        SnapMachine *pMachine = addMachine(c.enmState);
        auto *pBase = fakeapi::make<ChainMedium>();
        pBase->enmMediumType = c.fImmutableBase ? MediumType_Immutable : MediumType_Normal;
        ChainMedium *pDiff = pBase->addDiff();
        // The attachment takes over a reference to its medium, so the differencing image gets one
        // for it here, and the base gets its own below. The Release() after the last attachment
        // gives up the reference the test held from creating the base.
        pDiff->AddRef();
        attach(pMachine, pDiff);
        attach(pMachine, pBase); /* the base itself is no differencing image */
        pBase->AddRef();
        attach(pMachine, nullptr); /* an empty drive */
        pBase->Release();
        const CMachine machine(static_cast<IMachine *>(pMachine));
        // Of three attachments only the differencing image counts, through its immutable base. The
        // base attached directly and the empty drive add nothing, so the result is 1 and not 2.
        EXPECT_EQ(QuilTakeSnapshotDlg::immutableImageCount(machine), c.cExpected) << c.enmState;
        QuilTakeSnapshotDlg dlg(nullptr, machine);
        int iRow = -1, iCol, cRows, cCols;
        // The layout tells the cases apart: with the warning the buttons stand in row 3. Without
        // it the label is hidden and also taken out of the grid, hence the index of -1, and the
        // buttons move up to row 2.
        dlg.gridLayout->getItemPosition(dlg.gridLayout->indexOf(dlg.mButtonBox), &iRow, &iCol, &cRows, &cCols);
        if (c.cExpected)
        {
            EXPECT_TRUE(dlg.mLbInfo->text().startsWith(
                "Warning: You are taking a snapshot of a running machine which has 1 immutable image(s) attached"));
            EXPECT_EQ(iRow, 3);
        }
        else
        {
            EXPECT_TRUE(dlg.mLbInfo->isHidden());
            EXPECT_EQ(dlg.gridLayout->indexOf(dlg.mLbInfo), -1);
            EXPECT_EQ(iRow, 2);
        }
    }
}

TEST_F(DesktopDialogsTest, DetailsDialogReadsTheSnapshotAndWritesOnlyWhenAsked)
{
    SnapMachine *pMachine = addMachine();
    auto *pSnapshot = fakeapi::make<TreeSnapshot>();
    pSnapshot->strName = u"Snapshot 1";
    pSnapshot->strId = u"{snap-1}";
    pSnapshot->pMachine = pMachine;
    pSnapshot->strDescription = u"before the update";
    pSnapshot->llTimeStamp = QDateTime::currentMSecsSinceEpoch();
    pMachine->snapshots.push_back(pSnapshot);
    {
        // The inner scope destroys the dialog without accepting it, so the check after it covers
        // the whole life of the dialog.
        QuilSnapshotDetailsDlg dlg;
        dlg.getFromSnapshot(CSnapshot(static_cast<ISnapshot *>(pSnapshot)));
        EXPECT_EQ(dlg.windowTitle(), "Details of Snapshot 1 (Alpha)");
        EXPECT_EQ(dlg.mLeName->text(), "Snapshot 1");
        EXPECT_EQ(dlg.mTeDescription->toPlainText(), "before the update");
        EXPECT_FALSE(dlg.mTxTaken->text().isEmpty());
        /* No saved screen: no thumbnail, and the name takes two columns. */
        EXPECT_TRUE(dlg.mLbThumbnail->isHidden());
        int iRow, iCol, cRows, cCols = 0;
        dlg.gridLayout->getItemPosition(dlg.gridLayout->indexOf(dlg.mLeName), &iRow, &iCol, &cRows, &cCols);
        EXPECT_EQ(cCols, 2);
        QPushButton *pOk = dlg.mButtonBox->button(QDialogButtonBox::Ok);
        dlg.mLeName->setText(" \t ");
        EXPECT_FALSE(pOk->isEnabled());
        dlg.mLeName->setText("Renamed");
        EXPECT_TRUE(pOk->isEnabled());
        /* Cancelled: nothing is written. */
    }
    // The fake records each renaming. "Renamed" was typed into the field only, so the record stays
    // empty.
    EXPECT_TRUE(pSnapshot->renames.empty());

    /* A time of today is the time alone; another day adds the date. */
    const qint64 llNow = QDateTime::currentMSecsSinceEpoch();
    const QString strToday = QuilSnapshotDetailsDlg::takenText(llNow);
    // Three days back is another date at whatever hour the test runs. The text is only compared by
    // length, because its form depends on the system's locale.
    const QString strEarlier = QuilSnapshotDetailsDlg::takenText(llNow - 3LL * 86400 * 1000);
    EXPECT_EQ(strToday, QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(llNow).time(), QLocale::ShortFormat));
    EXPECT_GT(strEarlier.size(), strToday.size());
}

TEST_F(DesktopDialogsTest, ScreenshotViewerStartsAtHalfWidthBoundedByThePictureAndTogglesZoom)
{
    struct Case
    {
        QSize picture;
        QSize expected; // invalid: the picture plus the frames
    };
    // The large picture starts 640 wide with its height in proportion, 1024 * 640 / 1280 = 512.
    // The small one is narrower than that and starts at its own size plus the frames.
    for (const Case &c : {Case{QSize(1280, 1024), QSize(640, 512)}, Case{QSize(320, 200), QSize()}})
    {
        QPixmap picture(c.picture);
        picture.fill(Qt::darkCyan);
        auto *pViewer = new QuilScreenshotViewer(nullptr, picture, "Alpha", "Snapshot 1");
        // The frame of the scroll area takes room on both sides, hence twice its width.
        const int iFrames = 2 * pViewer->findChild<QScrollArea *>()->frameWidth();
        EXPECT_EQ(pViewer->size(), c.expected.isValid() ? c.expected : c.picture + QSize(iFrames, iFrames));
        EXPECT_EQ(pViewer->windowTitle(), "Screenshot of Alpha (Snapshot 1)");
        pViewer->show();
        EXPECT_TRUE(pViewer->isZoomed());
        EXPECT_EQ(pViewer->pictureLabel()->toolTip(), "Click to view non-scaled screenshot.");
        QTest::mouseClick(pViewer, Qt::LeftButton);
        EXPECT_FALSE(pViewer->isZoomed());
        // Once zoom is off the label holds the picture in full size, whatever the size of the
        // window.
        EXPECT_EQ(pViewer->pictureLabel()->pixmap(Qt::ReturnByValue).size(), c.picture);
        // The viewer deletes itself when Escape closes it. That deletion is deferred and no event
        // loop runs here, so the event is sent by hand, and the guarded pointer turns null.
        QPointer<QuilScreenshotViewer> guard(pViewer);
        QTest::keyClick(pViewer, Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull());
    }
}

TEST_F(DesktopDialogsTest, PreviewIntervalIsReadFromAndStoredInTheExtraData)
{
    struct Case
    {
        const char16_t *pszStored;
        int iChecked;
        int cMs;
    };
    // With no stored value, or one that is not on offer such as 750, the interval falls back to
    // 1000 ms. "disabled" is a valid choice with an interval of 0.
    for (const Case &c : {Case{nullptr, UIVMPreviewWindow::Update1000ms, 1000}, Case{u"750", UIVMPreviewWindow::Update1000ms, 1000},
                          Case{u"disabled", UIVMPreviewWindow::UpdateDisabled, 0},
                          Case{u"10000", UIVMPreviewWindow::Update10000ms, 10000}})
    {
        // Removes the previous case's value, which the case without one would otherwise read.
        m_pRoot->extraData.erase(u"GUI/PreviewUpdate");
        if (c.pszStored)
            setExtra(u"GUI/PreviewUpdate", c.pszStored);
        UIVMPreviewWindow preview(nullptr);
        EXPECT_TRUE(preview.intervalAction(c.iChecked)->isChecked());
        EXPECT_EQ(preview.updateTimer()->interval(), c.cMs);
    }
    UIVMPreviewWindow preview(nullptr);
    EXPECT_EQ(preview.intervalAction(UIVMPreviewWindow::Update1000ms)->text(), "Every 1 s");
    preview.setUpdateInterval(UIVMPreviewWindow::UpdateDisabled, true);
    EXPECT_EQ(extra(u"GUI/PreviewUpdate"), "disabled");
    // 7 is no valid interval, so the call is ignored and the value stored before it stays.
    preview.setUpdateInterval(7, true);
    EXPECT_EQ(extra(u"GUI/PreviewUpdate"), "disabled");
    EXPECT_EQ(preview.contextMenu()->actions().size(), 7); /* six and the separator */
}

/** The colour at a point of the widget as painted now. */
QColor pixelOf(QWidget &widget, const QPoint &point)
{
    // grab() paints the widget at once into a picture, so the test does not have to wait for a
    // paint event.
    return widget.grab().toImage().pixelColor(point);
}

TEST_F(DesktopDialogsTest, PreviewShowsNameOrDarkenedSavedScreenAndFollowsVisibility)
{
    UIVMPreviewWindow preview(nullptr);
    preview.resize(preview.sizeHint());
    preview.show();
    ASSERT_TRUE(preview.hasFrame());
    const QRect screen = preview.screenRect();
    // The samples below are taken 4 pixels in from the bottom right corner of this rectangle, at
    // (198, 138), well away from the centred text.
    EXPECT_EQ(screen, QRect(17, 22, 186, 121));
    /* No machine: "No Preview" in white on black. */
    EXPECT_EQ(pixelOf(preview, screen.bottomRight() - QPoint(4, 4)), QColor(Qt::black));
    EXPECT_GT(preview.textTries(), 0);

    SnapMachine *pMachine = addMachine(MachineState_Saved);
    pMachine->savedScreenshot = QImage(640, 480, QImage::Format_RGB32);
    pMachine->savedScreenshot.fill(QColor(200, 200, 200));
    preview.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
    EXPECT_TRUE(preview.hasPicture());
    const QColor dimmed = pixelOf(preview, screen.bottomRight() - QPoint(4, 4));
    // The saved screen is a flat grey of 200. A value between 0 and 200 shows that it was painted
    // and darkened, neither left as it was nor replaced by the black background.
    EXPECT_LT(dimmed.red(), 200);
    EXPECT_GT(dimmed.red(), 0);
    // A saved screen does not change, so no timer runs for it.
    EXPECT_FALSE(preview.updateTimer()->isActive());

    /* Updates off: the name also for a saved machine. */
    preview.setUpdateInterval(UIVMPreviewWindow::UpdateDisabled, false);
    preview.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
    EXPECT_FALSE(preview.hasPicture());

    /* A running machine is refreshed while shown. */
    preview.setUpdateInterval(UIVMPreviewWindow::Update500ms, false);
    // Changing the fake tells nobody, so the machine is set again to make the preview notice the
    // new state.
    pMachine->enmState = MachineState_Running;
    preview.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
    EXPECT_TRUE(preview.updateTimer()->isActive());
    // Hiding stops the timer and showing starts it again, so a preview that is out of sight does
    // not keep fetching pictures.
    preview.hide();
    EXPECT_FALSE(preview.updateTimer()->isActive());
    preview.show();
    EXPECT_TRUE(preview.updateTimer()->isActive());
    pMachine->enmState = MachineState_Paused;
    // Here the preview learns of the change from the event alone, without another setMachine().
    // The fake gets the same state first, so that it and the event agree.
    emit UIQuillstoneEventHandler::instance()->sigMachineStateChange(QString::fromStdU16String(pMachine->strId),
                                                                   KMachineState_Paused);
    EXPECT_FALSE(preview.updateTimer()->isActive());
}

TEST_F(DesktopDialogsTest, PreviewTextFittingAndSmallWidgets)
{
    /* A word that never fits stops after 31 tries. */
    const auto [iPixels, cTries] =
        UIVMPreviewWindow::fitText(QFont(), QRect(0, 0, 20, 20), QString(200, QChar('W')));
    EXPECT_EQ(cTries, 31);
    EXPECT_GE(iPixels, 1);
    const auto fits = UIVMPreviewWindow::fitText(QFont(), QRect(0, 0, 186, 121), "Alpha");
    EXPECT_LT(fits.second, 31);

    UIVMPreviewWindow preview(nullptr);
    // The frame depends on the height left for the contents: 40 is still too little, and one pixel
    // more, from a widget height of 51, brings it in.
    preview.resize(60, 50); /* contents 60 by 40 */
    preview.show();
    EXPECT_FALSE(preview.hasFrame());
    preview.resize(60, 51);
    EXPECT_TRUE(preview.hasFrame());
}

} // namespace
