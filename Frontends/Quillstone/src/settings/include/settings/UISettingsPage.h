// UISettingsPage: the base of every settings page. A page's work has four steps on fixed
// threads: loadToCache (API to cache) and saveFromCache (cache to API) on the serializer
// thread, fetchFromCache (cache to widgets) and storeToCache (widgets to cache) on the GUI
// thread. The frame and the serializer call the GUI steps through fetchData and storeData,
// which check the thread in debug builds.
#pragma once

#include <settings/UISettingsDefs.h>

#include <widgets/QIWithRetranslateUI.h>

#include <QWidget>

#include <atomic>

class QIWidgetValidator;
class QString;
class QVariant;

class UISettingsPage : public QIWithRetranslateUI<QWidget>
{
    Q_OBJECT

public:
    SettingsPageKind pageKind() const { return m_pageKind; }
    SettingsDialogType dialogType() const { return m_settingsDialogType; }
    int pageId() const { return m_iPageId; }
    void setPageId(int iPageId) { m_iPageId = iPageId; }
    /* Written by the serializer thread, read on the GUI thread. */
    bool isProcessed() const { return m_fProcessed.load(std::memory_order_relaxed); }
    void setProcessed(bool fProcessed) { m_fProcessed.store(fProcessed, std::memory_order_relaxed); }
    /* Set by the page itself during a save, on the serializer thread. */
    bool isFailed() const { return m_fFailed.load(std::memory_order_relaxed); }
    void setFailed(bool fFailed) { m_fFailed.store(fFailed, std::memory_order_relaxed); }

    /** Serializer thread: API objects out of the carrier, read into the cache, objects back. */
    virtual void loadToCache(QVariant &data) = 0;
    /** GUI thread: the cache's loaded data into the widgets. */
    virtual void fetchFromCache() = 0;
    /** GUI thread: the widgets into the cache's edited data. */
    virtual void storeToCache() = 0;
    /** Serializer thread: the cache's changes into the API objects of the carrier. */
    virtual void saveFromCache(QVariant &data) = 0;

    /** Receives the validator the dialog made for the page; pages connect their widgets to it. */
    virtual void attachValidator(QIWidgetValidator *pValidator);
    /** False: invalid. A warning with true is a non-optimal setting. The title may be refined. */
    virtual bool validatePage(QString &strWarning, QString &strTitle);
    /** The page's tab chain continues after that widget. */
    virtual void chainTabOrderAfter(QWidget *pWidget);
    virtual void setDialogType(SettingsDialogType settingsDialogType);
    /** Whether the cache holds changes; meaningful after storeToCache. */
    virtual bool isChanged() = 0;

    /** fetchFromCache and storeToCache as the frame and the serializer run them: on the GUI thread. */
    void fetchData();
    void storeData();

protected:
    explicit UISettingsPage(SettingsPageKind pageKind);

    virtual void adjustToDialogType() {}
    QWidget *tabChainStart() const { return m_pTabChainStart; }

private:
    SettingsPageKind m_pageKind;
    SettingsDialogType m_settingsDialogType = SettingsDialogType_Wrong;
    int m_iPageId = -1;
    std::atomic<bool> m_fProcessed{false};
    std::atomic<bool> m_fFailed{false};
    QWidget *m_pTabChainStart = nullptr;
};
