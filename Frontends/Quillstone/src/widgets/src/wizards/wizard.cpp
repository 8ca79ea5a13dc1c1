// The wizard and wizard page bases: page sizing, the watermark, the standard help text.
#include <widgets/QILabel.h>
#include <widgets/QIWizard.h>
#include <widgets/QIWizardPage.h>

#include <globals/QuilGlobal.h>

#include <QAbstractButton>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>

#include <cmath>

QIWizard::QIWizard(QWidget *pParent)
    : QIWithRetranslateUI<QWizard>(pParent)
{
    /* Return goes on through the wizard's default button (Next, or Finish on the last page)
       also while Back or Cancel has the focus, as it has after a Tab past a page's last field;
       Space presses the focused button. */
    for (WizardButton enmButton : {QWizard::BackButton, QWizard::CancelButton})
        if (auto *pButton = qobject_cast<QPushButton *>(button(enmButton)))
            pButton->setAutoDefault(false);
}

void QIWizard::reject()
{
    if (!m_fProcessing)
        QWizard::reject();
}

void QIWizard::setProcessing(bool fProcessing)
{
    if (fProcessing == m_fProcessing)
        return;
    m_fProcessing = fProcessing;
    if (fProcessing)
    {
        m_enabledBefore.clear();
        for (WizardButton enmButton : {QWizard::BackButton, QWizard::CancelButton, QWizard::CustomButton1,
                                       QWizard::CustomButton2, QWizard::CustomButton3})
            if (QAbstractButton *pButton = button(enmButton))
            {
                m_enabledBefore.append(qMakePair(pButton, pButton->isEnabled()));
                pButton->setEnabled(false);
            }
    }
    else
    {
        for (const QPair<QAbstractButton *, bool> &before : m_enabledBefore)
            before.first->setEnabled(before.second);
        m_enabledBefore.clear();
    }
}

void QIWizard::retranslateAllPages()
{
    for (QIWizardPage *pPage : findChildren<QIWizardPage *>())
        pPage->retranslateUi();
}

void QIWizard::resizeToGoldenRatio()
{
    resizeAccordingLabelWidth(400);
    const int iWidth = width();
    const int iHeight = height();
    const int iGoldenWidth = int(std::sqrt(iHeight * (iWidth * 1.61)));
    resizeAccordingLabelWidth(400 + iGoldenWidth - iWidth);
}

void QIWizard::resizeAccordingLabelWidth(int iLabelWidth)
{
    for (QILabel *pLabel : findChildren<QILabel *>())
    {
        pLabel->useSizeHintForWidth(iLabelWidth);
        pLabel->updateGeometry();
    }
    restart();

    const QList<QIWizardPage *> pages = findChildren<QIWizardPage *>();
    QSize largest(-1, -1);
    for (QIWizardPage *pPage : pages)
    {
        const QSize hint = pPage->sizeHint();
        largest = largest.expandedTo(hint);
    }
    for (QIWizardPage *pPage : pages)
    {
        pPage->setMinimumSizeHint(largest);
        pPage->updateGeometry();
    }

    for (QLayout *pLayout : findChildren<QLayout *>())
        pLayout->activate();
    restart();
    resize(minimumSizeHint());
}

void QIWizard::assignWatermark(const QString &strWatermark)
{
    const QImage source = QPixmap(strWatermark).toImage();
    const int cx = source.width();
    const int cy = source.height();
    if (source.isNull())
        return;

    /* Indexed images carry colour indexes, the others colours; the copy keeps the format. */
    const bool fIndexed = source.colorCount() > 0;
    const auto sourcePixel = [&](int x, int y) -> uint {
        return fIndexed ? uint(source.pixelIndex(x, y)) : source.pixel(x, y);
    };
    const uint frame = sourcePixel(cx - 1, 0);

    const int cyPage = height() - button(QWizard::CancelButton)->height();
    QImage image(cx, qMax(cy, cyPage), source.format());
    if (fIndexed)
        image.setColorTable(source.colorTable());
    const WizardStyle enmStyle = wizardStyle();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < cx; ++x)
        {
            const bool fBorder = x == 0 || y == 0 || x == cx - 1 || y == image.height() - 1;
            const bool fFrame = (enmStyle == QWizard::ClassicStyle && fBorder)
                             || (enmStyle == QWizard::ModernStyle && x == cx - 1);
            image.setPixel(x, y, fFrame ? frame : sourcePixel(x, qMin(y, cy - 1)));
        }
    setPixmap(QWizard::WatermarkPixmap, QPixmap::fromImage(image));
}

void QIWizard::assignBackground(const QString &strBackground)
{
    setPixmap(QWizard::BackgroundPixmap, QPixmap(strBackground));
}

QIWizardPage::QIWizardPage()
    : QIWithRetranslateUI<QWizardPage>(nullptr)
{
}

QSize QIWizardPage::minimumSizeHint() const
{
    if (m_minimumSizeHint.width() >= 0 && m_minimumSizeHint.height() >= 0)
        return m_minimumSizeHint;
    return QWizardPage::minimumSizeHint();
}

void QIWizardPage::fitFieldToLines(QWidget *pWidget, int cLines)
{
    if (pWidget)
        pWidget->setFixedHeight(cLines * pWidget->fontMetrics().height() + 8);
}

QString QIWizardPage::standardHelpText() const
{
    const auto buttonName = [this](QWizard::WizardButton enmButton, const char *pszArrow) {
        QString strText = QuilGlobal::removeAccelMark(wizard()->buttonText(enmButton));
        if (pszArrow)
            strText.remove(QLatin1String(pszArrow));
        return QuilGlobal::replaceHtmlEntities(strText);
    };
    return tr("Use the <b>%1</b> button to go to the next page of the wizard and the <b>%2</b> button to return to the "
              "previous page. You can also press <b>%3</b> if you want to cancel the execution of this wizard.</p>")
        .arg(buttonName(QWizard::NextButton, " >"), buttonName(QWizard::BackButton, "< "),
             buttonName(QWizard::CancelButton, nullptr));
}

void QIWizardPage::startProcessing()
{
    if (!isFinalPage())
        return;
    wizard()->button(QWizard::FinishButton)->setEnabled(false);
    if (auto *pWizard = qobject_cast<QIWizard *>(wizard()))
        pWizard->setProcessing(true);
}

void QIWizardPage::endProcessing()
{
    if (!isFinalPage())
        return;
    wizard()->button(QWizard::FinishButton)->setEnabled(true);
    if (auto *pWizard = qobject_cast<QIWizard *>(wizard()))
        pWizard->setProcessing(false);
}
