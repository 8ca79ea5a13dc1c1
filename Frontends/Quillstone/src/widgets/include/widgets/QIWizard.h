// QIWizard: the base of every wizard. It lays out the text labels of all pages for a common
// width that gives the wizard roughly golden-ratio proportions, gives every page the size of
// the largest, and stretches the side watermark to the full page height. While a final page
// works (QIWizardPage::startProcessing), Back, Cancel and the custom buttons are disabled and
// Escape or the window's close button do not close it.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

#include <QList>
#include <QPair>
#include <QWizard>

class QAbstractButton;

class QIWizard : public QIWithRetranslateUI<QWizard>
{
    Q_OBJECT

public:
    explicit QIWizard(QWidget *pParent = nullptr);

    /** Whether a page's long operation runs: the wizard cannot be left meanwhile. */
    bool isProcessing() const { return m_fProcessing; }

public slots:
    /** Nothing while a page's operation runs: it is cancelled in its own progress dialog. */
    void reject() override;

protected:
    /** Runs retranslateUi of every page, in child order. */
    void retranslateAllPages();
    /** Lays the labels out for 400 pixels, then for the width that gives the golden ratio. */
    void resizeToGoldenRatio();
    void resizeAccordingLabelWidth(int iLabelWidth);
    /** The image as watermark, extended to the page height; call it last, once the size is final. */
    void assignWatermark(const QString &strWatermark);
    void assignBackground(const QString &strBackground);

private:
    friend class QIWizardPage; ///< starts and ends the processing

    /** Disables the buttons that leave the page or the wizard, and enables them again as they were. */
    void setProcessing(bool fProcessing);

    bool m_fProcessing = false;
    QList<QPair<QAbstractButton *, bool>> m_enabledBefore;
};
