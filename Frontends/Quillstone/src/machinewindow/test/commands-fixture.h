// The machine logic's commands on the real console: the VM window's fixture with the dialog
// factories cleared around each test, machines edited through a write session before they
// start, offline snapshots, the fake guest's own report through the machine debugger, and the
// boxes a test expects taken out of the recorder.
#pragma once

#include "machine-window-fixture.h"

#include "QuilGuiWrappers.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QMenu;

namespace machinewindowtest {

class CommandsProcess : public MachineWindowProcess
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Changes the stopped machine through a write session and saves it; false on a failure. */
    bool editMachine(const CMachine &machine, const std::function<void(CMachine &)> &edit);
    /** Takes snapshots of the stopped machine, one after the other. */
    bool takeOfflineSnapshots(const CMachine &machine, const QStringList &names);
    /** What the fake guest reports through the running machine's debugger. */
    QString guestInfo(const QString &strArgs = QString());
    void trigger(int iActionIndex);
    /** The menu of the action after its about-to-show handlers ran. */
    QMenu *prepareMenu(int iActionIndex);
    /** The texts of the boxes shown since the last call, taken out of the recorder. */
    QStringList takeBoxes();
    CConsole console();
};

/** An image file of a few sectors in the folder; its path. */
QString makeImage(const QString &strFolder, const QString &strName);

} // namespace machinewindowtest
