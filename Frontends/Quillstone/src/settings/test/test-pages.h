// A dummy machine page for the framework's tests: one line edit over a cache of one text, read
// from and written to the machine's name. Each step is noted in a journal shared by the pages
// ("load 2", "fetch 2", ...). A test can make the page slow (its load sleeps on the serializer
// thread), hold its load or save at a gate until released, disable it, make it invalid or give it
// a warning, and let it fail its save.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/UISettingsPageMachine.h>

#include <QSemaphore>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

class QLineEdit;

/** Steps of all pages, in the order they ran, from both threads. */
class PageJournal
{
public:
    void note(const QString &strStep)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_steps << strStep;
    }
    QStringList steps() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_steps;
    }
    /** Only the steps that start with the word ("load", "save"). */
    QStringList steps(const QString &strWord) const
    {
        return steps().filter(QRegExp(QString("^%1 ").arg(strWord)));
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_steps;
};

/** Opens once for each release; entered() tells that the page is waiting at it. */
class PageGate
{
public:
    void pass()
    {
        m_entered.release();
        m_fTimedOut = !m_open.tryAcquire(1, 10000);
    }
    bool waitUntilEntered() { return m_entered.tryAcquire(1, 10000); }
    void release() { m_open.release(); }
    bool timedOut() const { return m_fTimedOut; }

private:
    QSemaphore m_entered;
    QSemaphore m_open;
    std::atomic<bool> m_fTimedOut{false};
};

class UITestPage : public UISettingsPageMachine
{
public:
    UITestPage(PageJournal &journal, int iPageId);

    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void attachValidator(QIWidgetValidator *pValidator) override;
    bool validatePage(QString &strWarning, QString &strTitle) override;
    bool isChanged() override { return m_cache.isChanged(); }

    QLineEdit *editor() const { return m_pEditor; }
    /** Milliseconds the load sleeps on the serializer thread. */
    void setLoadDelay(int cMs) { m_cLoadDelayMs = cMs; }
    bool isLoading() const { return m_fLoading.load(); }
    void setGate(PageGate *pGate) { m_pGate = pGate; }
    /** The verdict and warning validatePage gives; revalidates at once when a validator is attached. */
    void setVerdict(bool fValid, const QString &strWarning);
    void setFailSave(bool fFail) { m_fFailSave = fFail; }
    /** Runs on the GUI thread in fetchFromCache, after the journal entry. */
    void setOnFetch(std::function<void()> onFetch) { m_onFetch = std::move(onFetch); }

protected:
    void retranslateUi() override {}

    PageJournal &m_journal;
    UISettingsCache<QString> m_cache;
    QLineEdit *m_pEditor;

private:
    QIWidgetValidator *m_pValidator = nullptr;
    std::atomic<int> m_cLoadDelayMs{0};
    std::atomic<bool> m_fLoading{false};
    PageGate *m_pGate = nullptr;
    bool m_fValid = true;
    QString m_strWarning;
    std::atomic<bool> m_fFailSave{false};
    std::function<void()> m_onFetch;
};
