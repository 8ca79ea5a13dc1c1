// The media list against the server program in a private home: a base disk with one
// differencing child and an ISO image, enumerated with the states the server checks.
#include "quilsvc-home.h"

#include <globals/QuilGlobal.h>
#include <globals/QuilMediaList.h>
#include "../support/event-wait.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// The enumeration reports to this thread through events, so they have to be run while waiting. The
// wait may also end at its time limit, which is why the test checks the state again after its own
// run.
void waitForMediaEnumerationEnd()
{
    quilguitest::runEventsUntil([] { return !QuilGlobal::instance().isMediaEnumerationStarted(); });
}

::testing::AssertionResult finished(const CProgress &progress)
{
    // A call that failed at once hands back no progress object; this is caught before anything is
    // asked of it.
    if (!progress.hasInterface())
        return ::testing::AssertionFailure() << "no progress";
    // A negative time means no limit. Completion alone is not success, so the result code is
    // looked at as well.
    progress.WaitForCompletion(-1);
    if (progress.GetCompleted() && progress.GetResultCode() == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << progress.GetResultCode() << " "
                                         << progress.GetErrorInfo().GetText().toStdString();
}

TEST(MediaListProcess, EnumeratesTheServersMediaInOrderWithTheirStates)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    // An enumeration left from before has to end first, as a start during a run is ignored.
    waitForMediaEnumerationEnd();
    {
        // The inner scope lets go of the root, the media and the progress objects before the wait
        // for the server's end below.
        CQuillstone root = svc.activate();
        ASSERT_TRUE(root.succeeded()) << std::hex << root.lastResult();
        const QString strHome = QString::fromStdString(svc.home().string());

        CMedium base = root.CreateHardDisk("QDI", strHome + "/base.qdi");
        ASSERT_TRUE(root.succeeded()) << std::hex << root.lastResult();
        // The storage has to be complete before a child can be based on it.
        ASSERT_TRUE(finished(base.CreateBaseStorage(4 * 1024 * 1024, 0)));
        CMedium diff = root.CreateHardDisk("QDI", strHome + "/diff.qdi");
        /* The server's call expects the parent read-locked by its caller. */
        base.LockRead();
        const CProgress diffProgress = base.CreateDiffStorage(diff, 0);
        ASSERT_TRUE(base.succeeded()) << std::hex << base.lastResult() << " " << base.errorInfo().text().toStdString();
        ASSERT_TRUE(finished(diffProgress));
        // The lock is held until the child's creation has finished, not just until the call
        // returns.
        base.UnlockRead();
        QFile iso(strHome + "/image.iso");
        ASSERT_TRUE(iso.open(QIODevice::WriteOnly));
        QByteArray image(64 * 2048, '\0');
        // An ISO 9660 disc has its volume descriptors from sector 16 on, here byte 16 * 2048 =
        // 32768. The literal is in two parts because C and D are hex digits and would be read as
        // part of the \x01 escape.
        image.replace(16 * 2048, 6, QByteArray("\x01" "CD001", 6)); // a primary volume descriptor
        iso.write(image);
        iso.close();
        CMedium dvd = root.OpenMedium(iso.fileName(), KDeviceType_DVD, KAccessMode_ReadOnly, FALSE);
        ASSERT_TRUE(root.succeeded()) << std::hex << root.lastResult() << " " << root.errorInfo().text().toStdString();

        global.setQuillstone(root);
        global.startEnumeratingMedia();
        waitForMediaEnumerationEnd();
        ASSERT_FALSE(global.isMediaEnumerationStarted());

        QStringList seen;
        // Host drives differ from machine to machine and are left out.
        for (const QuilMedium &medium : global.currentMediaList())
            if (!medium.isHostDrive())
                seen << QString("%1 %2").arg(medium.name()).arg(int(medium.state()));
        // The number is the medium's state: 0 (not created) for the item without a medium, 1
        // (created) for the three checked files.
        EXPECT_EQ(seen, (QStringList{"Empty 0", "base.qdi 1", "diff.qdi 1", "image.iso 1"}));
        const QuilMedium listedDiff = global.findMedium(diff.GetId());
        ASSERT_NE(listedDiff.parent(), nullptr);
        EXPECT_EQ(listedDiff.parent()->name(), "base.qdi");
        EXPECT_EQ(listedDiff.hardDiskType(), "Differencing");
        // No size was given for the child; it shows the 4 * 1024 * 1024 bytes of its base.
        EXPECT_EQ(listedDiff.logicalSize(), "4.00 MB");

        /* The list lets the server's media go before the root does. */
        global.setQuillstone(CQuillstone());
        // The run on an empty root replaces the list, whose items would otherwise still hold the
        // server's objects.
        global.startEnumeratingMedia();
        waitForMediaEnumerationEnd();
    }
    EXPECT_TRUE(svc.waitForServerEnd());
}

} // namespace
