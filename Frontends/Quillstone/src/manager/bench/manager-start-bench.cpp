// The manager's start through the real GUI on an X server (the program runs itself under
// xvfb-run when there is no display) against the server program in a private home: from
// making the window to its list painted (the window's first paint), with 0, 1, 10, 100, 200 and
// 1,000 registered machines, counting the calls to the server; "start_ms" is the median of the
// starts, which one start that the X server or the host holds up moves little, and
// "start_cpu_ms" the median of the GUI thread's processor time for them. The cases with
// machines give the cost per machine beyond the empty start: goal at most 1 ms for the first
// machine, and at most 0.3 ms and 8 calls a machine with many. With 1 and 10 machines, whose
// cost is a few milliseconds where the empty start alone moves by several from one case to the
// next, each start is paired with an empty one next to it (the machines taken off the server's
// list and put back, untimed, the two in turn): "per_machine_ms" is then the median of the
// pairs' differences, "empty_ms" the median of the empty starts. With more machines it is the
// difference to the empty case of the same run (run the empty case first). Busy loops beside
// the starts: QUIL_BENCH_BUSY_LOOPS. The "with_pane" figures (means) run on until the selected machine's details, built after
// that first paint, are painted too; the case with one machine shows what the selected
// machine's pane adds to any start with machines. And the first open of a machine's settings
// with 200 machines registered: from making the dialog to its pages loaded and checked, each
// open of another machine; goal at most 0.2 s.
#include "quilsvc-home.h"

#include <manager/QuilSelectorWnd.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMDesktop.h>
#include <manager/UIVMListView.h>
#include <manager/desktop/UIDetailsPagePrivate.h>
#include <settings/UISettingsSerializer.h>
#include <settings/machine/UISettingsDialogMachine.h>

#include <globals/QuilGlobal.h>
#include <globals/UIExtraDataEventHandler.h>
#include <globals/UIQuillstoneEventHandler.h>

#include <com/rpc/channel.h>
#include <rt/initterm.h>

#include "fake-api.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QElapsedTimer>
#include <QFont>
#include <QLocale>

#include <benchmark/benchmark.h>
#include <quil-bench-busy.h>
#include <quil-bench.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

std::unique_ptr<QuilSvcHome> g_pSvc;
CQuillstone g_root;
QStringList g_ids;
QStringList g_files; ///< the machines' settings files, as g_ids

/** The empty start of this run, which the cases with machines are measured against. */
double g_msEmpty = -1;
double g_msCpuEmpty = -1;
double g_cCallsEmpty = -1;

/** Registers machines until there are cMachines. */
bool registerUpTo(int cMachines)
{
    while (g_ids.size() < cMachines)
    {
        const QString strName = QString("Machine %1").arg(g_ids.size(), 4, 10, QLatin1Char('0'));
        CMachine machine = g_pSvc->registerMachine(g_root, strName, true);
        if (!g_root.succeeded())
            return false;
        g_ids << machine.GetId();
        g_files << machine.GetSettingsFilePath();
    }
    /* The registration events reach the global object before the measurement. */
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return true;
}

/**
 * Takes every machine off the server's list (fListed false) or puts them back from their files,
 * then waits until the manager's event handler has heard of each: the start measured next meets
 * no registration event. Whether all of it succeeded.
 */
