// Filling the media manager from a global list of 10,000 media against building the same rows
// (texts, icon, tool tips) in a plain sorted QTreeWidget: what the window's rows, lookups and
// selection handling cost on top of the items themselves. Goal: within 1.5 times the plain tree.
#include <medium/QuilMediaManagerDlg.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMediaList.h>
#include <globals/QuilMedium.h>

#include "fake-api.h"
#include "quil-bench.h"

#include <rt/initterm.h>

#include <QApplication>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/** 10,000 media; 1,000 in the smoke run. */
int const kMedia = quilBenchSmoke() ? 1000 : 10000;

void makeMedia(fakeapi::Quillstone &root)
{
    for (int i = 0; i < kMedia; ++i)
    {
        const DeviceType enmKind = i % 5 == 0 ? DeviceType_DVD : i % 7 == 0 ? DeviceType_Floppy : DeviceType_HardDisk;
        const std::string strName = "medium" + std::to_string((i * 7919) % kMedia);
        char szId[40];
        std::snprintf(szId, sizeof(szId), "10000000-0000-0000-0000-%012d", i);
        fakeapi::Medium *p = root.addMedium(enmKind, std::u16string(strName.begin(), strName.end()),
                                            std::u16string(szId, szId + std::strlen(szId)));
        p->cbLogicalSize = (LONG64(i) + 1) * 1048576;
        p->cbSize = p->cbLogicalSize / 2;
    }
}

void waitForEnumerationEnd()
{
    while (QuilGlobal::instance().isMediaEnumerationStarted())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
}

void BM_FillMediaManager(benchmark::State &state)
{
    QuilMediaManagerDlg::showModeless(nullptr, false);
    waitForEnumerationEnd();
    for (auto _ : state)
    {
        /* The start of an enumeration refills every list from the global list. */
        QuilGlobal::instance().startEnumeratingMedia();
        state.PauseTiming();
        waitForEnumerationEnd();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMedia);
    QuilMediaManagerDlg::modelessInstance()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_FillMediaManager)->Unit(benchmark::kMillisecond);

/* The same rows in plain trees, one per kind, sorted by name. */
void BM_FillPlainTrees(benchmark::State &state)
{
    QTreeWidget trees[3];
    for (QTreeWidget &tree : trees)
    {
        tree.setColumnCount(3);
        tree.setSortingEnabled(true);
        tree.sortItems(0, Qt::AscendingOrder);
        tree.show();
    }
    for (auto _ : state)
    {
        /* The rebuilt list, as the manager gets it from the enumeration's start. */
        QuilGlobal::instance().startEnumeratingMedia();
        for (QTreeWidget &tree : trees)
            tree.clear();
        for (const QuilMedium &medium : QuilGlobal::instance().currentMediaList())
        {
            if (medium.isNull() || medium.isHostDrive())
                continue;
            auto *pItem = new QTreeWidgetItem(&trees[medium.type() - 1]);
            pItem->setIcon(0, medium.icon(false, false));
            pItem->setText(0, medium.name(false));
            pItem->setText(1, medium.logicalSize(false));
            pItem->setText(2, medium.size(false));
            const QString strToolTip = medium.toolTip(false, false);
            for (int i = 0; i < 3; ++i)
                pItem->setToolTip(i, strToolTip);
        }
        /* The first row selected, as the manager selects it: a sorted tree sorts its new rows
           before it hands out a row's position, so the sort counts here as it does there. */
        for (QTreeWidget &tree : trees)
            if (tree.topLevelItemCount())
                tree.setCurrentItem(tree.topLevelItem(0));
        state.PauseTiming();
        waitForEnumerationEnd();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMedia);
}
BENCHMARK(BM_FillPlainTrees)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (RTR3Init() < 0)
        return 1;
    fakeapi::TemporaryRegistry registry;
    auto *pRoot = fakeapi::make<fakeapi::Quillstone>();
    makeMedia(*pRoot);
    QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(pRoot)));
    pRoot->Release(); // the global object holds the root from here on
    QApplication app(argc, argv);
    if (!QuilGlobal::instance().isReady())
        return 1;
    waitForEnumerationEnd();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
