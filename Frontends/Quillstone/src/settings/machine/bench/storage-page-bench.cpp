// Loading the Storage page (the API read into the cache on this thread, then the tree built)
// for a machine with 30 SATA controllers of 30 disks each over 10,000 registered media,
// against filling the same tree from a plain vector of records. Goal: within 1.5 times.
#include "quil-bench.h"
#include "storage-fakes.h"

#include <settings/machine/StorageModel.h>
#include <settings/machine/UIMachineSettingsStorage.h>

#include <settings/UISettingsData.h>

#include <globals/QuilGlobal.h>

#include <rt/initterm.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/** 10,000 media; 1,000 in the smoke run. */
int const kMedia = quilBenchSmoke() ? 1000 : 10000;
/** 30 controllers of 30 disks each; 10 of 10 in the smoke run. */
int const kControllers = quilBenchSmoke() ? 10 : 30;
int const kDisks = quilBenchSmoke() ? 10 : 30;

fakeapi::Object<fakeapi::Quillstone> *g_pRoot = nullptr;
StorageSettingsMachine *g_pMachine = nullptr;

// The index is zero-padded to twelve digits, so each one gives a well-formed id: 7 becomes
// {10000000-0000-4000-8000-000000000007}. Registration and attachment both build their ids here,
// which is what makes them match. The 38 characters and the terminator fit the buffer.
QString benchMediumId(int i)
{
    char szId[48];
    std::snprintf(szId, sizeof(szId), "{10000000-0000-4000-8000-%012d}", i);
    return QString::fromLatin1(szId);
}

// Registers the media first, then attaches disk d of controller c to medium c * kDisks + d: in the
// full run, disk 5 of controller 2 gets medium 65. No medium is attached twice, and kControllers *
// kDisks must not exceed kMedia, or attachments would name unregistered ids.
void makeWorld()
{
    for (int i = 0; i < kMedia; ++i)
    {
        const std::string strName = "medium" + std::to_string(i);
        g_pRoot->addMedium(DeviceType_HardDisk, std::u16string(strName.begin(), strName.end()),
                           benchMediumId(i).toStdU16String());
    }
    g_pMachine = addStorageMachine(*g_pRoot, u"Bench", u"{0a1b2c3d-0000-4000-8000-00000000be9c}");
    for (int c = 0; c < kControllers; ++c)
    {
        const QString strName = QString("SATA %1").arg(c);
        g_pMachine->addController(strName, StorageBus_SATA, StorageControllerType_IntelAhci, kDisks);
        for (int d = 0; d < kDisks; ++d)
            g_pMachine->addAttachment(strName, d, 0, DeviceType_HardDisk, benchMediumId(c * kDisks + d));
    }
}

// Keeps this thread's event loop turning while it waits, so queued results can be delivered; there
// is no time limit.
void waitForEnumerationEnd()
{
    while (QuilGlobal::instance().isMediaEnumerationStarted())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void BM_LoadStoragePage(benchmark::State &state)
{
    UIMachineSettingsStorage page;
    page.setDialogType(SettingsDialogType_Offline);
    // An enumeration still running would add its events and load to the measured time.
    waitForEnumerationEnd();
    for (auto _ : state)
    {
        // A fresh carrier per pass, built inside the timed loop; the QVariant holds its own copy
        // of the record.
        UISettingsDataMachine data(CMachine(static_cast<IMachine *>(g_pMachine)), CConsole());
        QVariant carrier(UISettingsDataMachine::metaTypeId(), &data);
        page.loadToCache(carrier);
        page.fetchData();
    }
    // Counts attachments, 900 per pass in the full run, in both benchmarks, so their item rates
    // compare directly.
    state.SetItemsProcessed(state.iterations() * kControllers * kDisks);
}
BENCHMARK(BM_LoadStoragePage)->Unit(benchmark::kMillisecond);

struct PlainAttachment
{
    int port;
    QString mediumId;
};
struct PlainController
{
    QString name;
    std::vector<PlainAttachment> attachments;
};

/** The same tree, model calls and all, from records already in memory. */
void BM_FillFromPlainVector(benchmark::State &state)
{
    // Built before the timed loop, so only the model calls are measured.
    std::vector<PlainController> plain;
    for (int c = 0; c < kControllers; ++c)
    {
        PlainController controller{QString("SATA %1").arg(c), {}};
        for (int d = 0; d < kDisks; ++d)
            controller.attachments.push_back({d, benchMediumId(c * kDisks + d)});
        plain.push_back(controller);
    }
    StorageModel model;
    model.setDialogType(SettingsDialogType_Offline);
    for (auto _ : state)
    {
        // Removing the previous pass's tree is part of the measured time.
        model.clearControllers();
        for (const PlainController &controller : plain)
        {
            const QModelIndex index = model.insertController(controller.name, KStorageBus_SATA,
                                                             KStorageControllerType_IntelAhci);
            // insertAttachment() finds its controller by id, not by index, so the new id is read
            // back from the model.
            const QUuid id(index.data(StorageModel::ItemIdRole).toString());
            // Must precede the attachments: insertAttachment() adds nothing once the controller
            // has no free slot.
            model.setData(index, uint(kDisks), StorageModel::ControllerPortCountRole);
            for (const PlainAttachment &attachment : controller.attachments)
            {
                const QModelIndex att = model.insertAttachment(id, KDeviceType_HardDisk, attachment.mediumId);
                // The new item has already picked the first free slot; this sets the recorded port
                // over it.
                model.setData(att, QVariant::fromValue(StorageSlot(KStorageBus_SATA, attachment.port, 0)),
                              StorageModel::AttachmentSlotRole);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kControllers * kDisks);
}
BENCHMARK(BM_FillFromPlainVector)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the QApplication is constructed, which picks its platform plugin then.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (RTR3Init() < 0)
        return 1;
    // Declared before the application object, so it is destroyed after it.
    fakeapi::TemporaryRegistry registry;
    g_pRoot = fakeapi::make<fakeapi::Quillstone>();
    makeWorld();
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
