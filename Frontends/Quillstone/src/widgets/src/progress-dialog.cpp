/*
 * Shows the state of a running CProgress and lets the user cancel it where it allows that. run()
 * starts a timer and blocks; timerEvent() polls the progress on each tick, refreshes the texts and
 * the bar, and ends the dialog with Accepted or Rejected. The window appears through a separate
 * one-shot timer, so a short operation can finish unseen. Canceling is a request to the progress:
 * the dialog ends when a later tick finds it completed or failed.
 */
#include <widgets/UIProgressDialog.h>

#include <widgets/QILabel.h>
#include <widgets/UIHelpButton.h>

#include "QuilGuiWrappers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

UIProgressDialog::UIProgressDialog(CProgress &progress, const QString &strTitle, QPixmap *pImage, int cMinDuration,
                                   QWidget *pParent)
    : QIDialog(pParent, Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_progress(progress)
    , m_pDescriptionLabel(new QILabel)
    , m_pEtaLabel(new QILabel)
    , m_pProgressBar(new QProgressBar)
    , m_cOperations(progress.GetOperationCount())
    , m_iCurrentOperation(progress.GetOperation() + 1)
{
    setModal(true);

    auto *pMainLayout = new QHBoxLayout(this);
    if (pImage)
    {
        m_pImageLabel = new QILabel;
        m_pImageLabel->setPixmap(*pImage);
        pMainLayout->addWidget(m_pImageLabel);
    }
    auto *pColumn = new QVBoxLayout;
    pColumn->setContentsMargins(0, 0, 0, 0);
    pColumn->addStretch(1);
    pColumn->addWidget(m_pDescriptionLabel, 0, Qt::AlignHCenter);
    auto *pBarLayout = new QHBoxLayout;
    pBarLayout->setContentsMargins(0, 0, 0, 0);
    pBarLayout->addWidget(m_pProgressBar, 0, Qt::AlignVCenter);
    pColumn->addLayout(pBarLayout);
    pColumn->addWidget(m_pEtaLabel, 0, Qt::AlignLeft | Qt::AlignVCenter);
    pColumn->addStretch(1);
    pMainLayout->addLayout(pColumn);

    // The operation index counts from 0 and is shown from 1, so the first of three operations
    // reads "(1/3)"; a single operation gets no counter.
    if (m_cOperations > 1)
        m_pDescriptionLabel->setText(QString("%1 ... (%2/%3)")
                                         .arg(m_progress.GetOperationDescription())
                                         .arg(m_iCurrentOperation)
                                         .arg(m_cOperations));
    else
        m_pDescriptionLabel->setText(QString("%1 ...").arg(m_progress.GetOperationDescription()));
    m_pProgressBar->setMaximum(100);
    setWindowTitle(QString("%1: %2").arg(strTitle, m_progress.GetDescription()));
    m_pProgressBar->setValue(0);

    // Read once here; the button, the cursor in run(), reject() and closeEvent() all follow this
    // stored value.
    m_fCancelEnabled = m_progress.GetCancelable();
    if (m_fCancelEnabled)
    {
        m_pCancelButton = new UIMiniCancelButton;
        m_pCancelButton->setFocusPolicy(Qt::ClickFocus);
        pBarLayout->addWidget(m_pCancelButton, 0, Qt::AlignVCenter);
        connect(m_pCancelButton, &UIMiniCancelButton::clicked, this, &UIProgressDialog::cancelOperation);
    }

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Must come after the cancel button is created, because its text and tool tip are set here.
    retranslateUi();
    QTimer::singleShot(cMinDuration, this, &UIProgressDialog::showDialog);
}

void UIProgressDialog::retranslateUi()
{
    m_strCancel = tr("Canceling...");
    if (m_pCancelButton)
    {
        m_pCancelButton->setText(tr("&Cancel"));
        m_pCancelButton->setToolTip(tr("Cancel the current operation"));
    }
}

int UIProgressDialog::run(int cRefreshInterval)
{
    // A progress that has already failed returns at once, before a timer or cursor override exists
    // that would need undoing.
    if (!m_progress.succeeded())
        return QDialog::Rejected;
    const int idTimer = startTimer(cRefreshInterval);
    QApplication::setOverrideCursor(QCursor(m_fCancelEnabled ? Qt::BusyCursor : Qt::WaitCursor));
    exec(false);
    killTimer(idTimer);
    // Override cursors form a stack, so this must match the one set above or the busy cursor would
    // remain.
    QApplication::restoreOverrideCursor();
    return result();
}

void UIProgressDialog::showDialog()
{
    // If the operation ends after 300 ms and cMinDuration is 2000, this call finds m_fEnded set
    // and the window stays hidden.
    if (!m_fEnded)
        show();
}

void UIProgressDialog::cancelOperation()
{
    if (m_pCancelButton)
        m_pCancelButton->setEnabled(false);
    m_progress.Cancel();
}

// Does not pass on to the base class, so Escape requests a cancel, or does nothing if the progress
// can't be canceled, and the polling goes on.
void UIProgressDialog::reject()
{
    if (m_fCancelEnabled)
        cancelOperation();
}

void UIProgressDialog::closeEvent(QCloseEvent *pEvent)
{
    if (m_fCancelEnabled)
    {
        cancelOperation();
        pEvent->accept();
    }
    else
        pEvent->ignore();
}

void UIProgressDialog::timerEvent(QTimerEvent *)
{
    // Ticks can still arrive between the end of the operation and killTimer() in run(); they must
    // not call done() again.
    if (m_fEnded)
    {
        if (!isHidden())
            hide();
        return;
    }
    if (!m_progress.succeeded() || m_progress.GetCompleted())
    {
        if (m_progress.succeeded())
        {
            m_pProgressBar->setValue(100);
            done(QDialog::Accepted);
        }
        else
            done(QDialog::Rejected);
        m_fEnded = true;
        return;
    }
    // Checked after completion, so a canceled progress still ends the dialog. Until then the
    // description and the bar keep their last state.
    if (m_progress.GetCanceled())
    {
        m_pEtaLabel->setText(m_strCancel);
        return;
    }
    m_pEtaLabel->setText(remainingTimeText(m_progress.GetTimeRemaining()));
    const ulong iOperation = m_progress.GetOperation() + 1;
    if (iOperation != m_iCurrentOperation)
    {
        m_iCurrentOperation = iOperation;
        m_pDescriptionLabel->setText(QString("%1 ... (%2/%3)")
                                         .arg(m_progress.GetOperationDescription())
                                         .arg(m_iCurrentOperation)
                                         .arg(m_cOperations));
    }
    m_pProgressBar->setValue(int(m_progress.GetPercent()));
}

// Picks one or two units, dropping the smaller ones as the time grows. For 3725 seconds the parts
// are 1 hour, 2 minutes and 5 seconds, which gives the hour and the minutes. Zero or a negative
// time gives a null string.
QString UIProgressDialog::remainingTimeText(long cSecondsRemaining)
{
    const long cSeconds = cSecondsRemaining < 0 ? 0 : cSecondsRemaining;
    const long iS = cSeconds % 60;
    const long iM = cSeconds / 60 % 60;
    const long iH = cSeconds / 3600 % 24;
    const long iD = cSeconds / 86400;

    auto unit = [](const char *pszText, long n) { return QApplication::translate("QuilGlobal", pszText, "", int(n)); };
    const QString strDays = unit("%n day(s)", iD);
    const QString strHours = unit("%n hour(s)", iH);
    const QString strMinutes = unit("%n minute(s)", iM);
    const QString strSeconds = unit("%n second(s)", iS);
    const QString strOne = QApplication::translate("QuilGlobal", "%1 remaining", "You may wish to translate this more like \"Time remaining: %1\"");
    const QString strTwo = QApplication::translate("QuilGlobal", "%1, %2 remaining", "You may wish to translate this more like \"Time remaining: %1, %2\"");

    if (iD > 0 && iH > 0)
        return strTwo.arg(strDays, 0, ' ').arg(strHours, 0, ' ');
    // No hours are left over at this point. One day and 4 minutes shows as the day alone, one day
    // and 10 minutes names both; from two days on the minutes are dropped.
    if (iD > 1 || (iD == 1 && iM <= 5))
        return strOne.arg(strDays, 0, ' ');
    if (iD == 1)
        return strTwo.arg(strDays, 0, ' ').arg(strMinutes, 0, ' ');
    // From 3 hours on the minutes are dropped: 3 hours 40 minutes reads as 3 hours.
    if (iH > 2)
        return strOne.arg(strHours, 0, ' ');
    if (iH > 0 && iM > 0)
        return strTwo.arg(strHours, 0, ' ').arg(strMinutes, 0, ' ');
    if (iH > 0)
        return strOne.arg(strHours, 0, ' ');
    if (iM > 2)
        return strOne.arg(strMinutes, 0, ' ');
    // 126 seconds gives 2 minutes and 6 seconds, while 125 falls through to the minutes alone.
    if (iM > 0 && iS > 5)
        return strTwo.arg(strMinutes, 0, ' ').arg(strSeconds, 0, ' ');
    if (iM > 0)
        return strOne.arg(strMinutes, 0, ' ');
    if (iS > 5)
        return strOne.arg(strSeconds, 0, ' ');
    // Reached with 1 to 5 seconds left, where no number is shown.
    if (iS > 0)
        return tr("A few seconds remaining");
    return QString();
}
