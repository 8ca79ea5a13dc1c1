// QIWizard: the base of every wizard. It lays out the text labels of all pages for a common
// width that gives the wizard roughly golden-ratio proportions, gives every page the size of
// the largest, and stretches the side watermark to the full page height.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

#include <QWizard>

class QIWizard : public QIWithRetranslateUI<QWizard>
{
    Q_OBJECT

public:
    explicit QIWizard(QWidget *pParent = nullptr);

protected:
    /** Runs retranslateUi of every page, in child order. */
    void retranslateAllPages();
    /** Lays the labels out for 400 pixels, then for the width that gives the golden ratio. */
    void resizeToGoldenRatio();
    void resizeAccordingLabelWidth(int iLabelWidth);
    /** The image as watermark, extended to the page height; call it last, once the size is final. */
    void assignWatermark(const QString &strWatermark);
    void assignBackground(const QString &strBackground);
};
