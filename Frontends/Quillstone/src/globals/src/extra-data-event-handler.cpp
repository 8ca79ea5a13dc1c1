// The extra-data event handler. The listener's two signals arrive on the thread that delivers
// the event; the can-change check works on a temporary settings object only, and accepted
// changes are applied to the live settings on the GUI thread, so no reader of the live
// settings races a writer and their propertyChanged arrives on the GUI thread.
#include <globals/gui-thread-handoff.h>
#include <globals/UIExtraDataEventHandler.h>

#include <globals/QuilGlobal.h>
#include <globals/UIMainEventListener.h>
#include <globals/extra-data-keys.h>

#include <QMutex>
#include <QMutexLocker>

#include <atomic>

class UIExtraDataEventHandlerPrivate : public QObject
{
    Q_OBJECT

signals:
    void sigCanShowUpdateDlg(bool fEnabled);
    void sigGUILanguageChange(QString strLang);

public:
    /** Made on the GUI thread; the event threads reach the global object through the pointer. */
    explicit UIExtraDataEventHandlerPrivate(QObject *pParent)
        : QObject(pParent), m_pGlobal(&QuilGlobal::instance())
    {
    }

private slots:
    void sltExtraDataCanChange(QString strId, QString strKey, QString strValue, bool &fVeto, QString &strVetoReason)
    {
        if (!strId.isEmpty() || !strKey.startsWith(QLatin1String("GUI/")))
            return;
        if (strKey == QLatin1String(QuilDefs::GUI_UpdateDlgWinID))
        {
            /* The owner refuses another process's id; clearing the key, or its own id, passes. */
            if (m_fUpdateDialogOwner.load() && !strValue.isEmpty()
                && strValue != m_pGlobal->mainWindowIdText())
                fVeto = true;
            return;
        }
        QuilGlobalSettings probe(false);
        if (probe.setValueOfKey(strKey, strValue) && !probe.errorText().isEmpty())
        {
            strVetoReason = probe.errorText();
            fVeto = true;
        }
    }

    void sltExtraDataChange(QString strId, QString strKey, QString strValue)
    {
        if (!strId.isEmpty() || !strKey.startsWith(QLatin1String("GUI/")))
            return;
        if (strKey == QLatin1String(QuilDefs::GUI_UpdateDlgWinID))
        {
            if (strValue.isEmpty())
            {
                m_fUpdateDialogOwner = false;
                emit sigCanShowUpdateDlg(true);
            }
            else if (strValue == m_pGlobal->mainWindowIdText())
            {
                m_fUpdateDialogOwner = true;
                emit sigCanShowUpdateDlg(true);
            }
            else
                emit sigCanShowUpdateDlg(false);
        }
        if (strKey == QLatin1String(QuilDefs::GUI_LanguageId))
            emit sigGUILanguageChange(strValue);
        /* The live settings belong to the GUI thread: apply there, in delivery order. */
        quilgui::postToGuiThread(this, [this, strKey, strValue] {
            QMutexLocker locker(&m_mutex);
            m_pGlobal->guiSettings().setValueOfKey(strKey, strValue);
        });
    }

private:
    friend class UIExtraDataEventHandler;

    QuilGlobal *const m_pGlobal;
    QMutex m_mutex;
    std::atomic<bool> m_fUpdateDialogOwner{false};
};

namespace {

UIExtraDataEventHandler *g_pHandler = nullptr;

} // namespace

UIExtraDataEventHandler *UIExtraDataEventHandler::instance()
{
    if (!g_pHandler)
        g_pHandler = new UIExtraDataEventHandler();
    return g_pHandler;
}

void UIExtraDataEventHandler::destroy()
{
    delete g_pHandler;
    g_pHandler = nullptr;
}

UIExtraDataEventHandler::UIExtraDataEventHandler()
    : m_pPrivate(new UIExtraDataEventHandlerPrivate(this))
{
    CQuillstone const root = QuilGlobal::instance().quillstone();

    UIMainEventListener *pWrapped = nullptr;
    m_listener = registerMainEventListener(
        root, {KQuilEventType_OnExtraDataCanChange, KQuilEventType_OnExtraDataChanged}, this, &pWrapped);
    if (!pWrapped)
        return; /* no listener: the handler simply hears nothing */
    m_pWrapped = pWrapped;
    connect(pWrapped, &UIMainEventListener::sigExtraDataCanChange, m_pPrivate,
            &UIExtraDataEventHandlerPrivate::sltExtraDataCanChange, Qt::DirectConnection);
    connect(pWrapped, &UIMainEventListener::sigExtraDataChange, m_pPrivate,
            &UIExtraDataEventHandlerPrivate::sltExtraDataChange, Qt::DirectConnection);
    connect(m_pPrivate, &UIExtraDataEventHandlerPrivate::sigCanShowUpdateDlg, this,
            &UIExtraDataEventHandler::sigCanShowUpdateDlg, Qt::QueuedConnection);
    connect(m_pPrivate, &UIExtraDataEventHandlerPrivate::sigGUILanguageChange, this,
            &UIExtraDataEventHandler::sigGUILanguageChange, Qt::QueuedConnection);
}

UIExtraDataEventHandler::~UIExtraDataEventHandler()
{
    if (m_listener.hasInterface())
        QuilGlobal::instance().quillstone().GetEventSource().UnregisterListener(m_listener);
    /* An event under way on another thread still reaches m_pPrivate's slots directly: it ends
     * before m_pPrivate goes with this object. */
    if (m_pWrapped)
        m_pWrapped->detach();
    m_listener.release();
}

#include "extra-data-event-handler.moc"
