// The keyboard handler's key step against the console's keyboard itself: a key press and
// release through handleKey, and the two scan codes put with PutScancode directly, both into
// the fake guest of a machine running in this process (goal: within 1.2 times).
#include <QWidget>

#include "fake-api.h"
#include "quilsvc-home.h"

#include <machinewindow/UIKeyboardHandler.h>
#include <machinewindow/UIMachine.h>
#include <machinewindow/UIMachineLogic.h>

#include <globals/QuilGlobal.h>
#include <globals/UIExtraDataEventHandler.h>
#include <vmwindow/UISession.h>

#include <rt/initterm.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// Set and cleared through the address handed to UIMachine's constructor: main waits for it to
// become non-null before the benchmarks dereference it, and for null again after the power-down.
UIMachine *g_pMachine = nullptr;

void BM_HandleKeyPressAndRelease(benchmark::State &state)
{
    // Looked up once, outside the timed loop, so the figure holds only the two handleKey calls.
    UIKeyboardHandler *pKeyboard = g_pMachine->machineLogic()->keyboardHandler();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(pKeyboard->handleKey('A', 0x1E, UIKeyboardHandler::KeyFlagDown, 0));
        // No KeyFlagDown means a release. Ending every pass with the key up lets the next pass
        // start with a fresh press instead of a repeat.
        benchmark::DoNotOptimize(pKeyboard->handleKey('A', 0x1E, 0, 0));
    }
}
BENCHMARK(BM_HandleKeyPressAndRelease);

void BM_PutScancodeTwice(benchmark::State &state)
{
    for (auto _ : state)
    {
        /* Fetched for each key, as the handler does. */
        CKeyboard keyboard = g_pMachine->uisession()->session().GetConsole().GetKeyboard();
        keyboard.PutScancode(0x1E);
        keyboard = g_pMachine->uisession()->session().GetConsole().GetKeyboard();
        // The break code is the make code with bit 7 set: 0x1E | 0x80 = 0x9E.
        keyboard.PutScancode(0x9E);
    }
}
BENCHMARK(BM_PutScancodeTwice);

// Runs the Qt event loop until the condition holds or 60 seconds have passed. The condition is
// evaluated once more at the end, so the result tells its state on return, not whether the time
// ran out.
bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede the QApplication, which picks its platform plugin while being constructed;
    // "offscreen" needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LC_ALL", "C", 1);
    QLocale::setDefault(QLocale::c());
    // Takes the benchmark library's own options out of argc and argv before QApplication parses
    // the rest.
    benchmark::Initialize(&argc, argv);
    if (RTR3Init() < 0)
        return 1;
    fakeapi::TemporaryRegistry registry;
    {
        fakeapi::Object<fakeapi::Quillstone> *pRoot = fakeapi::make<fakeapi::Quillstone>();
        QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(pRoot)));
        pRoot->Release();
    }
    QApplication app(argc, argv);
    QuilGlobal &global = QuilGlobal::instance();
    if (!registry.ok() || !global.isReady())
        return 1;
    UIExtraDataEventHandler::destroy();
    // Lets an enumeration begun on the first root finish before setQuillstone below swaps in the
    // service's root.
    while (global.isMediaEnumerationStarted())
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    auto pSvc = std::make_unique<QuilSvcHome>(QUIL_PROGRAMS_DIR "/QuilSVC");
    QProcess::execute(QUIL_PROGRAMS_DIR "/quil-regsvr", {QUIL_CONSOLE_MODULE});
    CQuillstone root = pSvc->activate();
    if (!root.succeeded())
        return 1;
    global.setQuillstone(root);
    global.guiSettings().setAutoCapture(false);
    /* No box waits for an answer. */
    root.SetExtraData("GUI/SuppressMessages", "remindAboutAutoCapture,remindAboutMouseIntegrationOn,"
                                              "remindAboutMouseIntegrationOff,confirmInputCapture");
    QString const strFile = QString::fromStdString((pSvc->home() / "vms/Bench/Bench.quil").string());
    CMachine machine = root.CreateMachine(strFile, "Bench", "Other", QString(), TRUE);
    machine.SaveSettings();
    root.RegisterMachine(machine);
    CSession session = global.openSession(machine.GetId());
    if (!session.hasInterface())
        return 1;
    new UIMachine(&g_pMachine, session);
    // The null test comes first because the pointer may still be unset while events are being
    // processed.
    if (!waitFor([] { return g_pMachine && g_pMachine->uisession()->machineState() == KMachineState_Running; }))
        return 1;

    benchmark::RunSpecifiedBenchmarks();

    CProgress progress = g_pMachine->uisession()->session().GetConsole().PowerDown();
    if (progress.hasInterface())
        progress.WaitForCompletion(60000);
    waitFor([] { return g_pMachine == nullptr; });
    machine.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
    // The global and local root references go while pSvc is still alive; it is destroyed only when
    // main returns.
    global.setQuillstone(CQuillstone());
    root = CQuillstone();
    return 0;
}
