// The VM window on the real console in this process: the server program in a private home, the
// console library registered into the test's registry, and a machine of the fake guest that
// each test starts through the VM window's root and ends by closing it.
#pragma once

#include "quilsvc-home.h"
#include "reporter-test.h"

#include <machinewindow/UIMachine.h>

#include "QuilGuiWrappers.h"

#include <QString>

#include <functional>
#include <memory>

namespace machinewindowtest {

/** Runs the event loop until the condition holds, at most 30 s; whether it holds. */
bool waitFor(const std::function<bool()> &done, int cMs = kTestWaitGuardMs);

class MachineWindowProcess : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    /** A new registered machine with the extra data (key, value pairs), configured further before it is saved. */
    CMachine createMachine(const QString &strName, const QList<QPair<QString, QString>> &extraData = {},
                           const std::function<void(CMachine &)> &configure = {});
    /** Starts the VM window for the machine; true once it runs. */
    bool startWindow(const CMachine &machine);
    /** Ends the VM window by powering the machine off from another session; true once it went. */
    bool stopWindow();
    /** A shared session of another client on the running machine. */
    CSession sharedSession(const CMachine &machine);

    static QuilSvcHome *s_pSvc;
    CQuillstone m_root;
    UIMachine *m_pMachine = nullptr;
    CMachine m_machine;
    Recorder *m_pBoxes = nullptr; ///< every message box, answered with its first button
};

} // namespace machinewindowtest
