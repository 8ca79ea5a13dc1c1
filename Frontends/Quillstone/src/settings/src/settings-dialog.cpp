// The settings dialog frame.
#include <settings/QuilSettingsTreeViewSelector.h>
#include <settings/UISettingsDialog.h>
#include <settings/UISettingsPage.h>

#include "ui_UISettingsDialog.h"

#include <messages/QuilProblemReporter.h>

#include <widgets/QIDialogButtonBox.h>
#include <widgets/QILabel.h>
#include <widgets/QIWidgetValidator.h>
#include <widgets/QuilWarningPane.h>

#include <globals/UIIconPool.h>

#include <QApplication>
#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

// Runs a settings window: a selector picks the page shown on a stack, each page has a validator,
// and the outcome feeds the OK button, a status stack and a hint pane. execute() loads the pages,
// then repeats exec() and savePages() until the user cancels or a save is not refused. Validators
// call sltRevalidate() to judge one page and sltHandleValidityChanged() to sum up the whole
// dialog. While pages load, that summing up is postponed, and the dialog refuses to close until
// sltMarkLoaded() has run.
UISettingsDialog::UISettingsDialog(QWidget *pParent)
    : QIWithRetranslateUI<QIMainDialog>(pParent)
    , m_pUi(std::make_unique<Ui::UISettingsDialog>())
    , m_pStatusStack(new QStackedWidget(this))
    , m_pProgressBar(new QProgressBar(this))
    , m_pWarningLine(new QuilWarningPane(this))
    , m_pHintTimer(new QTimer(this))
{
    m_pUi->setupUi(this);

    QFont titleFont = font();
    titleFont.setWeight(QFont::Bold);
    titleFont.setPointSize(titleFont.pointSize() + 2);
    m_pUi->m_pLbTitle->setFont(titleFont);

    m_pCategorySelector = new QuilSettingsTreeViewSelector(this);
    m_pUi->gridLayout->addWidget(m_pCategorySelector->selectorWidget(), 0, 0, 3, 1);
    m_pCategorySelector->selectorWidget()->setFocus(Qt::OtherFocusReason);
    m_pUi->gridLayout->setSpacing(10);

    m_pPageStack = new QStackedWidget(m_pUi->m_pWtStackHandler);
    auto *pStackLayout = new QVBoxLayout(m_pUi->m_pWtStackHandler);
    pStackLayout->setContentsMargins(0, 0, 0, 0);
    pStackLayout->addWidget(m_pPageStack);

    // The order of these three additions fixes the stack indexes: 0 is blank, 1 the progress bar,
    // 2 the warning line. The StatusIndex values used below must agree with it.
    m_pStatusStack->addWidget(new QWidget);
    m_pUi->m_pButtonBox->addExtraWidget(m_pStatusStack);
    m_pStatusStack->addWidget(m_pProgressBar);
    m_pStatusStack->addWidget(m_pWarningLine);

    m_invalidIcon = UIIconPool::defaultIcon(UIIconPool::MessageBoxCriticalIcon, this).pixmap(16, 16);
    m_nonOptimalIcon = UIIconPool::defaultIcon(UIIconPool::MessageBoxWarningIcon, this).pixmap(16, 16);

    // The filter sits on the application because focus and hover events go to the child widgets,
    // not to the frame. eventFilter() then sorts out the widgets of this window.
    qApp->installEventFilter(this);

    m_pHintTimer->setSingleShot(true);
    connect(m_pHintTimer, &QTimer::timeout, this, [this] { sltUpdateWhatsThis(); });

    /* The hint pane keeps room for four lines. */
    QILabel *pHint = m_pUi->m_pLbWhatsThis;
    pHint->setAutoFillBackground(true);
    QPalette hintPalette = pHint->palette();
    hintPalette.setBrush(QPalette::Window, hintPalette.brush(QPalette::Midlight));
    pHint->setPalette(hintPalette);
    // Half the height is two text lines plus one margin and one frame edge, then doubled. With a
    // line spacing of 15 and no margin or frame this gives 2 * 30 = 60 pixels.
    pHint->setFixedHeight(2 * (pHint->margin() + pHint->frameWidth() + 2 * pHint->fontMetrics().lineSpacing()));

    if (QPushButton *pOk = m_pUi->m_pButtonBox->button(QDialogButtonBox::Ok))
    {
        pOk->setDefault(true);
        setDefaultButton(pOk);
    }

    connect(m_pCategorySelector, &QuilSettingsSelector::categoryChanged, this, &UISettingsDialog::sltCategoryChanged);
    connect(m_pUi->m_pButtonBox, &QDialogButtonBox::helpRequested, &QuilProblemReporter::instance(),
            &QuilProblemReporter::showHelpHelpDialog);

    // This comes last because it reads the category selector and the form. Derived dialogs are not
    // constructed yet, so only the frame's own texts can be set here.
    retranslateFrame();
}

