// The console's way from PowerUp to Running and from PowerDown to PoweredOff, on the server
// doubles, against the least the monitor must do for the same: VMR3Create with a constructor
// replaying the builder's inserts, VMR3PowerOn, VMR3PowerOff and VMR3Destroy, each awaiting
// its state callback. A third case opens the release log alone, for its share of the first.
#include "server-doubles.h"

#include <client/console.h>
#include <client/driver-registration.h>

#include <glue/auto-lock.h>

#include <vmm/cfgm.h>
#include <vmm/vm.h>
#include <vmm/vmm-testhooks.h>

#include <rt/err.h>
#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

/** The benchmark's view of the console's release log. */
class ConsoleTestAccess
{
public:
    static HRESULT openReleaseLog(Console *pConsole)
    {
        util::AutoWriteLock alock(pConsole);
        return pConsole->openReleaseLog(pConsole->mSessionMachine);
    }
};

namespace {

namespace fs = std::filesystem;

/** A console on the doubles, with a log folder of its own. */
struct BenchConsole
{
    ServerRecord record;
    ComPtr<FakeRoot> pRoot;
    ComPtr<FakeMachine> pMachine;
    ComObjPtr<Console> pConsole;
    fs::path dir;

    BenchConsole()
    {
        RTR3Init();
        VMMTestRegisterModule("QuilC", QuilDriversRegister);
        char szTemplate[] = "/tmp/quilc-bench-XXXXXX";
        dir = ::mkdtemp(szTemplate);
        record.settings.strLogFolder = (dir / "Logs").string();
        record.settings.cLogHistory = 0;
        pRoot = ComPtr<FakeRoot>(new FakeRoot(record));
        pMachine = ComPtr<FakeMachine>(new FakeMachine(record, pRoot));
        pConsole.createObject();
        pConsole->init(pMachine, pMachine);
    }
    ~BenchConsole()
    {
        pConsole->uninit();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

HRESULT benchWait(IProgress *pProgress)
{
    pProgress->WaitForCompletion(-1);
    LONG lResult = E_FAIL;
    pProgress->get_ResultCode(&lResult);
    return lResult;
}

void BM_ConsolePowerUpDown(benchmark::State &state)
{
    BenchConsole bench;
    IConsole *pConsole = bench.pConsole;
    for (auto _ : state)
    {
        int const cEnds = bench.record.count("EndPowerUp");
        ComPtr<IProgress> pProgress;
        if (FAILED(pConsole->PowerUp(pProgress.asOutParam())) || FAILED(benchWait(pProgress))
            || !bench.record.waitCount("EndPowerUp", cEnds + 1))
        {
            state.SkipWithError("PowerUp failed");
            return;
        }
        // The power-down's progress completes with EndPoweringDown, after PoweredOff.
        if (FAILED(pConsole->PowerDown(pProgress.asOutParam())) || FAILED(benchWait(pProgress)))
        {
            state.SkipWithError("PowerDown failed");
            return;
        }
    }
}
BENCHMARK(BM_ConsolePowerUpDown)->UseRealTime()->Unit(benchmark::kMicrosecond);

/** The builder's tree of the doubles' machine as a list of inserts, from its dump. */
struct BenchInsert
{
    std::string strNode; ///< path below the root, empty for the root itself
    std::string strName; ///< empty: the node itself
    char chType = 0;     ///< 'i', 's', 'b'
    uint64_t u64 = 0;
    std::string strData;
};

std::vector<BenchInsert> benchBuilderInserts()
{
    BenchConsole bench;
    fs::path const dump = bench.dir / "tree.txt";
    ::setenv("QUIL_VMM_CFGM_DUMP", dump.c_str(), 1);
    PVM pVM = nullptr;
    VMR3Create(1, nullptr, nullptr, nullptr, Console::configConstructor, static_cast<Console *>(bench.pConsole), &pVM);
    ::unsetenv("QUIL_VMM_CFGM_DUMP");
    if (pVM)
    {
        UVM *pUVM = VMR3GetUVM(pVM);
        bench.pConsole->setUserVM(nullptr);
        VMR3ReleaseUVM(pUVM);
        VMR3Destroy(pVM);
    }
    std::vector<BenchInsert> inserts;
    std::ifstream file(dump);
    std::string strNode;
    for (std::string strLine; std::getline(file, strLine);)
    {
        if (strLine.starts_with("["))
        {
            strNode = strLine.substr(2, strLine.size() - 3); // "[/a/b]" -> "a/b"
            if (!strNode.empty())
                inserts.push_back({strNode, "", 0, 0, ""});
            continue;
        }
        BenchInsert insert{strNode, "", 0, 0, ""};
        std::istringstream words(strLine);
        std::string strType, strEquals;
        words >> insert.strName >> strType >> strEquals;
        insert.chType = strType[1];
        std::string const strValue = strLine.substr(strLine.find(" = ") + 3);
        if (insert.chType == 'i')
            insert.u64 = std::stoull(strValue.substr(strValue.find('(') + 1));
        else if (insert.chType == 's')
            insert.strData = strValue.substr(1, strValue.size() - 2);
        else
        {
            std::istringstream bytes(strValue);
            for (std::string strByte; bytes >> strByte && !strByte.starts_with("(");)
                insert.strData.push_back(static_cast<char>(std::stoul(strByte, nullptr, 16)));
        }
        inserts.push_back(insert);
    }
    return inserts;
}

std::vector<BenchInsert> const &benchInserts()
{
    static std::vector<BenchInsert> const s_inserts = benchBuilderInserts();
    return s_inserts;
}

int benchReplay(PUVM, PVM pVM, void *)
{
    PCFGMNODE pRoot = CFGMR3GetRoot(pVM);
    for (BenchInsert const &rInsert : benchInserts())
    {
        PCFGMNODE pNode = rInsert.strNode.empty() ? pRoot : CFGMR3GetChild(pRoot, rInsert.strNode.c_str());
        int rc = VINF_SUCCESS;
        if (rInsert.strName.empty())
            rc = CFGMR3InsertNode(pRoot, rInsert.strNode.c_str(), nullptr);
        else if (rInsert.chType == 'i')
            rc = CFGMR3InsertInteger(pNode, rInsert.strName.c_str(), rInsert.u64);
        else if (rInsert.chType == 's')
            rc = CFGMR3InsertString(pNode, rInsert.strName.c_str(), rInsert.strData.c_str());
        else
            rc = CFGMR3InsertBytes(pNode, rInsert.strName.c_str(), rInsert.strData.data(), rInsert.strData.size());
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}

std::atomic<VMSTATE> g_enmBenchState{VMSTATE_CREATING};

void benchAtState(PVM, VMSTATE enmState, VMSTATE, void *)
{
    g_enmBenchState = enmState;
}

int benchReplayAndWatch(PUVM pUVM, PVM pVM, void *pvUser)
{
    VMR3AtStateRegister(pVM, benchAtState, nullptr);
    return benchReplay(pUVM, pVM, pvUser);
}

void BM_MonitorCreateRunDestroy(benchmark::State &state)
{
    BenchConsole bench; // the same runtime and module registration
    if (benchInserts().empty())
    {
        state.SkipWithError("no tree to replay");
        return;
    }
    for (auto _ : state)
    {
        PVM pVM = nullptr;
        if (VMR3Create(1, nullptr, nullptr, nullptr, benchReplayAndWatch, nullptr, &pVM) != VINF_SUCCESS
            || VMR3PowerOn(pVM) != VINF_SUCCESS || g_enmBenchState != VMSTATE_RUNNING
            || VMR3PowerOff(pVM) != VINF_SUCCESS || g_enmBenchState != VMSTATE_OFF
            || VMR3Destroy(pVM) != VINF_SUCCESS || g_enmBenchState != VMSTATE_TERMINATED)
        {
            state.SkipWithError("the monitor's cycle failed");
            return;
        }
    }
}
BENCHMARK(BM_MonitorCreateRunDestroy)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ConsoleReleaseLogOpen(benchmark::State &state)
{
    BenchConsole bench;
    for (auto _ : state)
        if (FAILED(ConsoleTestAccess::openReleaseLog(bench.pConsole)))
        {
            state.SkipWithError("openReleaseLog failed");
            return;
        }
}
BENCHMARK(BM_ConsoleReleaseLogOpen)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