bool setListed(bool fListed)
{
    int cHeard = 0;
    const QMetaObject::Connection heard =
        QObject::connect(UIQuillstoneEventHandler::instance(), &UIQuillstoneEventHandler::sigMachineRegistered,
                         [&](const QString &, bool fRegistered) { cHeard += fRegistered == fListed; });
    bool fOk = true;
    for (int i = 0; fOk && i < g_ids.size(); ++i)
    {
        if (fListed)
        {
            CMachine machine = g_root.OpenMachine(g_files.at(i));
            fOk = g_root.succeeded();
            if (fOk)
                g_root.RegisterMachine(machine);
            fOk = fOk && g_root.succeeded();
        }
        else
        {
            CMachine machine = g_root.FindMachine(g_ids.at(i));
            fOk = g_root.succeeded();
            if (fOk)
                machine.Unregister(KCleanupMode_UnregisterOnly);
            fOk = fOk && machine.succeeded();
        }
    }
    QElapsedTimer timer;
    timer.start();
    while (fOk && cHeard < g_ids.size() && timer.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
    QObject::disconnect(heard);
    return fOk && cHeard >= g_ids.size();
}

/** The calling thread's processor time, in milliseconds. */
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

/**
 * Notes when the first paint of a widget is over: the paint pass over the whole window. The
 * event it posts at the paint goes before what the pass itself set off (the selected machine's
 * pane, queued at its own paint), so that none of that is counted.
 */
class PaintSpy : public QObject
{
public:
    explicit PaintSpy(const QElapsedTimer &timer) : m_timer(timer), m_msCpuStart(threadCpuMs()) {}
    bool fPainted = false;
    double ms = 0;
    double msCpu = 0;
    uint64_t cCalls = 0;   ///< the calls to the server so far
    bool eventFilter(QObject *, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::Paint && !m_fPosted)
        {
            m_fPosted = true;
            QCoreApplication::postEvent(this, new QEvent(kPaintedEvent), Qt::HighEventPriority);
        }
        return false;
    }
    bool event(QEvent *pEvent) override
    {
        if (pEvent->type() != kPaintedEvent)
            return QObject::event(pEvent);
        ms = double(m_timer.nsecsElapsed()) / 1e6;
        msCpu = threadCpuMs() - m_msCpuStart;
        cCalls = com::rpc::outgoingCallCount();
        fPainted = true;
        return true;
    }

private:
    static constexpr QEvent::Type kPaintedEvent = QEvent::Type(QEvent::User + 1);
    const QElapsedTimer &m_timer;
    const double m_msCpuStart;
    bool m_fPosted = false;
};

/** The figures of the starts of one case. */
struct StartFigures
{
    double ms = 0, cCalls = 0;
    /** To the selected machine's pane built and painted too. */
    double msPane = 0, cCallsPane = 0;
    /** Each start's time to the list painted, and the GUI thread's processor time for it. */
    std::vector<double> aMs, aMsCpu;
};

/** The median of the starts' times: one start that the X server or the host holds up moves it little. */
double medianMs(std::vector<double> aMs)
{
    if (aMs.empty())
        return 0;
    std::sort(aMs.begin(), aMs.end());
    size_t const i = aMs.size() / 2;
    return aMs.size() % 2 ? aMs[i] : (aMs[i - 1] + aMs[i]) / 2;
}

/** One start of the manager window until its list is painted, then until the selected
    machine's details are built and painted; adds its times and calls. */
void startManager(int cMachines, StartFigures *pFigures, benchmark::State &state)
{
    const uint64_t cCallsBefore = com::rpc::outgoingCallCount();
    QElapsedTimer timer;
    timer.start();
    PaintSpy spy(timer);
    QuilSelectorWnd *pWnd = &QuilGlobal::instance().selectorWnd();
    pWnd->listView()->viewport()->installEventFilter(&spy);
    pWnd->show();
    /* The first paint of the list is that of the whole window (one pass over its widgets). */
    while (!spy.fPainted)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    pFigures->ms += spy.ms;
    pFigures->aMs.push_back(spy.ms);
    pFigures->aMsCpu.push_back(spy.msCpu);
    pFigures->cCalls += double(spy.cCalls - cCallsBefore);
    UIDetailsPagePrivate *pPage = pWnd->desktop()->detailsPage();
    while (pPage->hasPendingSections())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QApplication::processEvents();
    pFigures->msPane += double(timer.nsecsElapsed()) / 1e6;
    pFigures->cCallsPane += double(com::rpc::outgoingCallCount() - cCallsBefore);
    if (pWnd->listView()->model()->rowCount() != cMachines)
        state.SkipWithError("the list does not have every machine");
    pWnd->listView()->viewport()->removeEventFilter(&spy);
    delete pWnd;
    QApplication::processEvents();
}

