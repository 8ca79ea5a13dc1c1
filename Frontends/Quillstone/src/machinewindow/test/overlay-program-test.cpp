// The program with "--startvm" on an X server of the test's own, for a machine with 2D video
// acceleration whose fake guest submits a file of 2D commands as a video driver would: a YUY2
// overlay keyed on the test card's blue bar shows the converted video there and the card's own
// colours beside it; saved by another client and started again, the same overlay comes back.
#include "program-test-support.h"
#include "quilsvc-home.h"
#include "vhwa-script.h"
#include "x11-test-support.h"
#include "xvfb-display.h"

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <string>

namespace overlayprogram {

using namespace programtest;
using namespace vhwascript;

TEST(StartVMProgram, ScriptedOverlayShowsThroughTheGLPathAndAgainAfterRestore)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    QuilSvcHome svc(QUIL_PROGRAMS_DIR "/QuilSVC");
    CQuillstone root;
    ASSERT_TRUE(activateServer(svc, root, kszMouseReminders));
    std::string const strScript = writeCommandFile((svc.home() / "vhwa-commands.bin").string());
    ASSERT_FALSE(strScript.empty());

    QString const strFile = QString::fromStdString((svc.home() / "vms/Alpha/Alpha.quil").string());
    CMachine created = root.CreateMachine(strFile, "Alpha", "Other", QString(), TRUE);
    created.SetVRAMSize(kcbVram >> 20);
    created.SetAccelerate2DVideoEnabled(TRUE);
    created.SetExtraData("QuilInternal/FakeGuest/VhwaCommands", QString::fromStdString(strScript));
    created.SaveSettings();
    root.RegisterMachine(created);
    ASSERT_TRUE(root.succeeded()) << root.errorInfo().text().toStdString();

    QProcess program;
    startOnDisplay(program, {"--startvm", "Alpha"});
    ASSERT_TRUE(program.waitForStarted());
    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    xcb_window_t window = x11test::waitForWindow(pConn, "Alpha [Running] - Zelt");
    EXPECT_NE(window, 0u) << "no window of the running machine";
    CMachine machine = root.FindMachine("Alpha");
    if (window)
    {
        QImage grab;
        std::string strWhy;
        bool const fShown = waitForOverlay(pConn, &grab, &strWhy);
        grab.save(QStringLiteral(QUIL_ARTEFACT_DIR "/overlay-window.png"), "PNG");
        EXPECT_TRUE(fShown) << strWhy << logLines(svc);

        /* Saved by another client: the window's process ends with the machine saved. */
        CSession other;
        other.instantiate(CLSID_Session);
        machine.LockMachine(other, KLockType_Shared);
        ASSERT_TRUE(machine.succeeded()) << machine.errorInfo().text().toStdString();
        CProgress progress = other.GetConsole().SaveState();
        ASSERT_TRUE(progress.hasInterface());
        progress.WaitForCompletion(60000);
        EXPECT_EQ(progress.GetResultCode(), 0);
        other.UnlockMachine();
        EXPECT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(machine.GetState(), KMachineState_Saved);
    }
    stopProgram(program);

    /* Started again: restored, the same overlay without the guest submitting anything. */
    if (machine.GetState() == KMachineState_Saved)
    {
        QProcess again;
        startOnDisplay(again, {"--startvm", "Alpha"});
        ASSERT_TRUE(again.waitForStarted());
        window = x11test::waitForWindow(pConn, "Alpha [Running] - Zelt");
        EXPECT_NE(window, 0u) << "no window of the restored machine";
        if (window)
        {
            QImage grab;
            std::string strWhy;
            bool const fShown = waitForOverlay(pConn, &grab, &strWhy);
            grab.save(QStringLiteral(QUIL_ARTEFACT_DIR "/overlay-window-restored.png"), "PNG");
            EXPECT_TRUE(fShown) << strWhy << logLines(svc);
        }
        powerDownFromAnotherClient(machine);
        EXPECT_TRUE(again.waitForFinished(60000));
        stopProgram(again);
    }
    xcb_disconnect(pConn);
    created.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
    root = CQuillstone();
}

} // namespace overlayprogram
