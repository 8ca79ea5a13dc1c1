// What the generated wrappers cost over calling the interface and converting by hand, on the
// fake API: a string getter, an array of 1,000 machines, and a failing call (which captures
// the error and looks up two interface names) against a succeeding one.
#include "fake-api.h"

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

#include <benchmark/benchmark.h>

using namespace fakeapi;

namespace {

struct Root
{
    // Declared first because members are destroyed in reverse order: root drops its reference
    // while the registry still exists.
    TemporaryRegistry registry;
    Object<Quillstone> *pRoot = make<Quillstone>();
    // The cast selects the constructor that keeps the pointer with its own reference; another
    // pointer type would go through QueryInterface.
    CQuillstone root{static_cast<IQuillstone *>(pRoot)};
    Root(size_t cMachines)
    {
        // Names repeat every ten machines: i = 12 gives "machine 2" again.
        for (size_t i = 0; i < cMachines; ++i)
            pRoot->addMachine(u"machine " + std::u16string(1, char16_t(u'0' + i % 10)));
        // Drops the creation reference; from here pRoot is borrowed and valid only while root
        // holds the object.
        pRoot->Release();
    }
};

void BM_GetNameWrapper(benchmark::State &state)
{
    Root r(1);
    CMachine machine(r.pRoot->machines[0]);
    for (auto _ : state)
        benchmark::DoNotOptimize(machine.GetName());
}
BENCHMARK(BM_GetNameWrapper);

void BM_GetNameByHand(benchmark::State &state)
{
    Root r(1);
    IMachine *pMachine = r.pRoot->machines[0];
    for (auto _ : state)
    {
        BSTR bstr = nullptr;
        pMachine->get_Name(&bstr);
        // A null BSTR becomes a null QString. SysStringLen counts UTF-16 units, so the text is not
        // cut at an embedded NUL.
        QString name = bstr ? QString(reinterpret_cast<const QChar *>(bstr), int(SysStringLen(bstr))) : QString();
        SysFreeString(bstr);
        benchmark::DoNotOptimize(name);
    }
}
BENCHMARK(BM_GetNameByHand);

void BM_GetMachinesWrapper(benchmark::State &state)
{
    Root r(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(r.root.GetMachines());
}
BENCHMARK(BM_GetMachinesWrapper);

void BM_GetMachinesByHand(benchmark::State &state)
{
    Root r(1000);
    IQuillstone *pRoot = r.pRoot;
    for (auto _ : state)
    {
        SAFEARRAY *psa = nullptr;
        pRoot->get_Machines(&psa);
        void *pvData = nullptr;
        SafeArrayAccessData(psa, &pvData);
        QVector<CMachine> machines(int(psa->rgsabound[0].cElements));
        // reset() adds a reference per wrapper, needed because destroying the array releases its
        // own.
        for (int i = 0; i < machines.size(); ++i)
            machines[i].reset(static_cast<IMachine **>(pvData)[i]);
        // Must precede the destroy, which fails on an array that is still locked.
        SafeArrayUnaccessData(psa);
        SafeArrayDestroy(psa);
        benchmark::DoNotOptimize(machines);
    }
}
BENCHMARK(BM_GetMachinesByHand);

void BM_FindMachineFound(benchmark::State &state)
{
    Root r(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(r.root.FindMachine("machine 0"));
}
BENCHMARK(BM_FindMachineFound);

void BM_FindMachineNotFound(benchmark::State &state)
{
    Root r(1);
    // The only machine is "machine 0", so every pass takes the failure path, error capture
    // included.
    for (auto _ : state)
        benchmark::DoNotOptimize(r.root.FindMachine("x"));
}
BENCHMARK(BM_FindMachineNotFound);

} // namespace

BENCHMARK_MAIN();