UISettingsDialog::~UISettingsDialog()
{
    /* Validators and a serializer that has not deleted itself yet signal their end to the frame's
       slots when the widget base deletes them; by then this object is only a widget. */
    for (QObject *pChild : children())
        pChild->disconnect(this);
    // The selector is deleted only after the loop above, so nothing it signals while going down
    // can reach the frame's slots.
    delete m_pCategorySelector;
}

// The refusal flag is read straight after savePages() returns, so an override has to wait for the
// outcome of the save before it returns. Cancel makes exec() return something other than Accepted
// and ends the loop without saving.
void UISettingsDialog::execute()
{
    loadPages();
    /* A save the server refused leaves the dialog open with its edits, for another OK or Cancel. */
    while (exec() == QDialog::Accepted)
    {
        savePages();
        if (!m_fSaveRefused)
            break;
    }
}

void UISettingsDialog::setDialogType(SettingsDialogType settingsDialogType)
{
    m_settingsDialogType = settingsDialogType;
    // The tree selector hands back each page itself for the stack, so walking the stack reaches
    // the pages directly.
    for (int i = 0; i < m_pPageStack->count(); ++i)
        if (auto *pPage = qobject_cast<UISettingsPage *>(m_pPageStack->widget(i)))
            pPage->setDialogType(settingsDialogType);
}

bool UISettingsDialog::hasChangedPages() const
{
    for (int i = 0; i < m_pPageStack->count(); ++i)
        if (auto *pPage = qobject_cast<UISettingsPage *>(m_pPageStack->widget(i)))
        {
            // The widgets' values must be in the cache before isChanged() can compare them. The
            // search ends at the first changed page, so the pages after it have not been stored
            // when this returns true.
            pPage->storeData();
            if (pPage->isChanged())
                return true;
        }
    return false;
}

void UISettingsDialog::sltRevalidate(QIWidgetValidator *pValidator)
{
    auto *pPage = qobject_cast<UISettingsPage *>(pValidator->widget());
    if (!pPage)
        return;

    QString strWarning;
    QString strTitle = m_pCategorySelector->categoryTextByPage(pPage);
    /* The validator names the page in its field messages. Its caption is set again here and not
       only on a language change: the dialogs set their category texts after the frame's own
       retranslation, which would leave the captions empty until the language changes. */
    pValidator->setCaption(strTitle);
    // The hook runs before validation so that an override can bring the page in line with other
    // pages first.
    correlatePage(pPage);
    const bool fValid = pPage->validatePage(strWarning, strTitle);

    // A null string, not just an empty one, stands for no message: sltHandleValidityChanged()
    // tests with isNull(). A title of Display and a warning of "x" give "On the <b>Display</b>
    // page, x".
    const QString strMessage = strWarning.isEmpty() ? QString()
                                                    : tr("On the <b>%1</b> page, %2").arg(strTitle, strWarning);
    // The message is stored before setOtherValid(), because a change of validity leads to
    // sltHandleValidityChanged(), which reads it back through lastWarning().
    pValidator->setLastWarning(strMessage);
    if (fValid)
        showWarningHint(strMessage);
    else
        showErrorHint(strMessage);
    pValidator->setOtherValid(fValid);
}

