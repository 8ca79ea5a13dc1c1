// The entries any thread may call: from a worker thread the failures wait for their box, which
// is made on the GUI thread; the reminders never wait, not even on the GUI thread; every
// argument type travels through the queued calls intact.
#include "catalogue-test.h"
#include "golden.h"

#include <QMetaMethod>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using R = QuilProblemReporter;
using CrossThreadTest = CatalogueTest;

/** Runs fn on a thread of its own while the GUI thread keeps its event loop going. */
void runOnWorker(const std::function<void()> &fn)
{
    std::atomic<bool> fDone{false};
    std::thread worker([&] {
        fn();
        fDone = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return fDone.load(); }, 10000));
    worker.join();
}

TEST_F(CrossThreadTest, AWorkerWaitsUntilTheBoxWasClosed)
{
    std::atomic<bool> fReturned{false};
    QThread *pBoxThread = nullptr;
    bool fWorkerWaited = false;
    m_pRecorder->fRunRealBox = true;
    m_pRecorder->onShow = [&] { pBoxThread = QThread::currentThread(); };
    ModalResponder responder([&](QWidget *pModal) {
        /* Give the worker every chance to return early before the box is answered. */
        QTest::qWait(100);
        fWorkerWaited = !fReturned;
        QTest::keyClick(pModal, Qt::Key_Return);
    });

    const CMachine vm = failing(machine(u"vm"));
    std::thread worker([&] {
        R::instance().cannotAttachDevice(vm, QuilDefs::MediumType_DVD, "/isos/a.iso", StorageSlot(KStorageBus_IDE, 1, 0));
        fReturned = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return fReturned.load(); }, 10000));
    worker.join();

    EXPECT_TRUE(responder.acted());
    EXPECT_TRUE(fWorkerWaited);
    EXPECT_EQ(pBoxThread, qApp->thread());
    EXPECT_TRUE(only().strText.startsWith("Failed to attach the CD/DVD device"));
}

TEST_F(CrossThreadTest, RemindersAreShownLaterFromTheEventLoop)
{
    R::instance().remindAboutUnsupportedUSB2("Pack");
    EXPECT_TRUE(m_pRecorder->shown.empty()) << "returned before the box showed";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_pRecorder->shown.empty(); }, 5000));
    EXPECT_EQ(only().enmType, R::Warning);
    EXPECT_EQ(only().pParent, nullptr) << "no VM window";

    /* The colour-depth reminder travels the same way; its box belongs to the VM window's notices. */
    R::instance().remindAboutWrongColorDepth(16, 32);
    QCoreApplication::processEvents();
}

TEST_F(CrossThreadTest, EveryEntryDeliversItsArgumentsFromAnyThread)
{
    /* The same calls on the GUI thread (direct) and on a worker (queued) give the same boxes. */
    const CHost failedHost = failing(host());
    const CProgress progress = failedProgress();
    const CHostNetworkInterface iface = hostInterface(u"quilnet1");
    const CMachine vm = failing(machine(u"vm"));
    const CConsole vmConsole = failing(console(u"vm"));
    QWidget *pGiven = &m_given;
    const auto callAll = [&] {
        R &r = R::instance();
        r.cannotCreateHostInterface(failedHost, pGiven);
        r.cannotCreateHostInterface(progress);
        r.cannotRemoveHostInterface(failedHost, iface);
        r.cannotRemoveHostInterface(progress, iface, pGiven);
        r.cannotAttachDevice(vm, QuilDefs::MediumType_Floppy, "/f.img", StorageSlot(KStorageBus_Floppy, 0, 1), pGiven);
        r.cannotCreateSharedFolder(vm, "s", "/s", pGiven);
        r.cannotRemoveSharedFolder(vm, "s", "/s");
        r.cannotCreateSharedFolder(vmConsole, "t", "/t");
        r.cannotRemoveSharedFolder(vmConsole, "t", "/t", pGiven);
        r.remindAboutUnsupportedUSB2("Pack", pGiven);
    };

    callAll();
    QCoreApplication::processEvents();
    const QString strDirect = goldenRecords(takeShown(), &m_given, &m_main);

    runOnWorker(callAll);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_pRecorder->shown.size() == 10; }, 5000));
    const std::vector<Shown> queued = takeShown();
    ASSERT_EQ(queued.size(), 10u);
    EXPECT_EQ(goldenRecords(queued, &m_given, &m_main), strDirect);
    EXPECT_TRUE(queued[4].strText.contains("<i>Floppy Device 1</i>")) << queued[4].strText.toStdString();
}

TEST_F(CrossThreadTest, SignalsAndSlotsAreDeclaredAsOtherCodeNamesThem)
{
    QStringList signalList, slotList;
    const QMetaObject &meta = QuilProblemReporter::staticMetaObject;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
    {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            signalList << method.methodSignature();
        else if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public)
            slotList << method.methodSignature();
    }
    const QStringList entries = {
        "CannotCreateHostInterface(CHost,QWidget*)",
        "CannotCreateHostInterface(CProgress,QWidget*)",
        "CannotRemoveHostInterface(CHost,CHostNetworkInterface,QWidget*)",
        "CannotRemoveHostInterface(CProgress,CHostNetworkInterface,QWidget*)",
        "CannotAttachDevice(CMachine,QuilDefs::MediumType,QString,StorageSlot,QWidget*)",
        "CannotCreateSharedFolder(CMachine,QString,QString,QWidget*)",
        "CannotRemoveSharedFolder(CMachine,QString,QString,QWidget*)",
        "CannotCreateSharedFolder(CConsole,QString,QString,QWidget*)",
        "CannotRemoveSharedFolder(CConsole,QString,QString,QWidget*)",
        "RemindAboutWrongColorDepth(ulong,ulong)",
        "RemindAboutUnsupportedUSB2(QString,QWidget*)",
    };
    QStringList expectedSignals = {"sigDownloaderUserManualCreated()", "sigToCloseAllWarnings()"};
    QStringList expectedSlots = {"showHelpWebDialog()", "showHelpAboutDialog()", "showHelpHelpDialog()",
                                 "resetSuppressedMessages()", "sltShowUserManual(QString)"};
    for (const QString &strEntry : entries)
    {
        expectedSignals << "sig" + strEntry;
        expectedSlots << "slt" + strEntry;
    }
    EXPECT_EQ(signalList, expectedSignals);
    EXPECT_EQ(slotList, expectedSlots);
}

} // namespace
