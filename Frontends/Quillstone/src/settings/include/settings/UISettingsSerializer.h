// UISettingsSerializer: loads or saves a dialog's pages on a thread of its own, one page at a
// time in page-id order, a page the dialog promotes first. Each page gets the same carrier
// (a QVariant with the API objects). The GUI thread waits in slices of at most 100 ms and keeps
// processing events, so the dialog stays responsive and can show up as soon as the page in view
// is loaded.
//
// The object lives on the GUI thread; run() is the only part on the serializer thread, and it
// touches the pages' caches and the API wrappers only, never widgets.
#pragma once

#include <QMap>
#include <QMutex>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

#include <atomic>

class UISettingsPage;

class UISettingsSerializer : public QThread
{
    Q_OBJECT

signals:
    void sigNotifyAboutProcessStarted();
    void sigNotifyAboutPageProcessed(int iPageId);
    void sigNotifyAboutPagesProcessed();

public:
    enum SerializerDirection : int
    {
        Load = 0,
        Save = 1,
    };

    /** The parent is the settings dialog, whose progress slots it drives. */
    UISettingsSerializer(QObject *pParent, const QVariant &carrier, SerializerDirection direction);
    ~UISettingsSerializer() override;

    /** The serializer constructed last, null once it is gone. */
    static UISettingsSerializer *activeInstance();

    /** Takes each page under its page id; a later page with the same id replaces an earlier one. */
    void adoptPages(const QList<UISettingsPage *> &pages);
    /** Asks for that page next, unless it has no page or was processed already. */
    void promotePage(int iPageId);
    /** Returns once that page is processed (fetched, when loading); an unknown id waits for all. */
    void waitForPage(int iPageId);
    void waitForAllPages();
    /** The carrier as the pages left it: the wrappers with their latest results. */
    const QVariant &carrier() const { return m_carrier; }

public slots:
    void start(QThread::Priority priority = QThread::InheritPriority);

protected:
    void run() override;

private slots:
    void sltHandleProcessedPage(int iPageId);
    void sltHandleProcessedPages();
    void sltDestroySerializer();

private:
    void waitUntilSatisfied();
    void notifyWaiter();

    SerializerDirection m_processDirection;
    QVariant m_carrier;
    QMap<int, UISettingsPage *> m_pagesById;
    /* Taken on the GUI thread at start: whether each page is loaded or saved at all. */
    QMap<int, bool> m_enabledById;
    std::atomic<bool> m_fWaitSatisfied{false};
    bool m_fMayDestroy = false;
    int m_iAwaitedPageId = -1;
    std::atomic<int> m_iPriorityPageId{-1};
    /** Pages processed so far: the thread publishes each page's data with it, and the GUI thread
     *  takes it before it reads them (the queued signals order the two as well, but inside Qt). */
    std::atomic<int> m_cProcessedPages{0};
    /* Locked by the GUI thread alone, around its wait; the serializer thread only wakes it. */
    QMutex m_waitMutex;
    QWaitCondition m_pageDoneCondition;
};
