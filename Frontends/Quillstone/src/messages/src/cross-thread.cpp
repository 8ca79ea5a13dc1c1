// The entries that any thread may call: settings pages and wizards that save on a worker
// thread, and the frame buffer on the console's threads. Arguments are copied into the queued
// call (their types are registered by name in the constructor); the boxes are always made on
// the GUI thread.
//
// Qt's queue synchronises inside Qt's own library, which a ThreadSanitizer build does not
// instrument: that build cannot see that a slot's work happens after what the calling thread
// wrote before the call.
#include <messages/QuilProblemReporter.h>

#include <QThread>
#include <QWidget>

namespace {

using QPR = QuilProblemReporter;

/** An entry's signal and the slot that shows its message. */
template <class Signal, class Slot>
struct CrossThreadEntry
{
    Signal pfnSignal;
    Slot pfnSlot;
};

/* The nine failures, in the order of their signals. */
constexpr CrossThreadEntry g_cteCreateHostInterface{
    qOverload<const CHost &, QWidget *>(&QPR::sigCannotCreateHostInterface),
    qOverload<CHost, QWidget *>(&QPR::sltCannotCreateHostInterface)};
constexpr CrossThreadEntry g_cteCreateHostInterfaceProgress{
    qOverload<const CProgress &, QWidget *>(&QPR::sigCannotCreateHostInterface),
    qOverload<CProgress, QWidget *>(&QPR::sltCannotCreateHostInterface)};
constexpr CrossThreadEntry g_cteRemoveHostInterface{
    qOverload<const CHost &, const CHostNetworkInterface &, QWidget *>(&QPR::sigCannotRemoveHostInterface),
    qOverload<CHost, CHostNetworkInterface, QWidget *>(&QPR::sltCannotRemoveHostInterface)};
constexpr CrossThreadEntry g_cteRemoveHostInterfaceProgress{
    qOverload<const CProgress &, const CHostNetworkInterface &, QWidget *>(&QPR::sigCannotRemoveHostInterface),
    qOverload<CProgress, CHostNetworkInterface, QWidget *>(&QPR::sltCannotRemoveHostInterface)};
constexpr CrossThreadEntry g_cteAttachDevice{&QPR::sigCannotAttachDevice, &QPR::sltCannotAttachDevice};
constexpr CrossThreadEntry g_cteCreateSharedFolder{
    qOverload<const CMachine &, const QString &, const QString &, QWidget *>(&QPR::sigCannotCreateSharedFolder),
    qOverload<CMachine, QString, QString, QWidget *>(&QPR::sltCannotCreateSharedFolder)};
constexpr CrossThreadEntry g_cteRemoveSharedFolder{
    qOverload<const CMachine &, const QString &, const QString &, QWidget *>(&QPR::sigCannotRemoveSharedFolder),
    qOverload<CMachine, QString, QString, QWidget *>(&QPR::sltCannotRemoveSharedFolder)};
constexpr CrossThreadEntry g_cteCreateTransientFolder{
    qOverload<const CConsole &, const QString &, const QString &, QWidget *>(&QPR::sigCannotCreateSharedFolder),
    qOverload<CConsole, QString, QString, QWidget *>(&QPR::sltCannotCreateSharedFolder)};
constexpr CrossThreadEntry g_cteRemoveTransientFolder{
    qOverload<const CConsole &, const QString &, const QString &, QWidget *>(&QPR::sigCannotRemoveSharedFolder),
    qOverload<CConsole, QString, QString, QWidget *>(&QPR::sltCannotRemoveSharedFolder)};

/* The two reminders. */
constexpr CrossThreadEntry g_cteWrongColorDepth{&QPR::sigRemindAboutWrongColorDepth,
                                                &QPR::sltRemindAboutWrongColorDepth};
constexpr CrossThreadEntry g_cteUnsupportedUSB2{&QPR::sigRemindAboutUnsupportedUSB2,
                                                &QPR::sltRemindAboutUnsupportedUSB2};

template <class Entry>
void connectCrossThreadEntry(QPR *pReporter, const Entry &entry, Qt::ConnectionType enmType)
{
    QObject::connect(pReporter, entry.pfnSignal, pReporter, entry.pfnSlot, enmType);
}

/** On the GUI thread the slot runs at once; elsewhere the signal's blocking connection waits for it. */
template <class Entry, class... Args>
void deliverBlocking(QPR &reporter, const Entry &entry, const Args &...args)
{
    if (reporter.thread() == QThread::currentThread())
        (reporter.*entry.pfnSlot)(args...);
    else
        emit(reporter.*entry.pfnSignal)(args...);
}

} // namespace

