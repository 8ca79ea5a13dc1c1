// QuilVMLogViewer: the log files of one machine, one read-only tab per non-empty file (the
// current log first), read through the machine object. It reloads them, saves the shown file
// under a new name and searches it with its search panel. One viewer per machine name; asking
// again raises it. It deletes itself when closed and closes with the manager window.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIMainDialog.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QList>
#include <QPushButton>
#include <QMap>
#include <QPair>
#include <QString>

class QIDialogButtonBox;
class QITabWidget;
class QuilLogSearchPanel;
class QuilLogTextView;

class QuilVMLogViewer : public QIWithRetranslateUI2<QIMainDialog>
{
    Q_OBJECT

public:
    /** Opens the viewer of the machine, centred over the widget on its first show, or raises it. */
    static void createLogViewer(QWidget *pCenter, CMachine &machine);
    /** The open viewer of the machine of that name; null without one. */
    static QuilVMLogViewer *viewerOf(const QString &strMachineName) { return sViewersByMachine.value(strMachineName); }

    QuilVMLogViewer(QWidget *pParent, Qt::WindowFlags flags, const CMachine &machine);
    ~QuilVMLogViewer() override;

    /** The text of the current tab; null while there are no log files. */
    QuilLogTextView *currentPageEditor() const;
    /** A new tab of that name holding an empty read-only page; its view. */
    QuilLogTextView *addLogPage(const QString &strName);

    /* The form. */
    QWidget *centralwidget = nullptr;
    QWidget *mLogsFrame = nullptr;
    QIDialogButtonBox *mButtonBox = nullptr;

    QITabWidget *logTabs() const { return mLogTabs; }
    QuilLogSearchPanel *searchPanel() const { return mSearchBar; }
    QPushButton *findButton() const { return mFindButton; }
    QPushButton *saveButton() const { return mSaveButton; }
    QPushButton *closeButton() const { return mCloseButton; }
    QPushButton *refreshButton() const { return mRefreshButton; }
    /** The full path of each shown log file, in tab order. */
    QStringList logFiles() const;

protected:
    void showEvent(QShowEvent *pEvent) override;
    void retranslateUi() override;

private slots:
    bool close();
    void refresh();
    void save();
    void search();
    void currentLogPageChanged(int aIndex);

private:
    void setupUi();
    /**
     * The text of log aIndex, whose file had cbFile bytes when it was looked at (a large one is
     * read by a few threads at once); false when it has no bytes.
     */
    bool readLog(ULONG aIndex, qint64 cbFile, QString &strText) const;
    /** The one disabled page shown without log files, naming the log folder. */
    void addPlaceholderPage();

    static QMap<QString, QuilVMLogViewer *> sViewersByMachine;

    CMachine mMachine;
    QITabWidget *mLogTabs = nullptr;
    QList<QPair<QString, QuilLogTextView *>> mLogPages;
    QuilLogSearchPanel *mSearchBar = nullptr;
    QPushButton *mHelpButton = nullptr;
    QPushButton *mSaveButton = nullptr;
    QPushButton *mCloseButton = nullptr;
    QPushButton *mFindButton = nullptr;
    QPushButton *mRefreshButton = nullptr;
    bool mShownOnce = false;
    bool mFitWidthPending = true;
};
