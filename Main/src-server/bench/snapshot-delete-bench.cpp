// Deleting the only snapshot of a machine by a client playing the console of its session, the
// 512 MiB written on top of the snapshot merging backward into the empty 2 GiB base image
// (request, planning, task thread, tree, attachments and settings), against MergeTo of the same
// chain by a client: at most 1.1 times as long (scripts/bench).
#include "../test/fake-session.h"
#include "../test/server-process.h"

#include <main/progress.h>

#include <com/activation.h>
#include <ddu/vd.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <QuilAPI.h>

#include <rt/err.h>

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/** A 2 GiB disk with 512 MiB written; an eighth of both in the smoke run. */
uint64_t const g_cbDisk = uint64_t(quilBenchSmoke() ? 256 : 2048) << 20, g_cbBlock = 1 << 20,
               g_cbWritten = uint64_t(quilBenchSmoke() ? 64 : 512) << 20;

// Flushes through a descriptor of its own: fsync works on the file, so data written earlier
// through other descriptors reaches the disk too. Without this, writeback of the prepared images
// could fall into the timed part of a round.
void syncBenchFile(const fs::path &path)
{
    int const fd = open(path.c_str(), O_RDONLY);
    // There is no result to hand back, so a file that cannot be opened or synced ends the whole
    // benchmark process.
    if (fd < 0 || fsync(fd) != 0)
        std::abort();
    close(fd);
}

// Gives an empty string for a null medium or a failed getter.
std::string benchLocationOf(IMedium *pMedium)
{
    com::Bstr bstr;
    if (!pMedium || FAILED(pMedium->get_Location(bstr.asOutParam())))
        return std::string();
    // The returned string copies the characters before the temporary Utf8Str is destroyed.
    return com::Utf8Str(bstr).c_str();
}

/** Writes 512 MiB, every fourth MiB, into the image on top of the base and syncs both. */
bool writeOnTopOfBase(const fs::path &base, const fs::path &top)
{
    PVDISK pDisk = nullptr;
    // The order of opening builds the chain: the base first and read-only, then the image on top,
    // which takes the writes. The base therefore stays empty until the timed merge.
    bool fOk = RT_SUCCESS(VDCreate(nullptr, VDTYPE_HDD, &pDisk))
            && RT_SUCCESS(VDOpen(pDisk, "QDI", base.c_str(), VD_OPEN_FLAGS_READONLY, nullptr))
            && RT_SUCCESS(VDOpen(pDisk, "QDI", top.c_str(), VD_OPEN_FLAGS_NORMAL, nullptr));
    std::vector<char> ab(g_cbBlock, 'w');
    // 512 MiB in blocks of 1 MiB are 512 blocks, and 2048 MiB / 512 gives a stride of 4 MiB:
    // writes start at 0, 4, 8 ... 2044 MiB, the last ending at 2045. The smoke run has 64 blocks
    // over 256 MiB, so the stride is again 4 MiB.
    uint64_t const cBlocks = g_cbWritten / g_cbBlock, cbStride = g_cbDisk / cBlocks;
    for (uint64_t i = 0; fOk && i < cBlocks; i++)
        fOk = RT_SUCCESS(VDWrite(pDisk, i * cbStride, ab.data(), ab.size()));
    // Runs after a failed open or write as well. It comes before the syncing, so that whatever
    // closing the images writes is synced too.
    if (pDisk)
        VDDestroy(pDisk);
    if (fOk)
    {
        syncBenchFile(base);
        syncBenchFile(top);
    }
    return fOk;
}

// Waits without a time limit. A completed wait is not yet a success, so the operation's own result
// code has to be S_OK as well; a null progress counts as failure.
bool progressSucceeded(IProgress *pProgress)
{
    LONG lResult = -1;
    return pProgress && SUCCEEDED(pProgress->WaitForCompletion(-1)) && SUCCEEDED(pProgress->get_ResultCode(&lResult))
        && lResult == S_OK;
}