void UISettingsDialog::sltCategoryChanged(int cId)
{
    // An id that has no stack entry is recorded with index 0, so the first page is shown for it.
    const int iIndex = m_stackIndexById.contains(cId) ? m_stackIndexById.value(cId) : (m_stackIndexById[cId] = 0);
    m_pUi->m_pLbTitle->setText(m_pCategorySelector->categoryText(cId));
    m_pPageStack->setCurrentIndex(iIndex);
}

void UISettingsDialog::sltMarkLoaded()
{
    /* Also after a page that failed to load, which ends the load before the last page. */
    finishPageLoading();
    m_fLoadDone = true;
}

void UISettingsDialog::finishPageLoading()
{
    if (!m_fPagesLoading)
        return;
    // The flag must be cleared before the postponed check is run, otherwise that check would only
    // postpone itself again.
    m_fPagesLoading = false;
    if (m_fValidityPending)
    {
        m_fValidityPending = false;
        sltHandleValidityChanged(nullptr);
    }
}

void UISettingsDialog::sltMarkSaved()
{
    m_fSaveDone = true;
}

void UISettingsDialog::sltHandleProcessStarted()
{
    // The same signal serves loading and saving. During a save m_fLoadDone is already true, so
    // validity changes are then handled at once.
    m_fPagesLoading = !m_fLoadDone;
    m_pProgressBar->setValue(0);
    m_pStatusStack->setCurrentIndex(StatusIndex_Progress);
}

void UISettingsDialog::sltHandlePageProcessed()
{
    m_pProgressBar->setValue(m_pProgressBar->value() + 1);
    // The maximum is the number of stacked widgets set in registerPage(). With three of them the
    // bar counts 1, 2, 3 and is put away at 3.
    if (m_pProgressBar->value() == m_pProgressBar->maximum())
    {
        // The postponed check has to run first, since it sets the two flags that choose between
        // the blank and the warning page on the next line.
        finishPageLoading();
        m_pStatusStack->setCurrentIndex(m_fAllValid && m_fNoWarnings ? StatusIndex_Empty : StatusIndex_Warning);
    }
}

void UISettingsDialog::sltHandleValidityChanged(const QIWidgetValidator *)
{
    // Half-loaded pages would give passing errors, so any number of changes during the load is
    // folded into one check at its end.
    if (m_fPagesLoading)
    {
        m_fValidityPending = true;
        return;
    }
    const QList<QIWidgetValidator *> all = validators();

    showErrorHint(QString());
    QString strFound;
    bool fNewValid = true;
    // The first invalid validator in order of registration supplies the message. Its own warning
    // text takes precedence, and the message kept by sltRevalidate() is the fallback.
    for (QIWidgetValidator *pValidator : all)
        if (!pValidator->isValid())
        {
            strFound = pValidator->warningText();
            if (strFound.isNull())
                strFound = pValidator->lastWarning();
            fNewValid = false;
            break;
        }
    if (m_strErrorText.isNull() && !strFound.isNull())
        showErrorHint(strFound);

    m_fAllValid = fNewValid;
    if (QPushButton *pOk = m_pUi->m_pButtonBox->button(QDialogButtonBox::Ok))
        pOk->setEnabled(m_fAllValid);
    // The invalid summary is set in advance. If the pages turn out valid, the code further down
    // replaces it with the non-optimal one.
    m_pWarningLine->setWarningPixmap(m_invalidIcon);
    m_pWarningLine->setWarningText(m_strInvalidSummary);

    if (m_fAllValid)
    {
        if (m_pStatusStack->currentIndex() == StatusIndex_Warning)
            m_pStatusStack->setCurrentIndex(StatusIndex_Empty);
    }
    else
    {
        /* The progress bar stays while pages are processed; warnings wait for valid pages. */
        if (m_pStatusStack->currentIndex() == StatusIndex_Empty)
            m_pStatusStack->setCurrentIndex(StatusIndex_Warning);
        return;
    }

    // From here on the pages are valid, and the first remaining message is a mere warning that
    // leaves OK enabled.
    showWarningHint(QString());
    QString strWarning;
    for (QIWidgetValidator *pValidator : all)
    {
        strWarning = pValidator->warningText();
        if (strWarning.isNull())
            strWarning = pValidator->lastWarning();
        if (!strWarning.isNull())
            break;
    }
    m_fNoWarnings = strWarning.isNull();
    if (m_strWarningText.isNull() && !strWarning.isNull())
        showWarningHint(strWarning);

    m_pWarningLine->setWarningPixmap(m_nonOptimalIcon);
    m_pWarningLine->setWarningText(m_strNonOptimalSummary);

    if (m_fNoWarnings)
    {
        if (m_pStatusStack->currentIndex() == StatusIndex_Warning)
            m_pStatusStack->setCurrentIndex(StatusIndex_Empty);
    }
    else if (m_pStatusStack->currentIndex() == StatusIndex_Empty)
        m_pStatusStack->setCurrentIndex(StatusIndex_Warning);
}

