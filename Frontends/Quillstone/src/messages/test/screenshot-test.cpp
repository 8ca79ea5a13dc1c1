// A guru-meditation box on a real X server: the window is grabbed from the screen, its icon
// compared with the meditation image and its details pane opened. Run under xvfb-run; the
// screenshots are kept next to the binary.
#include <messages/QuilProblemReporter.h>

#include <widgets/QIArrowSplitter.h>
#include <widgets/QIMessageBox.h>

#include "fake-api.h"
#include "window-pixels.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(ScreenshotTest, GuruMeditationBoxWithThreePages)
{
    fakeapi::Object<fakeapi::Quillstone> *pRoot = fakeapi::make<fakeapi::Quillstone>();
    fakeapi::Machine *pRaw = pRoot->addMachine(u"vm");
    pRaw->script = {E_FAIL, {{E_FAIL, u"", u"One", u"first"}, {E_FAIL, u"", u"Two", u"second"},
                             {E_FAIL, u"", u"Three", u"third"}}};
    CMachine machine(static_cast<IMachine *>(pRaw));
    machine.GetName();
    const QString strDetails = QuilProblemReporter::formatErrorInfo(machine);
    machine = CMachine();
    pRoot->Release();

    QIMessageBox box("Quillstone - Guru Meditation", "A critical error has occurred.", QIMessageBox::GuruMeditation,
                     QIMessageBox::Ok | QIMessageBox::Default);
    box.setDetailsText(strDetails);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::qWait(100);
    const QImage before = grabWindow(box);
    before.save(QUIL_ARTEFACT_DIR "/guru-meditation-closed.png");

    // The icon label as the label paints it: the meditation image at the style's icon size.
    QLabel *pIcon = box.iconLabel();
    const int iSize = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    const QPixmap meditation = QIcon(":/meditation_32px.png").pixmap(iSize, iSize);
    const QRect pixmapRect = pIcon->style()->itemPixmapRect(pIcon->contentsRect(), int(pIcon->alignment()), meditation);
    QImage expected(pixmapRect.size(), QImage::Format_RGB32);
    expected.fill(box.palette().color(QPalette::Window));
    {
        QPainter painter(&expected);
        painter.drawPixmap(0, 0, meditation);
    }
    const QRect inWindow(pIcon->mapTo(&box, pixmapRect.topLeft()), pixmapRect.size());
    EXPECT_EQ(before.copy(inWindow), expected);

    // Open the details: the window grows and shows the table's background. The key clicks the
    // switch with a short animation, and the server shows the grown window once it was painted.
    const int iClosedHeight = box.height();
    QTest::keyClick(box.detailsSplitter(), Qt::Key_Plus);
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.height() > iClosedHeight; }, 5000));
    QImage after;
    int cTablePixels = 0;
    const bool fShown = QTest::qWaitFor(
        [&] {
            after = grabWindow(box);
            const QRect pane(box.detailsPane()->mapTo(&box, QPoint(0, 0)), box.detailsPane()->size());
            cTablePixels = countPixels(after, pane & after.rect(), qRgb(0xEE, 0xEE, 0xEE));
            return cTablePixels > 100;
        },
        5000);
    after.save(QUIL_ARTEFACT_DIR "/guru-meditation-details.png");
    EXPECT_TRUE(fShown) << cTablePixels << " pixels of the table's background";
    box.button(0)->click();
}

} // namespace
