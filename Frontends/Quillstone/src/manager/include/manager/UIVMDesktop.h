// UIVMDesktop: the right side of the manager window. For now a plain pane that shows the texts
// the window hands it (the selected machine's name and state, the welcome text, an access
// error with a Refresh button) in a read-only browser; the details and snapshot pages replace it.
#pragma once

#include "QuilGuiWrappers.h"

#include <QWidget>

class QAction;
class QTextBrowser;
class QToolButton;
class UIVMItem;

class UIVMDesktop : public QWidget
{
    Q_OBJECT

signals:
    /** A link of the pane: a settings category ("#general") or an address of the GUI's own texts. */
    void linkClicked(const QString &strCategory);

public:
    UIVMDesktop(QWidget *pToolBar, QAction *pRefreshAction, QWidget *pParent);

    void updateDetails(UIVMItem *pItem, const CMachine &machine);
    void updateDetailsText(const QString &strText);
    void updateDetailsErrorText(const QString &strText);
    void updateSnapshots(UIVMItem *pItem, const CMachine &machine);

    /** The text shown now, as rich text. */
    QString shownText() const;
    bool isRefreshShown() const;

private:
    QTextBrowser *m_pBrowser;
    QToolButton *m_pRefreshButton;
    /** Whether the shown text is one of the pane's own, whose links may be followed. */
    bool m_fOwnText = true;
};
