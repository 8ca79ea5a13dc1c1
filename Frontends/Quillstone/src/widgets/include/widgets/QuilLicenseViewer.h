// QuilLicenseViewer: shows a licence text and asks the user to agree or disagree. Both buttons
// stay disabled until the text has been scrolled to its end, or fits without a scroll bar.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

#include <QDialog>

class QPushButton;
class QTextBrowser;

class QuilLicenseViewer : public QIWithRetranslateUI2<QDialog>
{
    Q_OBJECT

public:
    explicit QuilLicenseViewer(QWidget *pParent = nullptr);

    /** Shows the text (rich text when it looks like it) modally; QDialog::Accepted when agreed. */
    int showLicenseFromString(const QString &strLicenseText);

public slots:
    int exec() override;

private slots:
    void onScrollBarMoving(int aValue);
    void unlockButtons();

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;
    void retranslateUi() override;

private:
    QTextBrowser *mLicenseText = nullptr;
    QPushButton *mAgreeButton = nullptr;
    QPushButton *mDisagreeButton = nullptr;
};
