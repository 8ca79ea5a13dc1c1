// The one listener of the program for machine events on the root's event source: machine
// states, machine data, registrations, session states and changed snapshots, re-emitted as
// queued signals on the GUI thread. Windows that follow machines connect to these signals
// instead of registering listeners of their own.
#pragma once

#include "QuilGuiWrappers.h"

#include <QObject>
#include <QString>

class UIQuillstoneEventHandler : public QObject
{
    Q_OBJECT

signals:
    void sigMachineStateChange(QString strId, KMachineState state);
    void sigMachineDataChange(QString strId);
    void sigMachineRegistered(QString strId, bool fRegistered);
    void sigSessionStateChange(QString strId, KSessionState state);
    void sigSnapshotChange(QString strId, QString strSnapshotId);

public:
    /** The program's handler, registered with the root's events on first use. */
    static UIQuillstoneEventHandler *instance();
    /** Unregisters and deletes the handler; a later instance() registers a new one. */
    static void destroy();
    /**
     * The root goes: the handler (if any) unregisters from it and holds nothing of the server;
     * its connections stay, for the next root.
     */
    static void releaseRoot();
    /** A new root came: the handler (if any) registers with it. */
    static void registerWithRoot();

private:
    UIQuillstoneEventHandler();
    ~UIQuillstoneEventHandler() override;
    void registerListener();
    void unregisterListener();

    CEventListener m_listener;
};
