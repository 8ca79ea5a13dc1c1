// The wizard bases: the common page size and the golden-ratio width, the stretched watermark,
// the standard help text, the Finish button around long work, and retranslation.
#include <widgets/QILabel.h>
#include <widgets/QIWizard.h>
#include <widgets/QIWizardPage.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>

#include "qstring-print.h"

#include <gtest/gtest.h>

#include <cmath>

namespace wizard_test {

// The tests work on a wizard of two small pages whose protected members are made public by using
// declarations, so sizing, watermark, help text and processing can be called directly. Both the
// pages and the wizard override retranslateUi() with a counter, which lets a test tell who was
// retranslated and how often. Tests about sizes compare values taken before and after the wizard
// lays itself out, so the order of their calls matters. Those about buttons and language changes
// show the wizard first.
class TestWizardPage : public QIWizardPage
{
public:
    /** A label of the given text with so many line edits below it. */
    TestWizardPage(const QString &strText, int cFields)
    {
        auto *pLayout = new QVBoxLayout(this);
        pLayout->addWidget(new QILabel(strText));
        for (int i = 0; i < cFields; ++i)
            pLayout->addWidget(new QLineEdit);
    }
    using QIWizardPage::endProcessing;
    using QIWizardPage::standardHelpText;
    using QIWizardPage::startProcessing;
    int cRetranslations = 0;

protected:
    void retranslateUi() override { ++cRetranslations; }
};

class TestWizard : public QIWizard
{
public:
    TestWizard()
    {
        // The first page is a lone label and the second has six edits, so the second is clearly
        // taller and any growth of the first must come from sharing sizes. The wizard owns both
        // pages; the members only point to them.
        addPage(m_pFirst = new TestWizardPage("Short text.", 0));
        addPage(m_pSecond = new TestWizardPage("Short.", 6));
    }
    using QIWizard::assignWatermark;
    using QIWizard::resizeAccordingLabelWidth;
    using QIWizard::resizeToGoldenRatio;
    using QIWizard::retranslateAllPages;
    int cRetranslations = 0;
    TestWizardPage *m_pFirst;
    TestWizardPage *m_pSecond;

protected:
    void retranslateUi() override { ++cRetranslations; }
};

TEST(WizardTest, PagesShareTheLargestSizeAndTheWidthFollowsTheGoldenRatio)
{
    TestWizard wizard;
    // Has to be read before the wizard sizes its pages; afterwards the hint is the common size.
    const int cyFirstOwn = wizard.m_pFirst->minimumSizeHint().height();
    wizard.resizeAccordingLabelWidth(400);
    const int cx400 = wizard.width();
    const int cy400 = wizard.height();
    // The width of a rectangle with the same area as the one measured at label width 400, but with
    // sides of 1.61 to 1. A wizard of 400 by 300 would give the root of 300 * 644, which is 439
    // after truncation.
    const int cxGolden = int(std::sqrt(cy400 * (cx400 * 1.61)));
    // If both widths were equal, the check below would pass even if the resize did nothing.
    ASSERT_NE(cxGolden, cx400);

    wizard.resizeToGoldenRatio();
    /* Short labels decide nothing by their text: the width is the golden one. */
    EXPECT_NEAR(wizard.width(), cxGolden, 1);
    /* The wizard's minimum size hint is its minimum size, which it keeps up itself. */
    EXPECT_EQ(wizard.size(), wizard.minimumSize());
    EXPECT_EQ(wizard.m_pFirst->minimumSizeHint(), wizard.m_pSecond->minimumSizeHint());
    // expandedTo() takes the larger value of each dimension separately: 200 x 50 and 150 x 300
    // give 200 x 300, a size neither page asked for alone.
    EXPECT_EQ(wizard.m_pFirst->minimumSizeHint(),
              wizard.m_pFirst->sizeHint().expandedTo(wizard.m_pSecond->sizeHint()));
    EXPECT_GT(wizard.m_pFirst->minimumSizeHint().height(), cyFirstOwn);
}

TEST(WizardPageTest, ANegativeMinimumSizeHintLeavesItToQt)
{
    TestWizardPage page("Text", 1);
    const QSize own = page.minimumSizeHint();
    // One negative dimension makes the whole size invalid, so the 500 is ignored too.
    page.setMinimumSizeHint(QSize(500, -1));
    EXPECT_EQ(page.minimumSizeHint(), own);
    page.setMinimumSizeHint(QSize(500, 300));
    EXPECT_EQ(page.minimumSizeHint(), QSize(500, 300));

    QLineEdit field;
    QIWizardPage::fitFieldToLines(&field, 3);
    // With a font height of 16 this is 3 * 16 + 8 = 56. Equal minimum and maximum heights then
    // keep a layout from changing it.
    EXPECT_EQ(field.height(), 3 * field.fontMetrics().height() + 8);
    EXPECT_EQ(field.minimumHeight(), field.maximumHeight());
}

TEST(WizardTest, TheWatermarkReachesDownTheWholePage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    /* 20 x 10: the top-right pixel is the frame colour, each row a colour of its own. */
    QImage source(20, 10, QImage::Format_RGB32);
    // Red tells the row and green the column, so a pixel of the result shows where in the source
    // it came from: (90, 110, 50) is row 9, column 10.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb(10 * y, 100 + x, 50));
    const QRgb frame = qRgb(200, 0, 200);
    // Must follow the loop, which would otherwise overwrite the frame pixel.
    source.setPixel(19, 0, frame);
    // PNG is lossless, so exact colours can be compared after loading.
    const QString strFile = dir.filePath("watermark.png");
    ASSERT_TRUE(source.save(strFile));

    struct Case
    {
        QWizard::WizardStyle enmStyle;
        bool fBorderFrame;     ///< first and last rows and columns
        bool fLastColumnFrame; ///< the last column only
    };
    const Case cases[] = {
        {QWizard::ModernStyle, false, true},
        {QWizard::ClassicStyle, true, true},
        {QWizard::MacStyle, false, false},
    };
    for (const Case &c : cases)
    {
        TestWizard wizard;
        wizard.setWizardStyle(c.enmStyle);
        wizard.resizeToGoldenRatio();
        // The expected height of the watermark: the wizard without its row of buttons. The wizard
        // has to be resized first.
        const int cyPage = wizard.height() - wizard.button(QWizard::CancelButton)->height();
        wizard.assignWatermark(strFile);
        const QImage image = wizard.pixmap(QWizard::WatermarkPixmap).toImage();
        // Only an image taller than the source has rows that had to be filled in.
        ASSERT_GT(cyPage, 10);
        ASSERT_EQ(image.size(), QSize(20, cyPage)) << c.enmStyle;

        const int cyImage = image.height();
        for (int y = 0; y < cyImage; ++y)
        {
            // Rows past the tenth repeat the last one instead of scaling the picture: row 50 is
            // expected to look like row 9, with red at 90. Without a frame, row 0 still shows the
            // frame colour, as that pixel is part of the source.
            const QRgb expectedLast = c.fLastColumnFrame ? frame : (y == 0 ? frame : qRgb(10 * qMin(y, 9), 119, 50));
            EXPECT_EQ(image.pixel(19, y), expectedLast) << c.enmStyle << " row " << y;
            const bool fBorderRow = y == 0 || y == cyImage - 1;
            // Column 10 is inside the picture, so a full border touches it only in the first and
            // last rows.
            const QRgb expectedMiddle = c.fBorderFrame && fBorderRow ? frame : qRgb(10 * qMin(y, 9), 110, 50);
            EXPECT_EQ(image.pixel(10, y), expectedMiddle) << c.enmStyle << " row " << y;
            const QRgb expectedFirst = c.fBorderFrame ? frame : qRgb(10 * qMin(y, 9), 100, 50);
            EXPECT_EQ(image.pixel(0, y), expectedFirst) << c.enmStyle << " row " << y;
        }
    }
}

TEST(WizardPageTest, TheStandardHelpTextNamesTheButtonsAsTheyRead)
{
    TestWizard wizard;
    wizard.setWizardStyle(QWizard::ClassicStyle);
    // The text carries a mnemonic mark and an arrow, and the help text below must show neither.
    ASSERT_EQ(wizard.buttonText(QWizard::NextButton), "&Next >");
    EXPECT_EQ(wizard.m_pFirst->standardHelpText(),
              "Use the <b>Next</b> button to go to the next page of the wizard and the <b>Back</b> button to return "
              "to the previous page. You can also press <b>Cancel</b> if you want to cancel the execution of this "
              "wizard.</p>");

    // The angle brackets here belong to the name, so they must survive, escaped for rich text. The
    // arrow in front of "Back" must go, and so must the mark in the middle of the word.
    wizard.setButtonText(QWizard::CancelButton, "&Stop <now>");
    wizard.setButtonText(QWizard::BackButton, "< B&ack");
    EXPECT_TRUE(wizard.m_pFirst->standardHelpText().contains("the <b>Back</b> button"));
    EXPECT_TRUE(wizard.m_pFirst->standardHelpText().contains("press <b>Stop &lt;now&gt;</b> if"));
}

TEST(WizardPageTest, OnlyTheFinalPageHoldsFinishWhileItWorks)
{
    TestWizard wizard;
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    QAbstractButton *pFinish = wizard.button(QWizard::FinishButton);
    ASSERT_FALSE(wizard.m_pFirst->isFinalPage());
    // The state is recorded instead of assumed, since only a change by startProcessing() matters
    // here.
    const bool fEnabled = pFinish->isEnabled();
    wizard.m_pFirst->startProcessing();
    EXPECT_EQ(pFinish->isEnabled(), fEnabled);

    wizard.next();
    ASSERT_TRUE(wizard.m_pSecond->isFinalPage());
    // Shows that the disabled state seen next comes from startProcessing().
    ASSERT_TRUE(pFinish->isEnabled());
    wizard.m_pSecond->startProcessing();
    EXPECT_FALSE(pFinish->isEnabled());
    wizard.m_pSecond->endProcessing();
    EXPECT_TRUE(pFinish->isEnabled());
}

/** A language that translates nothing, enough to make the application announce a change. */
class SilentTranslator : public QTranslator
{
public:
    // Qt sends no language change for a translator that reports itself empty, as one without a
    // loaded file does.
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *, const char *, int) const override { return QString(); }
};

TEST(WizardTest, ALanguageChangeRetranslatesTheWizardAndEachPageOnce)
{
    TestWizard wizard;
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    SilentTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QCoreApplication::processEvents();
    // Removing the translator announces a second change, but the widgets get it only when events
    // are processed again, so the counts below are still 1.
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(wizard.cRetranslations, 1);
    EXPECT_EQ(wizard.m_pFirst->cRetranslations, 1);
    EXPECT_EQ(wizard.m_pSecond->cRetranslations, 1);
    QCoreApplication::processEvents();

    // Taken after the second change has been delivered, so that only the direct call below can
    // raise the counts.
    const int cWizardBefore = wizard.cRetranslations;
    const int cFirstBefore = wizard.m_pFirst->cRetranslations;
    wizard.retranslateAllPages();
    EXPECT_EQ(wizard.cRetranslations, cWizardBefore);
    EXPECT_EQ(wizard.m_pFirst->cRetranslations, cFirstBefore + 1);
}

} // namespace wizard_test
