/*
 * Carries the machine's name through the steps of a settings page: load reads it into the cache,
 * fetch shows it in the editor, store takes the edited text back, and save writes it if it
 * changed. Load and save work on the carrier and may block at the gate, while fetch and store
 * touch the editor.
 */
#include "test-pages.h"

#include <widgets/QIWidgetValidator.h>

#include <QLineEdit>
#include <QThread>
#include <QVBoxLayout>

UITestPage::UITestPage(PageJournal &journal, int iPageId)
    : m_journal(journal)
    , m_pEditor(new QLineEdit)
{
    setPageId(iPageId);
    m_pEditor->setObjectName(QString("m_pEditor%1").arg(iPageId));
    auto *pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pEditor);
    pLayout->addStretch();
}

void UITestPage::loadToCache(QVariant &data)
{
    m_journal.note(QString("load %1").arg(pageId()));
    unpackFromVariant(data);
    m_fLoading = true;
    if (m_pGate)
        m_pGate->pass();
    if (m_cLoadDelayMs)
        QThread::msleep(static_cast<unsigned long>(m_cLoadDelayMs.load()));
    m_cache.clear();
    m_cache.setInitialData(m_editedMachine.GetName());
    m_fLoading = false;
    packToVariant(data);
}

void UITestPage::fetchFromCache()
{
    m_journal.note(QString("fetch %1").arg(pageId()));
    m_pEditor->setText(m_cache.initialData());
    // The hook runs after the text is set, so it can see or alter the fetched value before
    // validation.
    if (m_onFetch)
        m_onFetch();
    if (m_pValidator)
        m_pValidator->revalidate();
}

void UITestPage::storeToCache()
{
    m_cache.setCurrentData(m_pEditor->text());
}

void UITestPage::saveFromCache(QVariant &data)
{
    m_journal.note(QString("save %1").arg(pageId()));
    unpackFromVariant(data);
    if (m_pGate)
        m_pGate->pass();
    if (m_cache.isChanged())
    {
        m_editedMachine.SetName(m_cache.currentData());
        checkCall(m_editedMachine, "SetName");
    }
    // This does not depend on the write above: the name may already be set on the machine when the
    // page reports failure.
    if (m_fFailSave)
        setFailed(true);
    packToVariant(data);
}

void UITestPage::attachValidator(QIWidgetValidator *pValidator)
{
    m_pValidator = pValidator;
}

bool UITestPage::validatePage(QString &strWarning, QString &)
{
    m_journal.note(QString("validate %1").arg(pageId()));
    strWarning = m_strWarning;
    return m_fValid;
}

void UITestPage::setVerdict(bool fValid, const QString &strWarning)
{
    // Both values are stored before revalidating, so that validatePage gives the new verdict.
    m_fValid = fValid;
    m_strWarning = strWarning;
    if (m_pValidator)
        m_pValidator->revalidate();
}
