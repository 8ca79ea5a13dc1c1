// The banner bars: their lines and content widget, and the "BETA" sleeve of the manager's bar
// only on beta versions.
#include <widgets/UIBar.h>
#include <widgets/UIImageTools.h>

#include <globals/QuilGlobal.h>

#include "fake-api.h"

#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

namespace {

// Renders the widget without needing it on screen. The conversion gives every picture the same
// pixel format, so that two grabs can be compared as whole images and a pixel as a plain rgb()
// value.
QImage grabbed(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(BarTest, DrawsItsLinesAndHoldsOneContentWidget)
{
    UIBar bar;
    EXPECT_EQ(bar.sizeHint(), QSize(0, 0));
    auto *pFirst = new QLabel("first");
    auto *pSecond = new QLabel("second");
    bar.setContentWidget(pFirst);
    // The second call takes the first label out of the layout but leaves it a child of the bar, so
    // the bar's destructor still deletes it.
    bar.setContentWidget(pSecond);
    EXPECT_EQ(bar.contentWidget(), pSecond);
    EXPECT_EQ(bar.layout()->count(), 1);
    EXPECT_EQ(bar.layout()->indexOf(pSecond), 0);
    EXPECT_EQ(pFirst->parentWidget(), &bar) << "still the bar's child";

    bar.resize(200, 30);
    const QImage image = grabbed(bar);
    const QColor window = bar.palette().color(QPalette::Active, QPalette::Window);
    // Rows 0 and 29 are the first and last of the 30. A factor below 100 makes darker() return a
    // lighter colour, so the top line is light and the bottom one dark.
    EXPECT_EQ(image.pixel(5, 0), window.darker(60).rgb());
    EXPECT_EQ(image.pixel(5, 29), window.darker(125).rgb());
    /* The gradient darkens downwards. */
    EXPECT_GT(QColor(image.pixel(5, 2)).lightness(), QColor(image.pixel(5, 27)).lightness());
}

TEST(BarTest, TheMainBarDrawsTheSleeveOnlyOnBetaVersions)
{
    fakeapi::Object<fakeapi::Quillstone> *pRoot = fakeapi::make<fakeapi::Quillstone>();
    QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(pRoot)));

    UIBar plain;
    plain.resize(300, 60);
    const QImage plainImage = grabbed(plain);
    {
        UIMainBar release;
        release.resize(300, 60);
        EXPECT_EQ(grabbed(release), plainImage);
    }
    {
        // The version is changed before the second bar is built, while the same root stays
        // installed.
        pRoot->strVersion = u"4.1.0_BETA2";
        UIMainBar beta;
        beta.resize(300, 60);
        const QImage betaImage = grabbed(beta);
        // The sleeve fills a square in the top right corner, as wide as its picture. The columns
        // left of it must equal the plain bar's.
        const int cxSleeve = betaLabelSleeve(QSize(80, 16)).width();
        EXPECT_NE(betaImage.copy(300 - cxSleeve, 0, cxSleeve, cxSleeve), plainImage.copy(300 - cxSleeve, 0, cxSleeve, cxSleeve));
        EXPECT_EQ(betaImage.copy(0, 0, 300 - cxSleeve, 60), plainImage.copy(0, 0, 300 - cxSleeve, 60));
    }
    // The global object lets go of the root first; then the test gives back the reference it got
    // from make().
    QuilGlobal::instance().setQuillstone(CQuillstone());
    pRoot->Release();
}

} // namespace