void UISettingsDialog::sltUpdateWhatsThis(bool fGotFocus)
{
    QString strWhatsThis;
    // Focus changes look at the focused widget, the hover timer at the widget last entered. The
    // loop climbs to the nearest ancestor with a help text and stops short of the dialog, so that
    // a pending message goes before the dialog's own text.
    QWidget *pWidget = fGotFocus ? QApplication::focusWidget() : m_pHintCandidate.data();
    for (; pWidget && pWidget != this; pWidget = pWidget->parentWidget())
    {
        strWhatsThis = pWidget->whatsThis();
        if (!strWhatsThis.isEmpty())
            break;
    }
    if (strWhatsThis.isEmpty() && m_pStatusStack->currentIndex() == StatusIndex_Warning)
        strWhatsThis = !m_strErrorText.isEmpty() ? m_strErrorText : m_strWarningText;
    if (strWhatsThis.isEmpty())
        strWhatsThis = whatsThis();
    m_pUi->m_pLbWhatsThis->setText(strWhatsThis);
}

// Escape and Cancel end up here. They are ignored during the load, as closeEvent() does for the
// window's close button.
void UISettingsDialog::reject()
{
    if (m_fLoadDone)
        QIMainDialog::reject();
}

// Base part of loading: it locks the dialog against closing until sltMarkLoaded(). An override has
// to call it before the load starts.
void UISettingsDialog::loadPages()
{
    m_fLoadDone = false;
}

// Clears the result of the previous attempt; without this, one refused save would keep execute()
// looping after a later success.
void UISettingsDialog::savePages()
{
    m_fSaveDone = false;
    m_fSaveRefused = false;
}

QString UISettingsDialog::settingsTitleSuffix() const
{
    return tr("Settings");
}

void UISettingsDialog::correlatePage(UISettingsPage *)
{
}

void UISettingsDialog::retranslateUi()
{
    retranslateFrame();
}

void UISettingsDialog::retranslateFrame()
{
    m_pUi->retranslateUi(this);

    m_strInvalidSummary = tr("Invalid settings detected");
    m_strNonOptimalSummary = tr("Non-optimal settings detected");
    if (!m_fAllValid)
        m_pWarningLine->setWarningText(m_strInvalidSummary);
    else if (!m_fNoWarnings)
        m_pWarningLine->setWarningText(m_strNonOptimalSummary);

    // With no current category the id is -1, which matches no entry, and the title becomes empty.
    m_pUi->m_pLbTitle->setText(m_pCategorySelector->categoryText(m_pCategorySelector->currentCategoryId()));

    const QList<QIWidgetValidator *> all = validators();
    for (QIWidgetValidator *pValidator : all)
        pValidator->setCaption(
            m_pCategorySelector->categoryTextByPage(qobject_cast<UISettingsPage *>(pValidator->widget())));
    /* The messages of invalid pages are rebuilt in the new language. */
    for (QIWidgetValidator *pValidator : all)
        if (!pValidator->isValid())
            sltRevalidate(pValidator);
}

