// QuilAboutDlg: the about window, exactly the size of its splash image, with the product line
// and the version painted over the image's lower part. It closes at a click on it or when it
// loses activation, and deletes itself when closed.
#pragma once

#include <widgets/QIDialog.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QPixmap>

class QuilAboutDlg : public QIWithRetranslateUI2<QIDialog>
{
    Q_OBJECT

public:
    /** strVersion: the version line, with the branded name when there is one. */
    QuilAboutDlg(QWidget *pParent, const QString &strVersion);

    /** The text painted over the image. */
    const QString &aboutText() const { return m_strAboutText; }

protected:
    bool event(QEvent *pEvent) override;
    void mouseReleaseEvent(QMouseEvent *pEvent) override;
    void paintEvent(QPaintEvent *pEvent) override;
    void retranslateUi() override;

private:
    QString m_strVersion;
    QString m_strAboutText;
    QPixmap m_splash;
};
