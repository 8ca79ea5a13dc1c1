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
    // Written by the worker and polled by the GUI thread, so it has to be atomic.
    std::atomic<bool> fDone{false};
    std::thread worker([&] {
        fn();
        fDone = true;
    });
    // The wait comes before the join because it processes events. A bare join would stop the GUI
    // thread's event loop, and an fn that waits for a box made on that thread would never return.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fDone.load(); }, 10000));
    worker.join();
}

TEST_F(CrossThreadTest, AWorkerWaitsUntilTheBoxWasClosed)
{
    // Atomic because the worker sets it while the GUI thread reads it. The two plain variables
    // below are read only after the join, which puts earlier writes before those reads.
    std::atomic<bool> fReturned{false};
    QThread *pBoxThread = nullptr;
    bool fWorkerWaited = false;
    m_pRecorder->fRunRealBox = true;
    // Notes the thread that really shows the box, to be compared with the application's thread at
    // the end.
    m_pRecorder->onShow = [&] { pBoxThread = QThread::currentThread(); };
    ModalResponder responder([&](QWidget *pModal) {
        /* Give the worker every chance to return early before the box is answered. */
        QTest::qWait(100);
        // Sampled before the key press. Return closes the box and lets the worker go, so a later
        // look could find fReturned set although the worker did wait.
        fWorkerWaited = !fReturned;
        QTest::keyClick(pModal, Qt::Key_Return);
    });

    // Made on the GUI thread and captured by reference, so it must outlive the worker. The join
    // below sees to that.
    const CMachine vm = failing(machine(u"vm"));
    std::thread worker([&] {
        R::instance().cannotAttachDevice(vm, QuilDefs::MediumType_DVD, "/isos/a.iso",
                                         StorageSlot(KStorageBus_IDE, 1, 0));
        fReturned = true;
    });
    // Turns the event loop until the worker's call is back. The box appears and gets its answer
    // inside this wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fReturned.load(); }, 10000));
    worker.join();

    EXPECT_TRUE(responder.acted());
    EXPECT_TRUE(fWorkerWaited);
    EXPECT_EQ(pBoxThread, qApp->thread());
    EXPECT_TRUE(only().strText.startsWith("Failed to attach the CD/DVD device"));
}

TEST_F(CrossThreadTest, RemindersAreShownLaterFromTheEventLoop)
{
    // Called on the GUI thread itself, where a direct call would show the box before returning.
    // The empty list in the next check proves that the reminder is queued even here.
    R::instance().remindAboutUnsupportedUSB2("Pack");
    EXPECT_TRUE(m_pRecorder->shown.empty()) << "returned before the box showed";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_pRecorder->shown.empty(); }, 5000));
    EXPECT_EQ(only().enmType, R::Warning);
    EXPECT_EQ(only().pParent, nullptr) << "no VM window";
    // Empties the list. With the first box still in it, the next wait would end at once and prove
    // nothing.
    takeShown();

    /* A parent gone before the box shows is no parent. */
    QWidget *pPage = new QWidget;
    R::instance().remindAboutUnsupportedUSB2("Pack", pPage);
    // No event has been processed since the call, so the reminder is still pending when its parent
    // goes. The box must then come up with a null parent, not with a pointer to the deleted page.
    delete pPage;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_pRecorder->shown.empty(); }, 5000));
    EXPECT_EQ(only().pParent, nullptr);

    /* The colour-depth reminder travels the same way; its box belongs to the VM window's notices. */
    R::instance().remindAboutWrongColorDepth(16, 32);
    // Delivers the queued call within this test, while the fixture is still set up.
    QCoreApplication::processEvents();
}

/** The boxes of all eleven entries, or of their signals, with fixed arguments. */
class CrossThreadCallsTest : public CrossThreadTest
{
protected:
    // The base class goes first because the helpers used here work on its set-up. The arguments
    // are members, not locals, so the direct round and the worker's round pass the very same
    // objects.
    void SetUp() override
    {
        CrossThreadTest::SetUp();
        m_failedHost = failing(host());
        m_progress = failedProgress();
        m_iface = hostInterface(u"quilnet1");
        m_vm = failing(machine(u"vm"));
        m_console = failing(console(u"vm"));
    }
    // Empties the wrappers before the base class tears down, so that they hold no object beyond
    // the life of the fixture they were made in.
    void TearDown() override
    {
        m_failedHost = CHost();
        m_progress = CProgress();
        m_iface = CHostNetworkInterface();
        m_vm = CMachine();
        m_console = CConsole();
        CrossThreadTest::TearDown();
    }

