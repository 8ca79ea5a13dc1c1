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

} // namespace

void QuilProblemReporter::prepareCrossThreadEntries()
{
    // The nine failures: the caller waits until the box was closed.
    const Qt::ConnectionType enmBlocking = Qt::BlockingQueuedConnection;
    connect(this, qOverload<const CHost &, QWidget *>(&QPR::sigCannotCreateHostInterface), this,
            qOverload<CHost, QWidget *>(&QPR::sltCannotCreateHostInterface), enmBlocking);
    connect(this, qOverload<const CProgress &, QWidget *>(&QPR::sigCannotCreateHostInterface), this,
            qOverload<CProgress, QWidget *>(&QPR::sltCannotCreateHostInterface), enmBlocking);
    connect(this, qOverload<const CHost &, const CHostNetworkInterface &, QWidget *>(&QPR::sigCannotRemoveHostInterface),
            this, qOverload<CHost, CHostNetworkInterface, QWidget *>(&QPR::sltCannotRemoveHostInterface), enmBlocking);
    connect(this,
            qOverload<const CProgress &, const CHostNetworkInterface &, QWidget *>(&QPR::sigCannotRemoveHostInterface),
            this, qOverload<CProgress, CHostNetworkInterface, QWidget *>(&QPR::sltCannotRemoveHostInterface),
            enmBlocking);
    connect(this, &QPR::sigCannotAttachDevice, this, &QPR::sltCannotAttachDevice, enmBlocking);
    connect(this,
            qOverload<const CMachine &, const QString &, const QString &, QWidget *>(&QPR::sigCannotCreateSharedFolder),
            this, qOverload<CMachine, QString, QString, QWidget *>(&QPR::sltCannotCreateSharedFolder), enmBlocking);
    connect(this,
            qOverload<const CMachine &, const QString &, const QString &, QWidget *>(&QPR::sigCannotRemoveSharedFolder),
            this, qOverload<CMachine, QString, QString, QWidget *>(&QPR::sltCannotRemoveSharedFolder), enmBlocking);
    connect(this,
            qOverload<const CConsole &, const QString &, const QString &, QWidget *>(&QPR::sigCannotCreateSharedFolder),
            this, qOverload<CConsole, QString, QString, QWidget *>(&QPR::sltCannotCreateSharedFolder), enmBlocking);
    connect(this,
            qOverload<const CConsole &, const QString &, const QString &, QWidget *>(&QPR::sigCannotRemoveSharedFolder),
            this, qOverload<CConsole, QString, QString, QWidget *>(&QPR::sltCannotRemoveSharedFolder), enmBlocking);

    // The two reminders: the caller goes on at once, also on the GUI thread.
    connect(this, &QPR::sigRemindAboutWrongColorDepth, this, &QPR::sltRemindAboutWrongColorDepth,
            Qt::QueuedConnection);
    connect(this, &QPR::sigRemindAboutUnsupportedUSB2, this, &QPR::sltRemindAboutUnsupportedUSB2,
            Qt::QueuedConnection);
}

bool QuilProblemReporter::onOwnThread() const
{
    return thread() == QThread::currentThread();
}

void QuilProblemReporter::cannotCreateHostInterface(const CHost &host, QWidget *pParent)
{
    if (onOwnThread())
        sltCannotCreateHostInterface(host, pParent);
    else
        emit sigCannotCreateHostInterface(host, pParent);
}

void QuilProblemReporter::cannotCreateHostInterface(const CProgress &progress, QWidget *pParent)
{
    if (onOwnThread())
        sltCannotCreateHostInterface(progress, pParent);
    else
        emit sigCannotCreateHostInterface(progress, pParent);
}

void QuilProblemReporter::cannotRemoveHostInterface(const CHost &host, const CHostNetworkInterface &iface,
                                                    QWidget *pParent)
{
    if (onOwnThread())
        sltCannotRemoveHostInterface(host, iface, pParent);
    else
        emit sigCannotRemoveHostInterface(host, iface, pParent);
}

void QuilProblemReporter::cannotRemoveHostInterface(const CProgress &progress, const CHostNetworkInterface &iface,
                                                    QWidget *pParent)
{
    if (onOwnThread())
        sltCannotRemoveHostInterface(progress, iface, pParent);
    else
        emit sigCannotRemoveHostInterface(progress, iface, pParent);
}

void QuilProblemReporter::cannotAttachDevice(const CMachine &machine, QuilDefs::MediumType type,
                                             const QString &strLocation, const StorageSlot &storageSlot,
                                             QWidget *pParent)
{
    if (onOwnThread())
        sltCannotAttachDevice(machine, type, strLocation, storageSlot, pParent);
    else
        emit sigCannotAttachDevice(machine, type, strLocation, storageSlot, pParent);
}

void QuilProblemReporter::cannotCreateSharedFolder(const CMachine &machine, const QString &strName,
                                                   const QString &strPath, QWidget *pParent)
{
    if (onOwnThread())
        sltCannotCreateSharedFolder(machine, strName, strPath, pParent);
    else
        emit sigCannotCreateSharedFolder(machine, strName, strPath, pParent);
}

void QuilProblemReporter::cannotRemoveSharedFolder(const CMachine &machine, const QString &strName,
                                                   const QString &strPath, QWidget *pParent)
{
    if (onOwnThread())
        sltCannotRemoveSharedFolder(machine, strName, strPath, pParent);
    else
        emit sigCannotRemoveSharedFolder(machine, strName, strPath, pParent);
}

void QuilProblemReporter::cannotCreateSharedFolder(const CConsole &console, const QString &strName,
                                                   const QString &strPath, QWidget *pParent)
{
    if (onOwnThread())
        sltCannotCreateSharedFolder(console, strName, strPath, pParent);
    else
        emit sigCannotCreateSharedFolder(console, strName, strPath, pParent);
}

void QuilProblemReporter::cannotRemoveSharedFolder(const CConsole &console, const QString &strName,
                                                   const QString &strPath, QWidget *pParent)
{
    if (onOwnThread())
        sltCannotRemoveSharedFolder(console, strName, strPath, pParent);
    else
        emit sigCannotRemoveSharedFolder(console, strName, strPath, pParent);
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
    // The colour-depth notice belongs to the VM window's notices, which show it here.
}
