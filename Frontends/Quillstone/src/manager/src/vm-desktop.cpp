// The manager window's right-side pane.
#include <manager/UIVMDesktop.h>

#include <manager/UIVMItem.h>

#include <globals/QuilGlobal.h>

#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// The pane shows one HTML text at a time, with a refresh button under it that appears only beside
// an error text. The methods that put in a text also set the button and m_fOwnText, and that flag
// decides whether a clicked link goes out as linkClicked.
UIVMDesktop::UIVMDesktop(QWidget *, QAction *pRefreshAction, QWidget *pParent)
    : QWidget(pParent)
    , m_pBrowser(new QTextBrowser(this))
    , m_pRefreshButton(new QToolButton(this))
{
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(m_pBrowser);
    pLayout->addWidget(m_pRefreshButton, 0, Qt::AlignRight);
    m_pBrowser->setReadOnly(true);
    /* Only the pane's own texts carry links; the browser never follows them itself. */
    m_pBrowser->setOpenLinks(false);
    connect(m_pBrowser, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        /* An error text comes from the API: its links lead nowhere. */
        if (m_fOwnText)
            emit linkClicked(url.toString());
    });
    m_pRefreshButton->setDefaultAction(pRefreshAction);
    m_pRefreshButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_pRefreshButton->hide();
}

void UIVMDesktop::updateDetails(UIVMItem *pItem, const CMachine &)
{
    m_pRefreshButton->hide();
    m_fOwnText = true;
    if (!pItem)
        return;
    // Both values go in with one arg call, so a machine named "%2" keeps its name instead of
    // having the state text put into it.
    m_pBrowser->setHtml(QString("<h3>%1</h3><p>%2</p>")
                            .arg(QuilGlobal::replaceHtmlEntities(pItem->name()),
                                 QuilGlobal::replaceHtmlEntities(pItem->machineStateText())));
}

void UIVMDesktop::updateDetailsText(const QString &strText)
{
    m_pRefreshButton->hide();
    m_fOwnText = true;
    m_pBrowser->setHtml(strText);
}

void UIVMDesktop::updateDetailsErrorText(const QString &strText)
{
    m_fOwnText = false;
    m_pBrowser->setHtml(strText);
    // Stays until updateDetails or updateDetailsText hides it again.
    m_pRefreshButton->show();
}

void UIVMDesktop::updateSnapshots(UIVMItem *, const CMachine &)
{
}

QString UIVMDesktop::shownText() const
{
    return m_pBrowser->toPlainText();
}

bool UIVMDesktop::isRefreshShown() const
{
    // isHidden tells the button's own setting; isVisible would also be false while the pane itself
    // is not on screen.
    return !m_pRefreshButton->isHidden();
}
