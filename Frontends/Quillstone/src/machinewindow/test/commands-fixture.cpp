/*
 * Prepares stopped machines and drives running ones for tests of the window's commands. Before a
 * start, editMachine and takeOfflineSnapshots open sessions of their own and unlock them before
 * they return, so that the start finds the machine free. Afterwards trigger, prepareMenu, console
 * and guestInfo go through m_pMachine and need a started window. Boxes shown meanwhile collect in
 * m_pBoxes, from which takeBoxes removes them.
 */
#include <gtest/gtest.h>

#include "commands-fixture.h"

#include <machinewindow/UIMachineDialogs.h>

#include <globals/QuilGlobal.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UISession.h>

#include <QDir>
#include <QFile>
#include <QMenu>

namespace machinewindowtest {

void CommandsProcess::SetUp()
{
    MachineWindowProcess::SetUp();
    machineDialogs() = UIMachineDialogs();
}

void CommandsProcess::TearDown()
{
    // Reset again after the test, so that a factory it installed cannot reach the next one or the
    // base's teardown.
    machineDialogs() = UIMachineDialogs();
    MachineWindowProcess::TearDown();
}

bool CommandsProcess::editMachine(const CMachine &machine, const std::function<void(CMachine &)> &edit)
{
    CSession session = QuilGlobal::instance().openSession(machine.GetId());
    if (!session.hasInterface())
        return false;
    CMachine editable = session.GetMachine();
    edit(editable);
    editable.SaveSettings();
    // The result is kept before the session is unlocked, and the unlock follows whether or not the
    // save worked.
    bool const fSaved = editable.succeeded();
    EXPECT_TRUE(fSaved) << editable.errorInfo().text().toStdString();
    session.UnlockMachine();
    return fSaved;
}

bool CommandsProcess::takeOfflineSnapshots(const CMachine &machine, const QStringList &names)
{
    for (const QString &strName : names)
    {
        // Each snapshot gets its own session, and the first failure ends the run with the earlier
        // snapshots in place.
        CSession session = QuilGlobal::instance().openSession(machine.GetId());
        if (!session.hasInterface())
            return false;
        CConsole console = session.GetConsole();
        CProgress progress = console.TakeSnapshot(strName, QString());
        bool fDone = console.succeeded() && progress.hasInterface();
        if (fDone)
        {
            progress.WaitForCompletion(60000);
            // The wait may also end by its 60 seconds running out, so completion is checked before
            // the result code.
            fDone = progress.GetCompleted() && progress.GetResultCode() == 0;
        }
        session.UnlockMachine();
        EXPECT_TRUE(fDone) << strName.toStdString() << ": " << console.errorInfo().text().toStdString();
        if (!fDone)
            return false;
    }
    return true;
}

CConsole CommandsProcess::console()
{
    return m_pMachine->uisession()->session().GetConsole();
}

QString CommandsProcess::guestInfo(const QString &strArgs)
{
    return console().GetDebugger().Info(QStringLiteral("fakeguest"), strArgs);
}

void CommandsProcess::trigger(int iActionIndex)
{
    m_pMachine->actionsPool()->action(iActionIndex)->trigger();
}

QMenu *CommandsProcess::prepareMenu(int iActionIndex)
{
    QMenu *pMenu = m_pMachine->actionsPool()->action(iActionIndex)->menu();
    // Emitting the signal runs the handlers that update the menu without opening it.
    emit pMenu->aboutToShow();
    return pMenu;
}

QStringList CommandsProcess::takeBoxes()
{
    QStringList texts;
    std::vector<::Shown> kept;
    for (const ::Shown &shown : m_pBoxes->shown)
    {
        /* The reminders of every start (auto capture, the guest mouse's capabilities) stay. */
        if (shown.strText.contains("<b>Auto capture keyboard</b>") ||
            shown.strText.contains("<b>mouse pointer integration</b>"))
            kept.push_back(shown);
        else
            texts << shown.strText;
    }
    m_pBoxes->shown = kept;
    return texts;
}

QString makeImage(const QString &strFolder, const QString &strName)
{
    QDir().mkpath(strFolder);
    QString const strPath = QDir(strFolder).filePath(strName);
    QFile file(strPath);
    /* An ISO 9660 volume descriptor in sector 16 makes it an optical image. */
    QByteArray data(32 * 2048, '\0');
    // Sectors have 2048 bytes, so sector 16 starts at 16 * 2048 = 0x8000. The replacement below
    // swaps five bytes for five and keeps the size.
    data[0x8000] = 1;
    data.replace(0x8001, 5, "CD001");
    data[0x8006] = 1;
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
    return strPath;
}

} // namespace machinewindowtest
