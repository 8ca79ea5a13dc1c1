// The about window on a real X server: its size is its splash image's, the version line is
// painted in the branding file's colour (black without one) over rows 400 to 431, and a click
// or another window's activation closes it. The branding file sits beside this test program.
#include <widgets/QuilAboutDlg.h>

#include "window-pixels.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

/** A branding file beside the program for the life of the object. */
class BrandingFile
{
public:
    explicit BrandingFile(const QByteArray &content) : m_dir(QCoreApplication::applicationDirPath() + "/custom")
    {
        m_dir.mkpath(".");
        QFile file(m_dir.filePath("custom.ini"));
        m_fOk = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }
    ~BrandingFile() { m_dir.removeRecursively(); }
    bool ok() const { return m_fOk; }
    QString path(const QString &strName) const { return m_dir.filePath(strName); }

private:
    QDir m_dir;
    bool m_fOk = false;
};

/** Shows a new about window and waits until it is on the screen and active. */
QPointer<QuilAboutDlg> showAbout()
{
    QPointer<QuilAboutDlg> pDialog = new QuilAboutDlg(nullptr, "4.1.0 r77");
    pDialog->show();
    pDialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(pDialog));
    EXPECT_TRUE(QTest::qWaitForWindowActive(pDialog));
    QTest::qWait(50);
    return pDialog;
}

bool closes(QPointer<QuilAboutDlg> &pDialog)
{
    return QTest::qWaitFor([&] { return pDialog.isNull(); }, 5000);
}

TEST(AboutDialogXTest, SizedByItsSplashAndTextInTheBrandedColour)
{
    const QRect textRect(0, 400, 600, 32);
    const QRgb black = qRgb(0, 0, 0), magenta = qRgb(0xFF, 0, 0xFF);
    QPointer<QuilAboutDlg> pDialog = showAbout();
    EXPECT_EQ(pDialog->size(), QPixmap(":/about.png").size());
    EXPECT_EQ(pDialog->size(), QSize(600, 450));
    QImage image = grabWindow(*pDialog);
    image.save(QUIL_ARTEFACT_DIR "/about-dialog.png");
    EXPECT_GT(countPixels(image, textRect, black), 20);
    EXPECT_EQ(countPixels(image, QRect(0, 432, 600, 18), black), 0) << "the text stays in its rows";
    delete pDialog;

    {
        BrandingFile branding("[UI]\nAboutTextColor=magenta\n");
        ASSERT_TRUE(branding.ok());
        pDialog = showAbout();
        image = grabWindow(*pDialog);
        EXPECT_GT(countPixels(image, textRect, magenta), 20);
        EXPECT_EQ(countPixels(image, textRect, black), 0);
        delete pDialog;
    }

    /* A branded splash replaces the built-in one; a missing file leaves the built-in one. */
    {
        BrandingFile branding("[UI]\nAboutSplash=custom/splash.png\n");
        QImage splash(640, 480, QImage::Format_RGB32);
        splash.fill(Qt::white);
        ASSERT_TRUE(splash.save(branding.path("splash.png")));
        pDialog = showAbout();
        EXPECT_EQ(pDialog->size(), QSize(640, 480));
        delete pDialog;
        QFile::remove(branding.path("splash.png"));
        pDialog = showAbout();
        EXPECT_EQ(pDialog->size(), QSize(600, 450));
        delete pDialog;
    }
}

TEST(AboutDialogXTest, AClickOrAnotherActiveWindowClosesIt)
{
    QPointer<QuilAboutDlg> pDialog = showAbout();
    QTest::mouseClick(pDialog, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    EXPECT_TRUE(closes(pDialog));

    pDialog = showAbout();
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(closes(pDialog));
    delete pDialog;
}

} // namespace
