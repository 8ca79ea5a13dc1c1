// The log viewer's search panel: incremental search, previous and next, and its keys.
#include <manager/QuilLogSearchPanel.h>
#include <manager/QuilLogTextView.h>
#include <manager/QuilVMLogViewer.h>

#include <globals/UIIconPool.h>
#include <widgets/UIHelpButton.h>
#include <widgets/UIRoundRectSegmentedButton.h>
#include <widgets/UISearchField.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QSpacerItem>

// Searches the text of the viewer's current page and selects the match there. Typing in the field
// runs findCurrent and the two buttons run find; searchInPage reads the page's cursor, looks for
// the string and sets the new selection, which is also the starting point of the next search.
// setWarningHidden keeps the field's mark, the icon, the label and the spacer in step with the
// result. The application-wide eventFilter lets keys pressed elsewhere in the parent widget drive
// the same buttons and field.
QuilLogSearchPanel::QuilLogSearchPanel(QWidget *pParent, QuilVMLogViewer *pViewer)
    : QIWithRetranslateUI<QWidget>(pParent)
    , mViewer(pViewer)
{
    mCloseBarButton = new UIMiniCancelButton(this);
    mFindLabel = new QLabel(this);
    mSearchField = new UISearchField(this);
    mSearchField->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    mFindLabel->setBuddy(mSearchField);
    mPrevNextButtons = new UIRoundRectSegmentedButton(2, this);
    mPrevNextButtons->setIcon(0, QIcon(":/arrow_up_10px.png"));
    mPrevNextButtons->setIcon(1, QIcon(":/arrow_down_10px.png"));
    mPrevNextButtons->setEnabled(0, false);
    mPrevNextButtons->setEnabled(1, false);
    mCaseSensitiveBox = new QCheckBox(this);
    mWarningSpacer = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    mWarningIcon = new QLabel(this);
    const QIcon warning = UIIconPool::defaultIcon(UIIconPool::MessageBoxWarningIcon, this);
    if (!warning.isNull())
        mWarningIcon->setPixmap(warning.pixmap(16, 16));
    mWarningIcon->hide();
    mWarningLabel = new QLabel(this);
    mWarningLabel->hide();

    auto *pLayout = new QHBoxLayout(this);
    pLayout->setSpacing(5);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(mCloseBarButton);
    pLayout->addWidget(mFindLabel);
    pLayout->addWidget(mSearchField);
    pLayout->addWidget(mPrevNextButtons);
    pLayout->addWidget(mCaseSensitiveBox);
    pLayout->addItem(mWarningSpacer);
    pLayout->addWidget(mWarningIcon);
    pLayout->addWidget(mWarningLabel);
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    setFocusProxy(mCaseSensitiveBox);

    connect(mCloseBarButton, &QAbstractButton::clicked, this, &QWidget::hide);
    connect(mSearchField, &QLineEdit::textChanged, this, &QuilLogSearchPanel::findCurrent);
    connect(mPrevNextButtons, &UIRoundRectSegmentedButton::clicked, this, &QuilLogSearchPanel::find);
    // Installed on the application, so key presses meant for sibling widgets such as the log page
    // pass through eventFilter as well.
    qApp->installEventFilter(this);
    retranslateUi();
}

void QuilLogSearchPanel::retranslateUi()
{
    mCloseBarButton->setToolTip(tr("Close the search panel"));
    mFindLabel->setText(tr("Find "));
    mSearchField->setToolTip(tr("Enter a search string here"));
    mPrevNextButtons->setTitle(0, tr("&Previous"));
    mPrevNextButtons->setToolTip(0, tr("Search for the previous occurrence of the string"));
    mPrevNextButtons->setTitle(1, tr("&Next"));
    mPrevNextButtons->setToolTip(1, tr("Search for the next occurrence of the string"));
    mCaseSensitiveBox->setText(tr("C&ase Sensitive"));
    mCaseSensitiveBox->setToolTip(tr("Perform case sensitive search (when checked)"));
    mWarningLabel->setText(tr("String not found"));
}

void QuilLogSearchPanel::find(int aButton)
{
    if (aButton == 1)
        findNext();
    else
        findBack();
}

void QuilLogSearchPanel::findCurrent(const QString &aSearchString)
{
    mPrevNextButtons->setEnabled(0, !aSearchString.isEmpty());
    mPrevNextButtons->setEnabled(1, !aSearchString.isEmpty());
    setWarningHidden(aSearchString.isEmpty());
    if (!aSearchString.isEmpty())
        searchInPage(true, true);
    else if (QuilLogTextView *pEditor = mViewer->currentPageEditor())
    {
        // An emptied field collapses the selection to its anchor, the start of the last match, so
        // typing again searches on from there.
        const QuilLogTextView::Cursor cursor = pEditor->textCursor();
        if (cursor.hasSelection())
            pEditor->setSelection(cursor.anchor(), cursor.anchor());
    }
}

