// The settings serializer.
//
// Linux notes:
// - Whether a page is enabled is read on the GUI thread when the work starts, not by the
//   serializer thread during it: widgets are read on their own thread only.
#include <settings/UISettingsPage.h>
#include <settings/UISettingsSerializer.h>

#include <api/com-base.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>

namespace {
/* The serializer constructed last; set and cleared on the GUI thread. */
UISettingsSerializer *g_pActiveSerializer = nullptr;
} // namespace

UISettingsSerializer::UISettingsSerializer(QObject *pParent, const QVariant &carrier, SerializerDirection direction)
    : QThread(pParent)
    , m_processDirection(direction)
    , m_carrier(carrier)
{
    /* Per page, the queued fetch comes before the dialog's progress step: connection order. */
    connect(this, &UISettingsSerializer::sigNotifyAboutPageProcessed, this,
            &UISettingsSerializer::sltHandleProcessedPage, Qt::QueuedConnection);
    connect(this, &UISettingsSerializer::sigNotifyAboutPagesProcessed, this,
            &UISettingsSerializer::sltHandleProcessedPages, Qt::QueuedConnection);
    connect(this, &QThread::finished, this, &UISettingsSerializer::sltDestroySerializer, Qt::QueuedConnection);
    if (pParent)
    {
        /* By name: any parent with the two progress slots (the settings dialog) is served. */
        connect(this, SIGNAL(sigNotifyAboutProcessStarted()), pParent, SLOT(sltHandleProcessStarted()),
                Qt::QueuedConnection);
        connect(this, SIGNAL(sigNotifyAboutPageProcessed(int)), pParent, SLOT(sltHandlePageProcessed()),
                Qt::QueuedConnection);
    }
    g_pActiveSerializer = this;
}

UISettingsSerializer::~UISettingsSerializer()
{
    if (g_pActiveSerializer == this)
        g_pActiveSerializer = nullptr;
    if (isRunning())
        wait();
}

UISettingsSerializer *UISettingsSerializer::activeInstance()
{
    return g_pActiveSerializer;
}

void UISettingsSerializer::adoptPages(const QList<UISettingsPage *> &pages)
{
    for (UISettingsPage *pPage : pages)
        m_pagesById.insert(pPage->pageId(), pPage);
}

void UISettingsSerializer::promotePage(int iPageId)
{
    UISettingsPage *pPage = m_pagesById.value(iPageId);
    if (pPage && !pPage->isProcessed())
        m_iPriorityPageId.store(iPageId, std::memory_order_relaxed);
}

void UISettingsSerializer::start(QThread::Priority priority)
{
    emit sigNotifyAboutProcessStarted();
    for (auto it = m_pagesById.cbegin(); it != m_pagesById.cend(); ++it)
    {
        if (m_processDirection == Save)
            it.value()->storeData();
        m_enabledById.insert(it.key(), it.value()->isEnabled());
    }
    QThread::start(priority);
}

void UISettingsSerializer::waitForPage(int iPageId)
{
    m_iAwaitedPageId = iPageId;
    waitUntilSatisfied();
}

void UISettingsSerializer::waitForAllPages()
{
    m_iAwaitedPageId = -1;
    waitUntilSatisfied();
}

void UISettingsSerializer::run()
{
    /* The pages call the API through wrappers, which need COM on this thread. */
    const bool fCom = SUCCEEDED(COMBase::initCom(false));

    for (UISettingsPage *pPage : qAsConst(m_pagesById))
        pPage->setProcessed(false);

    QMap<int, UISettingsPage *> remaining = m_pagesById;
    while (!remaining.isEmpty())
    {
        const int iPriority = m_iPriorityPageId.exchange(-1, std::memory_order_relaxed);
        const auto it = iPriority != -1 && remaining.contains(iPriority) ? remaining.find(iPriority) : remaining.begin();
        const int iPageId = it.key();
        UISettingsPage *pPage = it.value();

        if (m_enabledById.value(iPageId))
        {
            if (m_processDirection == Load)
                pPage->loadToCache(m_carrier);
            else
                pPage->saveFromCache(m_carrier);
        }
        pPage->setProcessed(true);
        remaining.erase(it);
        m_cProcessedPages.fetch_add(1, std::memory_order_release);
        emit sigNotifyAboutPageProcessed(iPageId);
        notifyWaiter();

        if (pPage->isFailed())
            break;
    }

    emit sigNotifyAboutPagesProcessed();
    notifyWaiter();

    if (fCom)
        COMBase::cleanupCom();
}

void UISettingsSerializer::notifyWaiter()
{
    /* The GUI thread's own flag; read here only to spare a needless wake-up. */
    if (!m_fWaitSatisfied.load(std::memory_order_relaxed))
        m_pageDoneCondition.wakeAll();
}

void UISettingsSerializer::sltHandleProcessedPage(int iPageId)
{
    m_cProcessedPages.load(std::memory_order_acquire);
    if (m_processDirection == Load)
        if (UISettingsPage *pPage = m_pagesById.value(iPageId))
            pPage->fetchData();
    if (iPageId == m_iAwaitedPageId)
        m_fWaitSatisfied.store(true, std::memory_order_relaxed);
}

void UISettingsSerializer::sltHandleProcessedPages()
{
    m_cProcessedPages.load(std::memory_order_acquire);
    m_fWaitSatisfied.store(true, std::memory_order_relaxed);
}

void UISettingsSerializer::waitUntilSatisfied()
{
    m_fWaitSatisfied.store(false, std::memory_order_relaxed);
    while (!m_fWaitSatisfied.load(std::memory_order_relaxed))
    {
        m_waitMutex.lock();
        m_pageDoneCondition.wait(&m_waitMutex, 100);
        QCoreApplication::processEvents();
        m_waitMutex.unlock();
    }
    m_fMayDestroy = true;
}

void UISettingsSerializer::sltDestroySerializer()
{
    /* Never while a wait loop for this object is still running: look again from the event loop. */
    if (m_fMayDestroy)
        deleteLater();
    else
        QTimer::singleShot(0, this, &UISettingsSerializer::sltDestroySerializer);
}