/** A server of a folder of its own with an empty 2 GiB base image "Alpha.qdi", whose copy each round starts from. */
class SnapshotDeleteBenchFixture
{
public:
    // Each early return leaves m_fOk false, which is how the benchmarks learn of a failed setup.
    // The two environment variables must be set before the server is registered and activated.
    SnapshotDeleteBenchFixture()
    {
        m_home = m_folder.path() / "home";
        setenv("QUIL_USER_HOME", m_home.c_str(), 1);
        setenv("QUIL_COM_REGISTRY", (m_folder.path() / "registry").c_str(), 1);
        m_alpha = m_folder.path() / "vms/Alpha/Alpha.qdi";
        if (runServer({"--regserver"}, {}).rcExit != 0
            || FAILED(CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                       reinterpret_cast<void **>(m_pRoot.asOutParam())))
            || FAILED(m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(m_alpha.c_str()).raw(),
                                              m_pAlpha.asOutParam())))
            return;
        ComPtr<IProgress> pProgress;
        if (FAILED(m_pAlpha->CreateBaseStorage(g_cbDisk, MediumVariant_Standard, pProgress.asOutParam()))
            || !progressSucceeded(pProgress))
            return;
        m_master = m_folder.path() / "Alpha-empty.qdi";
        // Copied while the image is still empty; emptyBase() restores every round from this file.
        fs::copy_file(m_alpha, m_master);
        m_fOk = true;
    }
    ~SnapshotDeleteBenchFixture()
    {
        // The references to the server's objects go first, since the wait that follows is for the
        // server to end, and a client still holding objects would keep it in use.
        m_pAlpha.setNull();
        m_pRoot.setNull();
        waitForServerEnd(m_home);
        unsetenv("QUIL_USER_HOME");
        unsetenv("QUIL_COM_REGISTRY");
    }
    /** The base image empty again, on disk before the clock runs. */
    void emptyBase()
    {
        // Overwrites at the same path, so m_pAlpha still refers to the right file.
        fs::copy_file(m_master, m_alpha, fs::copy_options::overwrite_existing);
        syncBenchFile(m_alpha);
    }

    // Declared first and so destroyed last, after the members that use paths inside it.
    TestFolder m_folder;
    fs::path m_home, m_alpha, m_master;
    ComPtr<IQuillstone> m_pRoot;
    ComPtr<IMedium> m_pAlpha;
    bool m_fOk = false;
};