void QuilProblemReporter::prepareCrossThreadEntries()
{
    // The failures: the caller waits until the box was closed.
    const Qt::ConnectionType enmBlocking = Qt::BlockingQueuedConnection;
    connectCrossThreadEntry(this, g_cteCreateHostInterface, enmBlocking);
    connectCrossThreadEntry(this, g_cteCreateHostInterfaceProgress, enmBlocking);
    connectCrossThreadEntry(this, g_cteRemoveHostInterface, enmBlocking);
    connectCrossThreadEntry(this, g_cteRemoveHostInterfaceProgress, enmBlocking);
    connectCrossThreadEntry(this, g_cteAttachDevice, enmBlocking);
    connectCrossThreadEntry(this, g_cteCreateSharedFolder, enmBlocking);
    connectCrossThreadEntry(this, g_cteRemoveSharedFolder, enmBlocking);
    connectCrossThreadEntry(this, g_cteCreateTransientFolder, enmBlocking);
    connectCrossThreadEntry(this, g_cteRemoveTransientFolder, enmBlocking);
    // The reminders: the caller goes on at once, also on the GUI thread.
    connectCrossThreadEntry(this, g_cteWrongColorDepth, Qt::QueuedConnection);
    connectCrossThreadEntry(this, g_cteUnsupportedUSB2, Qt::QueuedConnection);
}

void QuilProblemReporter::cannotCreateHostInterface(const CHost &host, QWidget *pParent)
{
    deliverBlocking(*this, g_cteCreateHostInterface, host, pParent);
}

void QuilProblemReporter::cannotCreateHostInterface(const CProgress &progress, QWidget *pParent)
{
    deliverBlocking(*this, g_cteCreateHostInterfaceProgress, progress, pParent);
}

void QuilProblemReporter::cannotRemoveHostInterface(const CHost &host, const CHostNetworkInterface &iface,
                                                    QWidget *pParent)
{
    deliverBlocking(*this, g_cteRemoveHostInterface, host, iface, pParent);
}

void QuilProblemReporter::cannotRemoveHostInterface(const CProgress &progress, const CHostNetworkInterface &iface,
                                                    QWidget *pParent)
{
    deliverBlocking(*this, g_cteRemoveHostInterfaceProgress, progress, iface, pParent);
}

void QuilProblemReporter::cannotAttachDevice(const CMachine &machine, QuilDefs::MediumType type,
                                             const QString &strLocation, const StorageSlot &storageSlot,
                                             QWidget *pParent)
{
    deliverBlocking(*this, g_cteAttachDevice, machine, type, strLocation, storageSlot, pParent);
}

void QuilProblemReporter::cannotCreateSharedFolder(const CMachine &machine, const QString &strName,
                                                   const QString &strPath, QWidget *pParent)
{
    deliverBlocking(*this, g_cteCreateSharedFolder, machine, strName, strPath, pParent);
}

void QuilProblemReporter::cannotRemoveSharedFolder(const CMachine &machine, const QString &strName,
                                                   const QString &strPath, QWidget *pParent)
{
    deliverBlocking(*this, g_cteRemoveSharedFolder, machine, strName, strPath, pParent);
}

void QuilProblemReporter::cannotCreateSharedFolder(const CConsole &console, const QString &strName,
                                                   const QString &strPath, QWidget *pParent)
{
    deliverBlocking(*this, g_cteCreateTransientFolder, console, strName, strPath, pParent);
}

void QuilProblemReporter::cannotRemoveSharedFolder(const CConsole &console, const QString &strName,
                                                   const QString &strPath, QWidget *pParent)
{
    deliverBlocking(*this, g_cteRemoveTransientFolder, console, strName, strPath, pParent);
}

void QuilProblemReporter::remindAboutWrongColorDepth(ulong uRealBPP, ulong uWantedBPP)
{
    emit sigRemindAboutWrongColorDepth(uRealBPP, uWantedBPP);
}

void QuilProblemReporter::remindAboutUnsupportedUSB2(const QString &strExtPackName, QWidget *pParent)
{
    emit sigRemindAboutUnsupportedUSB2(strExtPackName, pParent);
}

void QuilProblemReporter::sltRemindAboutWrongColorDepth(ulong, ulong)
{
    // The colour-depth notice is one of the VM window's notices; this program has no VM window yet.
}
