// UIProgressDialog: the modal window that waits for a long API operation. It polls the
// progress object on a timer, shows itself only when the operation outlasts a minimum
// duration, and tells the remaining time in words.
#pragma once

#include <widgets/QIDialog.h>

class CProgress;
class QILabel;
class QProgressBar;
class UIMiniCancelButton;

class UIProgressDialog : public QIDialog
{
    Q_OBJECT

public:
    UIProgressDialog(CProgress &progress, const QString &strTitle, QPixmap *pImage = nullptr, int cMinDuration = 2000,
                     QWidget *pParent = nullptr);

    /** Runs until the operation completes: Accepted when it did, Rejected otherwise. */
    int run(int cRefreshInterval);

    /** The words for a remaining time in seconds; empty for none or a negative value. */
    static QString remainingTimeText(long cSecondsRemaining);

    QILabel *descriptionLabel() const { return m_pDescriptionLabel; }
    QILabel *remainingTimeLabel() const { return m_pEtaLabel; }
    QProgressBar *progressBar() const { return m_pProgressBar; }
    UIMiniCancelButton *cancelButton() const { return m_pCancelButton; }

public slots:
    void showDialog();
    void cancelOperation();

protected:
    virtual void retranslateUi();
    void timerEvent(QTimerEvent *pEvent) override;
    void closeEvent(QCloseEvent *pEvent) override;
    void reject() override;

private:
    CProgress &m_progress;
    QILabel *m_pImageLabel = nullptr;
    QILabel *m_pDescriptionLabel;
    QILabel *m_pEtaLabel;
    QString m_strCancel;
    QProgressBar *m_pProgressBar;
    UIMiniCancelButton *m_pCancelButton = nullptr;
    bool m_fCancelEnabled;
    ulong m_cOperations;
    ulong m_iCurrentOperation;
    bool m_fEnded = false;
};
