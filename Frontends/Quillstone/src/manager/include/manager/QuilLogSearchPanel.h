// QuilLogSearchPanel: the log viewer's search row under its tabs: a close button, the search
// field with incremental search, previous and next, case sensitivity and a "not found" warning.
// It watches the application's key presses inside the viewer's log frame: a printable key opens
// it with that character, Enter in its field and F3 (Shift+F3 backwards) move through matches.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

#include <QWidget>

class QCheckBox;
class QLabel;
class QSpacerItem;
class QuilVMLogViewer;
class UIMiniCancelButton;
class UIRoundRectSegmentedButton;
class UISearchField;

class QuilLogSearchPanel : public QIWithRetranslateUI<QWidget>
{
    Q_OBJECT

public:
    QuilLogSearchPanel(QWidget *pParent, QuilVMLogViewer *pViewer);

    UISearchField *searchField() const { return mSearchField; }
    UIRoundRectSegmentedButton *prevNextButtons() const { return mPrevNextButtons; }
    QCheckBox *caseSensitiveBox() const { return mCaseSensitiveBox; }
    QLabel *warningLabel() const { return mWarningLabel; }
    QLabel *warningIcon() const { return mWarningIcon; }

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;
    void hideEvent(QHideEvent *pEvent) override;
    void retranslateUi() override;

private slots:
    void find(int aButton);
    void findNext() { searchInPage(true, false); }
    void findBack() { searchInPage(false, false); }
    void findCurrent(const QString &aSearchString);

private:
    /** Forward or backward, from the start of the current selection or past it. */
    void searchInPage(bool fForward, bool fFromCurrent);
    void setWarningHidden(bool fHidden);
    void showAndFocusField();

    QuilVMLogViewer *mViewer;
    UIMiniCancelButton *mCloseBarButton = nullptr;
    QLabel *mFindLabel = nullptr;
    UISearchField *mSearchField = nullptr;
    UIRoundRectSegmentedButton *mPrevNextButtons = nullptr;
    QCheckBox *mCaseSensitiveBox = nullptr;
    QSpacerItem *mWarningSpacer = nullptr;
    QLabel *mWarningIcon = nullptr;
    QLabel *mWarningLabel = nullptr;
};
