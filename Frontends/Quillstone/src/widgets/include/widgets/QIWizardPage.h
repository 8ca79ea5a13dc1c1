// QIWizardPage: the base of every wizard page: a common minimum size, the standard paragraph
// about the navigation buttons, and the wizard's buttons disabled while a final page works.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

#include <QWizardPage>

class QIWizardPage : public QIWithRetranslateUI<QWizardPage>
{
    Q_OBJECT

public:
    QIWizardPage();

    /** A negative width or height leaves the minimum size hint to Qt. */
    void setMinimumSizeHint(const QSize &minimumSizeHint) { m_minimumSizeHint = minimumSizeHint; }
    QSize minimumSizeHint() const override;

    /** Fixes the widget's height to so many lines of its own font, plus 8 pixels. */
    static void fitFieldToLines(QWidget *pWidget, int cLines);

protected:
    /** The sentence naming the wizard's Next, Back and Cancel buttons as they now read. */
    QString standardHelpText() const;
    /** Around a long operation that Finish started on the final page: disable, then enable Finish,
     *  Back, Cancel and the custom buttons; the wizard cannot be closed meanwhile. */
    void startProcessing();
    void endProcessing();

private:
    friend class QIWizard; ///< retranslates all pages at once

    QSize m_minimumSizeHint{-1, -1};
};