/** Up to this many machines, a start is measured against an empty start next to it. */
constexpr int kcPairedMachines = 10;

/** The median of the pairs' differences a machine, b[i] - a[i] over cMachines. */
double medianDifference(const std::vector<double> &a, const std::vector<double> &b, int cMachines)
{
    std::vector<double> aDiff;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        aDiff.push_back((b[i] - a[i]) / cMachines);
    return medianMs(aDiff);
}

void BM_ManagerStart(benchmark::State &state)
{
    const int cMachines = int(state.range(0));
    if (!registerUpTo(cMachines) || g_ids.size() != cMachines)
    {
        state.SkipWithError("could not register the machines");
        return;
    }
    const bool fPaired = cMachines > 0 && cMachines <= kcPairedMachines;
    const QuilBenchBusyLoops busy;
    /* One start first, untimed: the program's own first start (fonts, icons) is not the list's. */
    StartFigures warm;
    startManager(cMachines, &warm, state);
    StartFigures all, empty;
    bool fEmptyFirst = true;
    for (auto _ : state)
    {
        const auto emptyStart = [&] {
            if (!setListed(false))
                return state.SkipWithError("could not take the machines off the list");
            startManager(0, &empty, state);
            if (!setListed(true))
                state.SkipWithError("could not put the machines back on the list");
        };
        if (fPaired && fEmptyFirst)
            emptyStart();
        startManager(cMachines, &all, state);
        if (fPaired && !fEmptyFirst)
            emptyStart();
        fEmptyFirst = !fEmptyFirst;
        state.SetIterationTime(all.aMs.back() / 1e3);
    }
    const double cIter = double(state.iterations());
    const double ms = medianMs(all.aMs), msCpu = medianMs(all.aMsCpu), cCalls = all.cCalls / cIter;
    state.counters["start_ms"] = ms;
    state.counters["start_cpu_ms"] = msCpu;
    state.counters["calls"] = cCalls;
    state.counters["busy_loops"] = double(busy.Count());
    state.counters["with_pane_ms"] = all.msPane / cIter;
    state.counters["with_pane_calls"] = all.cCallsPane / cIter;
    if (cMachines == 0)
    {
        g_msEmpty = ms;
        g_msCpuEmpty = msCpu;
        g_cCallsEmpty = cCalls;
    }
    else if (fPaired)
    {
        state.counters["empty_ms"] = medianMs(empty.aMs);
        state.counters["per_machine_ms"] = medianDifference(empty.aMs, all.aMs, cMachines);
        state.counters["per_machine_cpu_ms"] = medianDifference(empty.aMsCpu, all.aMsCpu, cMachines);
        state.counters["per_machine_calls"] = (cCalls - empty.cCalls / cIter) / cMachines;
    }
    else if (g_msEmpty >= 0)
    {
        state.counters["per_machine_ms"] = (ms - g_msEmpty) / cMachines;
        state.counters["per_machine_cpu_ms"] = (msCpu - g_msCpuEmpty) / cMachines;
        state.counters["per_machine_calls"] = (cCalls - g_cCallsEmpty) / cMachines;
    }
}

