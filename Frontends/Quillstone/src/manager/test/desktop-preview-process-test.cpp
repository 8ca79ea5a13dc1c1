// The machine preview against the server program: "Alpha" runs in QuilHeadless with the fake
// guest, whose test card the preview shows inside its frame and refreshes; pausing darkens it
// and stops the refresh, and a saved machine shows its saved screenshot darkened.
#include "desktop-wait.h"
#include "quilsvc-home.h"
#include "reporter-test.h"

#include "QuilAPI.h"

#include <manager/desktop/UIVMPreviewWindow.h>

#include <globals/QuilGlobal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace desktoppreviewtest {

/** The eight bars of the guest's test card, left to right. */
const QColor kBars[] = {QColor(255, 255, 255), QColor(255, 255, 0), QColor(0, 255, 255), QColor(0, 255, 0),
                        QColor(255, 0, 255),   QColor(255, 0, 0),   QColor(0, 0, 255),   QColor(0, 0, 0)};

/** The colours of the picture at the eight bar centres, a third down the screen; black without one. */
QList<QColor> barsShown(const UIVMPreviewWindow &preview)
{
    const QImage picture = preview.picture();
    const QRect screen = preview.screenRect();
    QList<QColor> colours;
    for (int i = 0; i < 8; ++i)
        colours << (picture.isNull() ? QColor(Qt::black)
                                     : picture.pixelColor(screen.left() + screen.width() * (2 * i + 1) / 16,
                                                          screen.top() + screen.height() / 3));
    return colours;
}

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
}

TEST(DesktopPreviewProcess, RunningPausedAndSavedMachines)
{
    QuilSvcHome svc(QUIL_PROGRAMS "/QuilSVC");
    ASSERT_TRUE(svc.ok());
    ASSERT_EQ(QProcess::execute(QUIL_REGSVR, {QUIL_PROGRAMS "/QuilC.so"}), 0);
    QuilProblemReporter::instance().setPresenter(std::make_unique<Recorder>());
    QuilGlobal &global = QuilGlobal::instance();
    {
        CQuillstone client = svc.activate();
        ASSERT_TRUE(client.succeeded()) << std::hex << client.lastResult();
        const QString strHome = QString::fromStdString(svc.home().string());
        CMachine machine = client.CreateMachine(strHome + "/vms/Alpha/Alpha.quil", "Alpha", "Other", QString(), FALSE);
        machine.SetHWVirtExProperty(KHWVirtExPropertyType_Enabled, FALSE);
        machine.SaveSettings();
        client.RegisterMachine(machine);
        ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
        CSession launcher;
        launcher.instantiate(CLSID_Session);
        CProgress progress = machine.LaunchVMProcess(launcher, "headless", "");
        ASSERT_TRUE(machine.succeeded()) << machine.errorInfo().text().toStdString();
        progress.WaitForCompletion(-1);
        ASSERT_EQ(progress.GetResultCode(), 0);
        ASSERT_TRUE(desktopWaitFor([&] { return machine.GetState() == KMachineState_Running; }));

        global.setQuillstone(svc.activate());
        {
            UIVMPreviewWindow preview(nullptr);
            preview.resize(preview.sizeHint());
            preview.show();
            preview.setMachine(global.quillstone().FindMachine("Alpha"));
            EXPECT_EQ(preview.updateTimer()->interval(), 1000);
            EXPECT_TRUE(preview.updateTimer()->isActive());
            QList<QColor> shown;
            EXPECT_TRUE(desktopWaitFor([&] {
                shown = barsShown(preview);
                for (int i = 0; i < 8; ++i)
                    if (!near(shown[i], kBars[i]))
                        return false;
                return true;
            })) << shown[0].name().toStdString() << " " << shown[5].name().toStdString();

            /* Pausing: one darkened picture and no refresh. */
            launcher.GetConsole().Pause();
            EXPECT_TRUE(desktopWaitFor([&] { return !preview.updateTimer()->isActive(); }));
            EXPECT_TRUE(desktopWaitFor([&] {
                const QColor white = barsShown(preview)[0];
                return white.red() < 200 && white.red() > 0;
            }));

            /* Saved: its saved screenshot, darkened. */
            CProgress saving = launcher.GetConsole().SaveState();
            saving.WaitForCompletion(-1);
            EXPECT_EQ(saving.GetResultCode(), 0);
            EXPECT_TRUE(desktopWaitFor([&] { return machine.GetState() == KMachineState_Saved; }));
            EXPECT_TRUE(desktopWaitFor([&] { return preview.hasPicture() && !preview.updateTimer()->isActive(); }));
            const QList<QColor> saved = barsShown(preview);
            EXPECT_LT(saved[0].red(), 200);
            EXPECT_GT(saved[0].red(), saved[7].red());
        }
        launcher.UnlockMachine();
        global.setQuillstone(CQuillstone());
        /* The saved state goes, so that nothing is left running. */
        CSession writer;
        writer.instantiate(CLSID_Session);
        machine.LockMachine(writer, KLockType_Write);
        writer.GetConsole().DiscardSavedState(TRUE);
        writer.UnlockMachine();
    }
    QuilProblemReporter::instance().setPresenter(nullptr);
}

} // namespace desktoppreviewtest
