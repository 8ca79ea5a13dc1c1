// The entries that any thread may call: settings pages and wizards that save on a worker
// thread, and the frame buffer on the console's threads. The entries hand the message to the
// GUI thread through the GUI's hand-off (which the race detector can follow); a failure's
// caller waits for the box to close, a reminder's goes on at once. The signals of the same
// names reach the same slots through their blocking or queued connections, for any thread that
// emits them itself; their argument types are registered by name in the constructor. The boxes
// are always made on the GUI thread.
#include <messages/QuilProblemReporter.h>

#include <globals/gui-thread-handoff.h>

#include <QPointer>
#include <QThread>
#include <QWidget>

#include <future>
#include <memory>

namespace {

using QPR = QuilProblemReporter;

/** An entry's signal and the slot that shows its message. */
template <class Signal, class Slot>
struct CrossThreadEntry
{
    Signal pfnSignal;
    Slot pfnSlot;
};
template <class Signal, class Slot>
CrossThreadEntry(Signal, Slot) -> CrossThreadEntry<Signal, Slot>;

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

/**
 * On the GUI thread the slot runs at once; from another thread it runs on the GUI thread while
 * the caller waits (with copies of the arguments) until the box was closed.
 */
template <class Entry, class... Args>
void deliverBlocking(QPR &reporter, const Entry &entry, const Args &...args)
{
    if (reporter.thread() == QThread::currentThread())
    {
        (reporter.*entry.pfnSlot)(args...);
        return;
    }
    // Owned by both sides: the GUI thread may still hold it when the caller wakes up.
    auto pShown = std::make_shared<std::promise<void>>();
    std::future<void> shown = pShown->get_future();
    quilgui::postToGuiThread(&reporter, [&reporter, pfnSlot = entry.pfnSlot, pShown, args...] {
        (reporter.*pfnSlot)(args...);
        pShown->set_value();
    });
    // Also ends when the call was dropped unrun (its promise is then broken).
    shown.wait();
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
    quilgui::postToGuiThread(this, [this, uRealBPP, uWantedBPP] {
        sltRemindAboutWrongColorDepth(uRealBPP, uWantedBPP);
    });
}

void QuilProblemReporter::remindAboutUnsupportedUSB2(const QString &strExtPackName, QWidget *pParent)
{
    // A page closed meanwhile leaves the box without that parent rather than with a dangling one.
    quilgui::postToGuiThread(this, [this, strExtPackName, pGuardedParent = QPointer<QWidget>(pParent)] {
        sltRemindAboutUnsupportedUSB2(strExtPackName, pGuardedParent);
    });
}
