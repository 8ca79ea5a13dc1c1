// UIVMDesktop: the right side of the manager window. A two-segment switch at the right end of
// the window's tool bar chooses between the details page of the selected machine and its
// snapshot tree.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWithRetranslateUI.h>

#include <QWidget>

class QAction;
class QStackedLayout;
class QuilSnapshotsWgt;
class UIDetailsPagePrivate;
class UITexturedSegmentedButton;
class UIVMItem;

class UIVMDesktop : public QIWithRetranslateUI<QWidget>
{
    Q_OBJECT

signals:
    /** A section title ("#general") or a link of the text page. */
    void linkClicked(const QString &strCategory);

public:
    /** With a tool bar the switch goes to its right end, else into a bar of the pane's own. */
    UIVMDesktop(QWidget *pToolBar, QAction *pRefreshAction, QWidget *pParent);

    void updateDetails(UIVMItem *pItem, const CMachine &machine);
    void updateDetailsText(const QString &strText);
    void updateDetailsErrorText(const QString &strText);
    void updateSnapshots(UIVMItem *pItem, const CMachine &machine);
    /** Lets go of the machine of the details, their preview and the snapshots. */
    void releaseMachine();

    /** The text of the page shown now, as plain text. */
    QString shownText() const;
    bool isRefreshShown() const;

    UIDetailsPagePrivate *detailsPage() const { return m_pDetails; }
    QuilSnapshotsWgt *snapshots() const { return m_pSnapshots; }
    UITexturedSegmentedButton *switchButton() const { return m_pSwitch; }
    /** 0 details, 1 snapshots. */
    int currentPage() const;

protected:
    void retranslateUi() override;

private:
    /** Builds the snapshot tree of the machine last given, once the tree has been on screen. */
    void showSnapshotsOfMachine();

    UITexturedSegmentedButton *m_pSwitch;
    QStackedLayout *m_pStack = nullptr;
    UIDetailsPagePrivate *m_pDetails = nullptr;
    QuilSnapshotsWgt *m_pSnapshots = nullptr;
    /** The machine whose snapshot tree is to be built once it is shown. */
    CMachine m_snapshotsMachine;
    bool m_fSnapshotsToBuild = false;
    bool m_fSnapshotsShown = false;
};
