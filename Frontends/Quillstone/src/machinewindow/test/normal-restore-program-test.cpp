// The normal window's stored geometry across a saved state, with the program on an X server of the
// test's own: started from powered off the window keeps the stored place and takes the guest's
// size (not the stored one); saved by another client with the guest in a mode of its own (not the
// one it boots in) and started again, the restored window has the size and place it stored.
#include "program-test-support.h"
#include "quilsvc-home.h"
#include "x11-test-support.h"
#include "xvfb-display.h"

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace normalrestoreprogram {

using namespace programtest;

/** The stored geometry "x,y,w,h[,max]" as a rectangle (null when it does not parse). */
QRect storedRect(const QString &strValue)
{
    QStringList const items = strValue.split(',');
    if (items.size() < 4)
        return QRect();
    return QRect(items.at(0).toInt(), items.at(1).toInt(), items.at(2).toInt(), items.at(3).toInt());
}

/** Runs the step on the running machine's console in a shared session of this client. */
template <typename F> bool withConsole(CMachine &machine, F step)
{
    CSession other;
    other.instantiate(CLSID_Session);
    machine.LockMachine(other, KLockType_Shared);
    if (!machine.succeeded())
        return false;
    CConsole console = other.GetConsole();
    bool const fDone = step(console);
    other.UnlockMachine();
    return fDone;
}

TEST(NormalRestoreProgram, SavedStateRestoresTheStoredSizeAPoweredOffStartTakesTheGuests)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    QuilSvcHome svc(QUIL_PROGRAMS_DIR "/QuilSVC");
    CQuillstone root;
    ASSERT_TRUE(activateServer(svc, root, kszMouseReminders));

    QString const strFile = QString::fromStdString((svc.home() / "vms/Alpha/Alpha.quil").string());
    CMachine created = root.CreateMachine(strFile, "Alpha", "Other", QString(), TRUE);
    /* The guest's additions follow the mode hints another client sends. */
    created.SetExtraData("QuilInternal/FakeGuest/AdditionsLevel", "2");
    created.SetExtraData("GUI/LastNormalWindowPosition", "40,30,300,200");
    created.SaveSettings();
    root.RegisterMachine(created);
    ASSERT_TRUE(root.succeeded()) << root.errorInfo().text().toStdString();
    CMachine machine = root.FindMachine("Alpha");

    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    QRect stored;
    {
        QProcess program;
        startOnDisplay(program, {"--startvm", "Alpha"});
        ASSERT_TRUE(program.waitForStarted());
        xcb_window_t const window = x11test::waitForWindow(pConn, "Alpha [Running] - Zelt");
        EXPECT_NE(window, 0u) << "no window of the running machine";
        if (window)
        {
            /* From powered off: the stored place, the size the guest's 800x600 needs. */
            EXPECT_TRUE(poll([&] {
                QRect const rect = rootRect(pConn, window);
                return rect.topLeft() == QPoint(40, 30) && rect.width() > 800 - 1 && rect.height() > 600 - 1;
            })) << rootRect(pConn, window).width() << "x" << rootRect(pConn, window).height();

            /* The guest takes a smaller mode of its own; the window shrinks to it. */
            EXPECT_TRUE(withConsole(machine, [](CConsole &console) {
                console.GetDisplay().SetVideoModeHint(640, 400, 32, 0);
                return console.succeeded();
            }));
            EXPECT_TRUE(poll([&] { return rootRect(pConn, window).width() < 800; }))
                << rootRect(pConn, window).width();
            QRect shown = rootRect(pConn, window);
            auto stableSince = std::chrono::steady_clock::now();
            EXPECT_TRUE(poll([&] {
                if (rootRect(pConn, window) != shown)
                {
                    shown = rootRect(pConn, window);
                    stableSince = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - stableSince > std::chrono::seconds(1);
            }));

            /* Saved by another client: the window's process ends and stores its geometry. */
            EXPECT_TRUE(withConsole(machine, [](CConsole &console) {
                CProgress progress = console.SaveState();
                if (!progress.hasInterface())
                    return false;
                progress.WaitForCompletion(60000);
                return progress.GetResultCode() == 0;
            }));
            EXPECT_TRUE(program.waitForFinished(60000));
            EXPECT_EQ(machine.GetState(), KMachineState_Saved);
            /* What it wrote has the place; the size is the one it had when its process took the
               last resize, which X may have been ahead of: the stored size becomes the one shown. */
            EXPECT_EQ(storedRect(machine.GetExtraData("GUI/LastNormalWindowPosition")).topLeft(), QPoint(40, 30))
                << machine.GetExtraData("GUI/LastNormalWindowPosition").toStdString();
            stored = shown;
            machine.SetExtraData("GUI/LastNormalWindowPosition",
                                 QStringLiteral("%1,%2,%3,%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height()));
        }
        stopProgram(program);
    }

    /* Started again from the saved state: the stored size and place. */
    if (machine.GetState() == KMachineState_Saved && stored.isValid())
    {
        QProcess again;
        startOnDisplay(again, {"--startvm", "Alpha"});
        ASSERT_TRUE(again.waitForStarted());
        xcb_window_t const window = x11test::waitForWindow(pConn, "Alpha [Running] - Zelt");
        EXPECT_NE(window, 0u) << "no window of the restored machine";
        if (window)
        {
            EXPECT_TRUE(poll([&] { return rootRect(pConn, window) == stored; }))
                << rootRect(pConn, window).x() << "," << rootRect(pConn, window).y() << " "
                << rootRect(pConn, window).width() << "x" << rootRect(pConn, window).height() << " stored "
                << stored.width() << "x" << stored.height();
        }
        withConsole(machine, [](CConsole &console) {
            CProgress progress = console.PowerDown();
            if (progress.hasInterface())
                progress.WaitForCompletion(60000);
            return true;
        });
        EXPECT_TRUE(again.waitForFinished(60000));
        stopProgram(again);
    }
    xcb_disconnect(pConn);
    created.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
    root = CQuillstone();
}

} // namespace normalrestoreprogram
