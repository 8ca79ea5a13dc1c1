// Building the media list for 10,000 media against reading the same attributes into a plain
// vector: what the descriptors, their texts and the sorted groups cost on top of the API
// calls themselves. Goal: within 1.5 times the plain reading.
#include <globals/QuilGlobal.h>
#include <globals/QuilMediaList.h>

#include "fake-api.h"

#include <rt/initterm.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int kMedia = 10000;

fakeapi::Object<fakeapi::Quillstone> *g_pRoot = nullptr;

/** kMedia hard disks, CD/DVD and floppy images in a shuffled name order. */
void makeMedia()
{
    std::vector<int> order(kMedia);
    for (int i = 0; i < kMedia; ++i)
        order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
    for (int i : order)
    {
        const DeviceType enmKind = i % 5 == 0 ? DeviceType_DVD : i % 7 == 0 ? DeviceType_Floppy : DeviceType_HardDisk;
        const std::string strName = "medium" + std::to_string(i);
        char szId[40];
        std::snprintf(szId, sizeof(szId), "10000000-0000-0000-0000-%012d", i);
        g_pRoot->addMedium(enmKind, std::u16string(strName.begin(), strName.end()),
                           std::u16string(szId, szId + std::strlen(szId)));
    }
}

void waitForEnumerationEnd()
{
    while (QuilGlobal::instance().isMediaEnumerationStarted())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void BM_BuildMediaList(benchmark::State &state)
{
    QuilGlobal &global = QuilGlobal::instance();
    for (auto _ : state)
    {
        global.startEnumeratingMedia();
        state.PauseTiming();
        waitForEnumerationEnd();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMedia);
}
BENCHMARK(BM_BuildMediaList)->Unit(benchmark::kMillisecond);

/* The parts of the build: the descriptors of the hard disks alone (their texts), and what the
   enumeration's thread gets of the list (each medium's API object and kind). */
void BM_DescriptorsOnly(benchmark::State &state)
{
    const QVector<CMedium> media = QuilGlobal::instance().quillstone().GetHardDisks();
    for (auto _ : state)
    {
        std::vector<QuilMedium> v;
        v.reserve(size_t(media.size()));
        for (const CMedium &m : media)
            v.emplace_back(m, QuilDefs::MediumType_HardDisk, nullptr);
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_DescriptorsOnly)->Unit(benchmark::kMillisecond);

void BM_ThreadEntriesOnly(benchmark::State &state)
{
    const QuilMediaList &list = QuilGlobal::instance().currentMediaList();
    for (auto _ : state)
    {
        std::vector<std::pair<CMedium, QuilDefs::MediumType>> v;
        v.reserve(list.size());
        for (const QuilMedium &item : list)
            v.emplace_back(item.medium(), item.type());
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_ThreadEntriesOnly)->Unit(benchmark::kMillisecond);

/** The same API calls per medium as a descriptor's refresh, into plain records. */
struct PlainMedium
{
    QString strId, strName, strLocation, strFormat;
    BOOL fHostDrive, fReadOnly;
    KMediumType enmType;
    ULONG ulVariant;
    bool fHasParent;
    QVector<QString> machineIds;
};

void readPlain(std::vector<PlainMedium> &out, const QVector<CMedium> &media, bool fHardDisks)
{
    for (const CMedium &medium : media)
    {
        PlainMedium plain{medium.GetId(), medium.GetName(), medium.GetLocation(), QString(), medium.GetHostDrive(),
                          FALSE, KMediumType_Normal, 0, false, medium.GetMachineIds()};
        if (fHardDisks)
        {
            plain.strFormat = medium.GetFormat();
            plain.fHasParent = medium.GetParent().hasInterface();
            plain.enmType = medium.GetType();
            plain.ulVariant = medium.GetVariant();
            plain.fReadOnly = medium.GetReadOnly();
            medium.GetChildren();
        }
        out.push_back(std::move(plain));
    }
}

void BM_ReadPlainVector(benchmark::State &state)
{
    const CQuillstone root = QuilGlobal::instance().quillstone();
    for (auto _ : state)
    {
        std::vector<PlainMedium> plain;
        readPlain(plain, root.GetHardDisks(), true);
        readPlain(plain, root.GetHost().GetDVDDrives(), false);
        readPlain(plain, root.GetDVDImages(), false);
        readPlain(plain, root.GetHost().GetFloppyDrives(), false);
        readPlain(plain, root.GetFloppyImages(), false);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetItemsProcessed(state.iterations() * kMedia);
}
BENCHMARK(BM_ReadPlainVector)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (RTR3Init() < 0)
        return 1;
    fakeapi::TemporaryRegistry registry;
    g_pRoot = fakeapi::make<fakeapi::Quillstone>();
    makeMedia();
    QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(g_pRoot)));
    g_pRoot->Release(); // the global object holds the root from here on
    QApplication app(argc, argv);
    if (!QuilGlobal::instance().isReady())
        return 1;
    waitForEnumerationEnd();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
