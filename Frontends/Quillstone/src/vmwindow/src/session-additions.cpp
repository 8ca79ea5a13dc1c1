// The session model's part of the additions installation: the image found or downloaded by the
// machine logic goes into the machine's first CD/DVD slot.
#include <vmwindow/UISession.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMedium.h>
#include <messages/QuilProblemReporter.h>

// Looks for the drive slot before touching the image, so a machine without one opens no medium.
// The first mount is unforced; a forced one follows only if the user agrees.
void UISession::sltInstallGuestAdditionsFrom(const QString &strSource)
{
    CMachine machine = m_session.GetMachine();
    QuilGlobal &global = QuilGlobal::instance();
    QuilProblemReporter &reporter = QuilProblemReporter::instance();

    /* The first CD/DVD slot whose controller exists. */
    QString strController;
    LONG iPort = 0, iDevice = 0;
    bool fFound = false;
    for (const CMediumAttachment &attachment : machine.GetMediumAttachments())
    {
        // The first match in the attachment list wins, not the lowest port: with DVD drives listed
        // at port 2 and then port 1, port 2 is used.
        if (attachment.GetType() != KDeviceType_DVD ||
            !machine.GetStorageControllerByName(attachment.GetController()).hasInterface())
            continue;
        strController = attachment.GetController();
        iPort = attachment.GetPort();
        iDevice = attachment.GetDevice();
        fFound = true;
        break;
    }
    if (!fFound)
    {
        reporter.cannotInsertGuestAdditions(machine.GetName());
        return;
    }

    // An empty id or a null medium ends the installation here without a box from this slot.
    QString const strId = global.openMedium(QuilDefs::MediumType_DVD, strSource);
    if (strId.isEmpty())
        return;
    QuilMedium const medium = global.findMedium(strId);
    if (medium.isNull())
        return;
    machine.MountMedium(strController, iPort, iDevice, medium.medium(), FALSE);
    if (machine.succeeded())
        return;
    // Only the answer 1 leads to the forced mount.
    if (reporter.cannotRemountMedium(nullptr, machine, medium, true, true) != 1)
        return;
    machine.MountMedium(strController, iPort, iDevice, medium.medium(), TRUE);
    if (!machine.succeeded())
        reporter.cannotRemountMedium(nullptr, machine, medium, true, false);
}