void QuilLogSearchPanel::searchInPage(bool fForward, bool fFromCurrent)
{
    QuilLogTextView *pEditor = mViewer->currentPageEditor();
    if (!pEditor)
        return;
    const QString strSearch = mSearchField->text();
    if (strSearch.isEmpty())
        return;
    const QuilLogTextView::Cursor cursor = pEditor->textCursor();
    const int iPosition = cursor.position();
    const int iAnchor = cursor.anchor();
    const QString &strText = pEditor->toPlainText();
    // Step 0 lets a longer string match where the shorter one did: after "ab" is found at 4,
    // typing "c" looks for "abc" from 4 again. Step 1 moves past the start of the current match:
    // in "abcabc" with 0 to 3 selected, the search for "abc" starts at 1 and finds 3.
    const int iStep = fFromCurrent ? 0 : 1;
    const Qt::CaseSensitivity enmCase = mCaseSensitiveBox->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;

    // Stays -1 when no search runs. Going back needs an anchor above 0, because lastIndexOf takes
    // a start of -1 as the last character and would jump to the end of the text. With the anchor
    // at 3 it starts at 2.
    int iIndex = -1;
    if (fForward)
    {
        if (fFromCurrent || iPosition < strText.size() - 1)
            iIndex = strText.indexOf(strSearch, iAnchor + iStep, enmCase);
    }
    else if (iAnchor > 0)
        iIndex = strText.lastIndexOf(strSearch, iAnchor - 1, enmCase);

    if (iIndex >= 0)
    {
        // The anchor goes to the start of the match and the position to its end; both directions
        // count from that anchor. A failed search leaves the selection alone.
        pEditor->setSelection(iIndex, iIndex + strSearch.size());
    }
    setWarningHidden(iIndex >= 0);
}

void QuilLogSearchPanel::setWarningHidden(bool fHidden)
{
    // A spacer's new size takes effect only once its layout is invalidated.
    mWarningSpacer->changeSize(fHidden ? 0 : 16, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    if (layout())
        layout()->invalidate();
    if (fHidden)
        mSearchField->unmarkError();
    else
        mSearchField->markError();
    mWarningIcon->setHidden(fHidden);
    mWarningLabel->setHidden(fHidden);
}

void QuilLogSearchPanel::showAndFocusField()
{
    if (isHidden())
        show();
    mSearchField->setFocus();
}

bool QuilLogSearchPanel::eventFilter(QObject *pObject, QEvent *pEvent)
{
    if (pEvent->type() != QEvent::KeyPress)
        return QIWithRetranslateUI<QWidget>::eventFilter(pObject, pEvent);
    QWidget *pFrame = parentWidget();
    auto *pReceiver = qobject_cast<QWidget *>(pObject);
    // Keys for other windows, and for widgets outside this panel's parent, go through untouched.
    if (!pFrame || !pReceiver || (pReceiver != pFrame && !pFrame->isAncestorOf(pReceiver)))
        return QIWithRetranslateUI<QWidget>::eventFilter(pObject, pEvent);

    auto *pKey = static_cast<QKeyEvent *>(pEvent);
    const Qt::KeyboardModifiers modifiers = pKey->modifiers();
    // Enter on the numeric keypad carries KeypadModifier, hence the second test. Returning true
    // keeps the key from travelling on, for example to a dialog's default button.
    if (pReceiver == mSearchField && (modifiers == Qt::NoModifier || (modifiers & Qt::KeypadModifier))
        && (pKey->key() == Qt::Key_Enter || pKey->key() == Qt::Key_Return))
    {
        mPrevNextButtons->animateClick(1);
        return true;
    }
    // F3 is consumed with other modifiers too, though it then moves nowhere.
    if (pKey->key() == Qt::Key_F3)
    {
        if (modifiers == Qt::NoModifier)
            mPrevNextButtons->animateClick(1);
        else if (modifiers == Qt::ShiftModifier)
            mPrevNextButtons->animateClick(0);
        return true;
    }
    if (pKey->key() == Qt::Key_F && modifiers == Qt::ControlModifier)
    {
        if (!mViewer->currentPageEditor())
            return false;
        showAndFocusField();
        return true;
    }
    // Ctrl and Alt combinations, such as Ctrl+C in the page, go on to their receiver.
    if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier)
        return false;
    // Space lies below Key_Exclam, so it still reaches a focused button. If the panel was hidden,
    // showEvent selects the old text and insert replaces it; the changed text then runs
    // findCurrent.
    if (pKey->key() >= Qt::Key_Exclam && pKey->key() <= Qt::Key_AsciiTilde && mViewer->currentPageEditor())
    {
        showAndFocusField();
        mSearchField->insert(pKey->text());
        return true;
    }
    return false;
}

void QuilLogSearchPanel::showEvent(QShowEvent *pEvent)
{
    QIWithRetranslateUI<QWidget>::showEvent(pEvent);
    mSearchField->setFocus();
    mSearchField->selectAll();
}

void QuilLogSearchPanel::hideEvent(QHideEvent *pEvent)
{
    // Focus moves on only if it lies inside the panel being hidden; focus elsewhere stays put.
    QWidget *pFocus = QApplication::focusWidget();
    if (pFocus && isAncestorOf(pFocus))
        pFocus->nextInFocusChain()->setFocus();
    QIWithRetranslateUI<QWidget>::hideEvent(pEvent);
}
