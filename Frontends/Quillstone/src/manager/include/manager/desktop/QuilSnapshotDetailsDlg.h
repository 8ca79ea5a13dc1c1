// QuilSnapshotDetailsDlg: a snapshot's name and description for editing, the time it was
// taken, a thumbnail of the saved screen and a read-only report of the machine as it was; the
// thumbnail opens QuilScreenshotViewer with the full saved screenshot.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWithRetranslateUI.h>

#include <QDialog>
#include <QPixmap>

class QGridLayout;
class QIDialogButtonBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTextEdit;

class QuilSnapshotDetailsDlg : public QIWithRetranslateUI<QDialog>
{
    Q_OBJECT

public:
    explicit QuilSnapshotDetailsDlg(QWidget *pParent = nullptr);

    void getFromSnapshot(const CSnapshot &snapshot);
    /** Writes the edited name and description through a session on the machine. */
    void putBackToSnapshot();

    QGridLayout *gridLayout;
    QLabel *mLbName;
    QLineEdit *mLeName;
    QLabel *mLbThumbnail;
    QLabel *mLbTaken;
    QLabel *mTxTaken;
    QLabel *mLbDescription;
    QTextEdit *mTeDescription;
    QLabel *mLbDetails;
    QTextEdit *mTeDetails;
    QIDialogButtonBox *mButtonBox;

    /** The taken-time text of a time stamp in milliseconds: the time alone when it is today. */
    static QString takenText(qint64 cMsTimeStamp);

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;
    void retranslateUi() override;

private slots:
    void onNameChanged(const QString &strName);

private:
    CSnapshot m_snapshot;
    QPixmap m_thumbnail;
    QPixmap m_screenshot;
};

/** The saved screenshot at full size, scaled to the window or not; a click switches, Esc closes. */
class QuilScreenshotViewer : public QIWithRetranslateUI2<QWidget>
{
    Q_OBJECT

public:
    QuilScreenshotViewer(QWidget *pParent, const QPixmap &screenshot, const QString &strMachineName,
                         const QString &strSnapshotName);

    bool isZoomed() const { return m_fZoomMode; }
    QLabel *pictureLabel() const { return m_pLabel; }

protected:
    void showEvent(QShowEvent *pEvent) override;
    void resizeEvent(QResizeEvent *pEvent) override;
    void mousePressEvent(QMouseEvent *pEvent) override;
    void keyPressEvent(QKeyEvent *pEvent) override;
    void retranslateUi() override;

private:
    void adjustPicture();

    QScrollArea *m_pScrollArea;
    QLabel *m_pLabel;
    QPixmap m_screenshot;
    QString m_strMachine;
    QString m_strSnapshot;
    bool m_fZoomMode = true;
};
