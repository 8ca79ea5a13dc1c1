// QuilVMInformationDlg: the session information window of a running machine, with the machine's
// settings report ("&Details") and a live report of its runtime attributes and its storage and
// network I/O counters ("&Runtime", refreshed every 5 s, after each guest resize and on a
// language change). One dialog per machine name; asking again raises it. It deletes itself
// when closed and keeps its size and maximised state in the machine's "GUI/InfoDlgState".
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIMainDialog.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>

class QIDialogButtonBox;
class QITabWidget;
class QRichTextEdit;
class QTimer;
class UIMachineView;
class UIMachineWindow;

class QuilVMInformationDlg : public QIWithRetranslateUI2<QIMainDialog>
{
    Q_OBJECT

public:
    /** Opens the dialog for the machine of the window, centred over it on its first show, or raises it. */
    static void createInformationDlg(UIMachineWindow *window);
    /** The open dialog of the machine of that name; null without one. */
    static QuilVMInformationDlg *dialogOf(const QString &strMachineName)
    {
        return sDialogsByMachine.value(strMachineName);
    }

    QuilVMInformationDlg(UIMachineWindow *window, Qt::WindowFlags flags);
    ~QuilVMInformationDlg() override;

    /** The sum of the counter values ("c") of one statistics text; null when it is none. */
    static QString sumCounterValues(const QString &text);

    /* The form. */
    QWidget *centralwidget = nullptr;
    QITabWidget *mInfoStack = nullptr;
    QWidget *mPage1 = nullptr;
    QRichTextEdit *mDetailsText = nullptr;
    QWidget *mPage2 = nullptr;
    QRichTextEdit *mStatisticText = nullptr;
    QIDialogButtonBox *mButtonBox = nullptr;

protected:
    /** A dialog over the session alone, following no window; for the runtime report's tests. */
    QuilVMInformationDlg(const CSession &session, Qt::WindowFlags flags);

    bool event(QEvent *pEvent) override;
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    void resizeEvent(QResizeEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;
    void retranslateUi() override;

    /* The runtime report. */
    void rebuildCounterTables();
    void rebuildRuntimeReport();
    QString attributeRow(const QString &label, const QString &value, int widestValue) const;
    QString counterGroupRows(const QString &group, int indent) const;
    QString storageAttachmentSection(const QString &controller, int port, int device, const QString &group) const;
    QString networkAdapterSection(int slot, const QString &group) const;

    const QMap<QString, QString> &counterLabels() const { return mCounterLabels; }
    const QMap<QString, QString> &counterValues() const { return mCounterValues; }
    const QMap<QString, QStringList> &counterGroups() const { return mCounterGroups; }
    QTimer *statisticsTimer() const { return mStatisticsTimer; }

protected slots:
    void processStatistics();

private slots:
    void updateDetails();
    void onPageChanged(int aIndex);

private:
    void setupUi();
    /** Construction after the session is known. */
    void prepare();
    /** After the view's resize hint: whether the console reports the guest's new size yet. */
    bool isGuestSizeReported() const;
    /** After the view's resize hint: refreshes once the console reports the size the view took. */
    void followGuestResize();

    static QMap<QString, QuilVMInformationDlg *> sDialogsByMachine;

    CSession mConsoleSession;
    bool mGeometryApplied = false;
    QTimer *mStatisticsTimer = nullptr;
    QMap<QString, QString> mCounterLabels;
    QMap<QString, QString> mCounterValues;
    QMap<QString, QString> mCounterUnits;
    QMap<QString, QStringList> mCounterGroups;
    int32_t mNormalWidth = 400;
    int32_t mNormalHeight = 450;
    bool mStartMaximized = false;
    /** The main view, watched while a guest resize is not yet in the console's display data. */
    QPointer<UIMachineView> mView;
    bool mGuestResizePending = false;
    /** The screen size the runtime report shows. */
    ULONG mShownWidth = 0;
    ULONG mShownHeight = 0;
};