void BM_DeleteSnapshotThroughAClient(benchmark::State &state)
{
    // Declared before the interface pointers, so that they are released before its destructor
    // waits for the server.
    SnapshotDeleteBenchFixture fx;
    ComPtr<IMachine> pMachine, pSM;
    ComPtr<FakeSession> pSession = FakeSession::create();
    ComPtr<IInternalMachineControl> pControl;
    ComPtr<IConsole> pConsole;
    fs::path const file = fx.m_folder.path() / "vms/Alpha/Alpha.quil";
    if (!fx.m_fOk
        || FAILED(fx.m_pRoot->CreateMachine(com::Bstr(file.c_str()).raw(), com::Bstr("Alpha").raw(), nullptr, nullptr,
                                            FALSE, pMachine.asOutParam()))
        || FAILED(fx.m_pRoot->RegisterMachine(pMachine))
        || FAILED(pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write))
        || FAILED(pSession->get_Machine(pSM.asOutParam()))
        || FAILED(pSM->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, nullptr))
        || FAILED(pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, fx.m_pAlpha))
        || FAILED(pSM->SaveSettings())
        || FAILED(pSM->QueryInterface(IID_IInternalMachineControl, reinterpret_cast<void **>(pControl.asOutParam())))
        || FAILED(pSession->get_Console(pConsole.asOutParam())))
    {
        state.SkipWithError("the machine could not be set up");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        // The previous round merged its 512 MiB into the base, so it must be emptied before the
        // next snapshot puts a new image on top.
        fx.emptyBase();
        ComObjPtr<Progress> pTaking;
        pTaking.createObject();
        pTaking->init(FALSE, 2, com::Bstr("Taking a snapshot").raw());
        com::Bstr bstrPath;
        ComPtr<ISnapshot> pSnapshot;
        ComPtr<IMedium> pTop;
        com::Bstr bstrId;
        // The medium at SATA port 0, device 0 is asked for only after EndTakingSnapshot, when the
        // attachment is the new image on top of the base. That image gets the data.
        if (FAILED(pControl->BeginTakingSnapshot(pConsole, com::Bstr("S").raw(), nullptr, pTaking, FALSE,
                                                 bstrPath.asOutParam()))
            || FAILED(pControl->EndTakingSnapshot(TRUE))
            || FAILED(pSM->FindSnapshot(com::Bstr("S").raw(), pSnapshot.asOutParam()))
            || FAILED(pSnapshot->get_Id(bstrId.asOutParam()))
            || FAILED(pSM->GetMedium(com::Bstr("SATA").raw(), 0, 0, pTop.asOutParam()))
            || !writeOnTopOfBase(fx.m_alpha, benchLocationOf(pTop)))
        {
            state.SkipWithError("the snapshot could not be taken");
            break;
        }
        state.ResumeTiming();
        MachineState enmState = MachineState_Null;
        ComPtr<IProgress> pProgress;
        // The call only starts the deletion; waiting for its progress keeps the server's work on
        // the clock.
        if (FAILED(pControl->DeleteSnapshot(pConsole, bstrId.raw(), bstrId.raw(), FALSE, &enmState,
                                            pProgress.asOutParam()))
            || !progressSucceeded(pProgress))
        {
            state.SkipWithError("the deletion failed");
            break;
        }
    }
    // A failed round leaves the loop with break, not return, so that it still reaches these
    // releases and the unlocking.
    pControl.setNull();
    pSM.setNull();
    pSession->UnlockMachine();
}
// The work happens in the server process, so wall time is measured; this process's CPU time would
// miss it.
BENCHMARK(BM_DeleteSnapshotThroughAClient)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(4))->UseRealTime();

// The yardstick for the deletion: the same base, the same written blocks and the same kind of
// merge, but with no machine, session or snapshot.
void BM_MergeToThroughAClient(benchmark::State &state)
{
    SnapshotDeleteBenchFixture fx;
    if (!fx.m_fOk)
    {
        state.SkipWithError("the server did not start");
        return;
    }
    fs::path const top = fx.m_folder.path() / "top.qdi";
    for (auto _ : state)
    {
        state.PauseTiming();
        fx.emptyBase();
        ComPtr<IMedium> pTop;
        ComPtr<IProgress> pCreating;
        // The read lock on the base spans the asynchronous creation, and is dropped only once that
        // has completed, before the merge has to write into the base.
        if (FAILED(fx.m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(top.c_str()).raw(),
                                              pTop.asOutParam()))
            || FAILED(fx.m_pAlpha->LockRead(nullptr))
            || FAILED(fx.m_pAlpha->CreateDiffStorage(pTop, MediumVariant_Standard, pCreating.asOutParam()))
            || !progressSucceeded(pCreating) || FAILED(fx.m_pAlpha->UnlockRead(nullptr)) || !writeOnTopOfBase(fx.m_alpha, top))
        {
            state.SkipWithError("the chain could not be made");
            break;
        }
        state.ResumeTiming();
        ComPtr<IProgress> pProgress;
        if (FAILED(pTop->MergeTo(fx.m_pAlpha, pProgress.asOutParam())) || !progressSucceeded(pProgress))
        {
            state.SkipWithError("merging failed");
            break;
        }
    }
}
BENCHMARK(BM_MergeToThroughAClient)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(4))->UseRealTime();

} // namespace