void BM_SettingsFirstOpen(benchmark::State &state)
{
    if (!registerUpTo(int(state.range(0))))
    {
        state.SkipWithError("could not register the machines");
        return;
    }
    int iMachine = 0;
    double msAll = 0, cCallsAll = 0;
    for (auto _ : state)
    {
        const QString strId = g_ids.at(iMachine++ % g_ids.size());
        const uint64_t cCallsBefore = com::rpc::outgoingCallCount();
        QElapsedTimer timer;
        timer.start();
        {
            UISettingsDialogMachine dialog(nullptr, strId, QString(), QString());
            /* Once the dialog shows with its pages loaded (and checked), Cancel closes it. */
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (!dialog.isVisible() || UISettingsSerializer::activeInstance())
                    return;
                poll.stop();
                QApplication::processEvents();
                msAll += double(timer.nsecsElapsed()) / 1e6;
                cCallsAll += double(com::rpc::outgoingCallCount() - cCallsBefore);
                if (auto *pButtons = dialog.findChild<QDialogButtonBox *>("m_pButtonBox"))
                    pButtons->button(QDialogButtonBox::Cancel)->click();
            });
            poll.start(1);
            dialog.execute();
        }
        QApplication::processEvents();
    }
    state.counters["open_ms"] = msAll / double(state.iterations());
    state.counters["calls"] = cCallsAll / double(state.iterations());
}

// The smoke run starts once with each number of machines, 20 in place of 200 and of 1,000. The
// empty start and those with a few machines, whose differences are a few milliseconds, start 21
// times.
int const kcManyMachines = quilBenchSmoke() ? 20 : 200;
BENCHMARK(BM_ManagerStart)
    ->Apply([](benchmark::internal::Benchmark *pBench) {
        // The machines only grow: the smoke run's next case has 20.
        pBench->Arg(0)->Arg(1)->Arg(10);
        if (!quilBenchSmoke())
            pBench->Arg(100);
    })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quilBenchIterations(21))
    ->UseManualTime();
BENCHMARK(BM_ManagerStart)->Arg(kcManyMachines)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(5))->UseManualTime();
BENCHMARK(BM_SettingsFirstOpen)->Arg(kcManyMachines)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(5));
BENCHMARK(BM_ManagerStart)->Arg(quilBenchSmoke() ? kcManyMachines : 1000)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(5))->UseManualTime();

/** Runs the program again under xvfb-run when there is no display; returns only without one. */
void runUnderVirtualDisplay(int argc, char **argv)
{
    if (std::getenv("DISPLAY") || std::getenv("QUIL_BENCH_XVFB"))
        return;
    setenv("QUIL_BENCH_XVFB", "1", 1);
    std::vector<char *> args = {const_cast<char *>("xvfb-run"), const_cast<char *>("-a"), const_cast<char *>("-s"),
                                const_cast<char *>("-screen 0 1280x1024x24")};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "xvfb-run could not be started: the manager runs offscreen\n");
}

} // namespace

int main(int argc, char **argv)
{
    runUnderVirtualDisplay(argc, argv);
    setenv("QT_QPA_PLATFORM", std::getenv("DISPLAY") ? "xcb" : "offscreen", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    setenv("LC_ALL", "C", 1);
    QLocale::setDefault(QLocale::c());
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
    QApplication::setFont(QFont("DejaVu Sans", 9));
    QuilGlobal &global = QuilGlobal::instance();
    if (!registry.ok() || !global.isReady())
        return 1;
    UIExtraDataEventHandler::destroy();
    while (global.isMediaEnumerationStarted())
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    g_pSvc = std::make_unique<QuilSvcHome>(QUIL_PROGRAMS_DIR "/QuilSVC");
    /* The settings dialog's sessions come from the console library, registered in the private registry. */
    if (!g_pSvc->ok() || QProcess::execute(QUIL_REGSVR, {QUIL_CONSOLE_MODULE}) != 0)
        return 1;
    g_root = g_pSvc->activate();
    if (!g_root.succeeded())
        return 1;
    global.setQuillstone(g_pSvc->activate());
    global.loadGuestOSTypes();
    UISelectorShortcuts::reload();

    benchmark::RunSpecifiedBenchmarks();

    global.setQuillstone(CQuillstone());
    g_root = CQuillstone();
    g_pSvc.reset();
    return 0;
}