bool UISettingsDialog::eventFilter(QObject *pObject, QEvent *pEvent)
{
    // The type check must come first, as the cast is valid for widgets only. The window test drops
    // events of other dialogs and of the main window.
    if (pObject->isWidgetType() && static_cast<QWidget *>(pObject)->window() == this)
    {
        switch (pEvent->type())
        {
        case QEvent::FocusIn:
            sltUpdateWhatsThis(true);
            break;
        case QEvent::Enter:
            m_pHintCandidate = static_cast<QWidget *>(pObject);
            // Moving between neighbouring widgets sends Leave and then Enter. Both restart the
            // same single-shot timer, so a Leave at 0 ms and an Enter at 10 ms give one update at
            // 110 ms.
            m_pHintTimer->start(100);
            break;
        case QEvent::Leave:
            m_pHintCandidate = nullptr;
            m_pHintTimer->start(100);
            break;
        default:
            break;
        }
    }
    return QIMainDialog::eventFilter(pObject, pEvent);
}

void UISettingsDialog::closeEvent(QCloseEvent *pEvent)
{
    if (m_fLoadDone)
        QIMainDialog::closeEvent(pEvent);
    else
        pEvent->ignore();
}

void UISettingsDialog::showEvent(QShowEvent *pEvent)
{
    QIMainDialog::showEvent(pEvent);
    // The size is set on the first show only, so a size chosen by the user survives hiding and
    // showing again. The flag also tells showHint() that the pane may be written.
    if (m_fFirstShown)
        return;
    m_fFirstShown = true;
    QSize size = minimumSizeHint();
    size.setWidth(qMax(size.width(), m_pCategorySelector->minimumSelectorWidth()));
    resize(size);
}

void UISettingsDialog::registerPage(const QString &strBigIcon, const QString &strBigIconDisabled,
                                    const QString &strSmallIcon, const QString &strSmallIconDisabled, int cId,
                                    const QString &strLink, UISettingsPage *pPage, int iParentId)
{
    // A null result means the selector has no widget for the stack: a group without a page in the
    // tree, or a page placed in a tab of the tool-bar variant. Such a page still gets its
    // validator below.
    if (QWidget *pWidget = m_pCategorySelector->addCategory(strBigIcon, strBigIconDisabled, strSmallIcon,
                                                            strSmallIconDisabled, cId, strLink, pPage, iParentId))
    {
        m_stackIndexById[cId] = m_pPageStack->addWidget(pWidget);
        m_pProgressBar->setMinimum(0);
        m_pProgressBar->setMaximum(m_pPageStack->count());
    }
    if (pPage)
        createValidatorFor(pPage);
}

void UISettingsDialog::showErrorHint(const QString &strText)
{
    showHint(m_strErrorText, "<font color=red>%1</font>", strText);
}

void UISettingsDialog::showWarningHint(const QString &strText)
{
    showHint(m_strWarningText, "<font color=#ff5400>%1</font>", strText);
}

void UISettingsDialog::showHint(QString &strMessage, const char *pszMarkup, const QString &strText)
{
    // Empty text is stored as null because the callers test the stored message with isNull().
    strMessage = strText.isEmpty() ? QString() : QString(pszMarkup).arg(strText);
    if (!m_fFirstShown)
        return;
    // The message replaces the help text only while the warning line is showing; otherwise the
    // hint is worked out again from the focused widget.
    if (!strMessage.isEmpty() && m_pStatusStack->currentIndex() == StatusIndex_Warning)
        m_pUi->m_pLbWhatsThis->setText(strMessage);
    else
        sltUpdateWhatsThis(true);
}

void UISettingsDialog::createValidatorFor(UISettingsPage *pPage)
{
    // The frame is the parent, which is how validators() finds it. The signals are connected
    // before the page receives the validator, so none sent during attachment is lost.
    auto *pValidator = new QIWidgetValidator(m_pCategorySelector->categoryTextByPage(pPage), pPage, this);
    connect(pValidator, &QIWidgetValidator::validityChanged, this, &UISettingsDialog::sltHandleValidityChanged);
    connect(pValidator, &QIWidgetValidator::isValidRequested, this, &UISettingsDialog::sltRevalidate);
    pPage->attachValidator(pValidator);
    pPage->chainTabOrderAfter(m_pCategorySelector->selectorWidget());
}

QList<QIWidgetValidator *> UISettingsDialog::validators() const
{
    // Children are listed in order of creation, so the validators come in the order in which the
    // pages were registered.
    return findChildren<QIWidgetValidator *>(QString(), Qt::FindDirectChildrenOnly);
}