    // Makes ten boxes, in an order and with parents that emitSignals() must mirror, since both are
    // compared with the same text. Six calls pass m_given and four pass no parent, so both cases
    // travel. The colour-depth reminder is not among them.
    void callEntries()
    {
        R &r = R::instance();
        r.cannotCreateHostInterface(m_failedHost, &m_given);
        r.cannotCreateHostInterface(m_progress);
        r.cannotRemoveHostInterface(m_failedHost, m_iface);
        r.cannotRemoveHostInterface(m_progress, m_iface, &m_given);
        // The fifth call, so its box has index 4 in the recorded list. Device 1 instead of 0 tells
        // a slot that arrived from a zeroed one.
        r.cannotAttachDevice(m_vm, QuilDefs::MediumType_Floppy, "/f.img", StorageSlot(KStorageBus_Floppy, 0, 1),
                             &m_given);
        r.cannotCreateSharedFolder(m_vm, "s", "/s", &m_given);
        r.cannotRemoveSharedFolder(m_vm, "s", "/s");
        r.cannotCreateSharedFolder(m_console, "t", "/t");
        r.cannotRemoveSharedFolder(m_console, "t", "/t", &m_given);
        r.remindAboutUnsupportedUSB2("Pack", &m_given);
    }
    // Skips the entry functions and raises their signals directly. Call for call it matches
    // callEntries(), with an explicit null wherever an entry there gets no parent.
    void emitSignals()
    {
        R &r = R::instance();
        emit r.sigCannotCreateHostInterface(m_failedHost, &m_given);
        emit r.sigCannotCreateHostInterface(m_progress, nullptr);
        emit r.sigCannotRemoveHostInterface(m_failedHost, m_iface, nullptr);
        emit r.sigCannotRemoveHostInterface(m_progress, m_iface, &m_given);
        emit r.sigCannotAttachDevice(m_vm, QuilDefs::MediumType_Floppy, "/f.img",
                                     StorageSlot(KStorageBus_Floppy, 0, 1), &m_given);
        emit r.sigCannotCreateSharedFolder(m_vm, "s", "/s", &m_given);
        emit r.sigCannotRemoveSharedFolder(m_vm, "s", "/s", nullptr);
        emit r.sigCannotCreateSharedFolder(m_console, "t", "/t", nullptr);
        emit r.sigCannotRemoveSharedFolder(m_console, "t", "/t", &m_given);
        emit r.sigRemindAboutUnsupportedUSB2("Pack", &m_given);
    }
    /** What the GUI thread's own calls show: the entries call their slots at once. */
    QString shownOnTheGuiThread()
    {
        callEntries();
        // The last entry, the USB reminder, is queued even on this thread. Without this step its
        // box would be missing from the list taken next.
        QCoreApplication::processEvents();
        return goldenRecords(takeShown(), &m_given, &m_main);
    }
    /** What fn, run on a worker, gets shown. */
    QString shownFromAWorker(const std::function<void()> &fn)
    {
        runOnWorker(fn);
        // The worker being done does not mean that all boxes were shown, as queued calls may still
        // be on their way. Ten is the number of calls in callEntries() and in emitSignals(), so a
        // call added there changes this number and the one below.
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_pRecorder->shown.size() == 10; }, 5000));
        const std::vector<Shown> shown = takeShown();
        EXPECT_EQ(shown.size(), 10u);
        // The size check above does not end the function when it fails, so this keeps index 4
        // within the list.
        if (shown.size() > 4)
        {
            // Checks the slot's text by itself. The comparison with the direct result would also
            // pass if both routes got the slot equally wrong.
            EXPECT_TRUE(shown[4].strText.contains("<i>Floppy Device 1</i>")) << shown[4].strText.toStdString();
        }
        return goldenRecords(shown, &m_given, &m_main);
    }

    CHost m_failedHost;
    CProgress m_progress;
    CHostNetworkInterface m_iface;
    CMachine m_vm;
    CConsole m_console;
};

TEST_F(CrossThreadCallsTest, EveryEntryDeliversItsArgumentsFromAWorker)
{
    // The direct round comes first and leaves the list empty, which the count of ten in the
    // worker's round depends on.
    const QString strDirect = shownOnTheGuiThread();
    EXPECT_EQ(shownFromAWorker([this] { callEntries(); }), strDirect);
}

/* The signals' own route: the queued copies of every registered argument type. */
TEST_F(CrossThreadCallsTest, TheSignalsCarryTheirArgumentsFromAWorker)
{
    const QString strDirect = shownOnTheGuiThread();
    EXPECT_EQ(shownFromAWorker([this] { emitSignals(); }), strDirect);
}

TEST_F(CrossThreadTest, SignalsAndSlotsAreDeclaredAsOtherCodeNamesThem)
{
    QStringList signalList, slotList;
    const QMetaObject &meta = QuilProblemReporter::staticMetaObject;
    // Starting at methodOffset() leaves out what QObject itself declares. The lists keep the order
    // of declaration, and the comparison at the end is sensitive to it.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
    {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            signalList << method.methodSignature();
        else if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public)
            slotList << method.methodSignature();
    }
    // Signatures in Qt's normalized form, where a const reference is written as the plain type.
    // One entry stands for two methods: "RemindAboutUnsupportedUSB2(QString,QWidget*)" gives one
    // name with "sig" and one with "slt" in front.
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
