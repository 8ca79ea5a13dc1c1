// What the VM window's actions cost every other event of the program: each action watches the
// application for language changes, so every event passes through one filter per action.
// Event dispatch to a plain object and to a widget with no pool, with the pool's 33 actions
// alive, and with the pool and its menus in a menu bar. Goal: within 1.2 times the dispatch
// without actions.
#include <runtime/UIActionsPool.h>
#include <runtime/UIMachineMenuBar.h>
#include <runtime/UIMenuBar.h>

#include <globals/QuilGlobal.h>

#include "fake-api.h"

#include <rt/initterm.h>

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

/** The pool's state for one run: 0 none, 1 the pool, 2 the pool and a menu bar with its menus. */
struct Actions
{
    explicit Actions(int64_t iState)
    {
        if (iState >= 1)
            pPool = new UIActionsPool(&parent);
        if (iState >= 2)
            pBar.reset(UIMachineMenuBar().createMenuBar(pPool, UIMainMenuType_All));
    }
    QObject parent;
    UIActionsPool *pPool = nullptr;
    std::unique_ptr<UIMenuBar> pBar;
};

template <class Receiver>
void BM_Dispatch(benchmark::State &state)
{
    Actions actions(state.range(0));
    Receiver receiver;
    QEvent event(QEvent::User);
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoreApplication::sendEvent(&receiver, &event));
}
BENCHMARK_TEMPLATE(BM_Dispatch, QObject)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_TEMPLATE(BM_Dispatch, QWidget)->Arg(0)->Arg(1)->Arg(2);

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (RTR3Init() < 0)
        return 1;
    fakeapi::TemporaryRegistry registry;
    /* The global object keeps a root handed over before it starts, as in the GUI tests. */
    fakeapi::Object<fakeapi::Quillstone> *pRoot = fakeapi::make<fakeapi::Quillstone>();
    QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(pRoot)));
    pRoot->Release();
    QApplication app(argc, argv);
    if (!QuilGlobal::instance().isReady())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
