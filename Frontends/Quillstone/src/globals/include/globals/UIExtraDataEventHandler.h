// The one watcher per GUI process of the root's global extra data: it refuses values the GUI
// settings would not take, applies accepted changes to the live settings, reports language
// changes, and keeps a single GUI process at a time showing the new-version dialog (through
// "GUI/UpdateDlgWinID", which holds that process's main window id).
#pragma once

#include "QuilGuiWrappers.h"

#include <QObject>
#include <QString>

class UIExtraDataEventHandlerPrivate;
class UIMainEventListener;

class UIExtraDataEventHandler : public QObject
{
    Q_OBJECT

signals:
    void sigCanShowUpdateDlg(bool fEnabled);
    void sigGUILanguageChange(QString strLang);

public:
    /** The process's handler, created (and registered with the root's events) on first use. */
    static UIExtraDataEventHandler *instance();
    /** Unregisters and deletes the handler; nothing when there is none. */
    static void destroy();

private:
    UIExtraDataEventHandler();
    ~UIExtraDataEventHandler() override;

    CEventListener m_listener;
    /** The listener whose signals reach m_pPrivate directly, on the events' threads. */
    UIMainEventListener *m_pWrapped = nullptr;
    UIExtraDataEventHandlerPrivate *m_pPrivate = nullptr;
};
