// A storage controller's PortCount read and written through a write-locked session of a client
// process, against a null call of the transport to the same server (the root's Revision, a
// constant). Goals: the read within 1.2 times the null call, the write within 1.5 times. A write
// that changes the value also calls the session's change hook, a call back into the client.
#include "server-process.h"
#include "fake-session.h"

#include <QuilAPI.h>
#include <QuilAPIProxies.h>
#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

/** A server with one registered machine holding a SATA controller, write-locked by this process. */
class Fixture
{
public:
    Fixture()
    {
        registerQuilAPIProxies();
        fs::path const home = m_folder.path() / "home";
        setenv("QUIL_USER_HOME", home.c_str(), 1);
        setenv("QUIL_COM_REGISTRY", (m_folder.path() / "registry").c_str(), 1);
        if (runServer({"--regserver"}, {}).rcExit != 0)
            return;
        fs::path const file = m_folder.path() / "vms/Bench/Bench.quil";
        {
            ComPtr<IQuillstone> pRoot = connect();
            ComPtr<IMachine> pMachine;
            if (!pRoot
                || FAILED(pRoot->CreateMachine(com::Bstr(file.c_str()).raw(), com::Bstr("Bench").raw(), nullptr,
                                               nullptr, FALSE, pMachine.asOutParam()))
                || FAILED(pRoot->RegisterMachine(pMachine)))
                return;
        }
        if (!waitForServerEnd(home))
            return;
        // The controller goes into the file while no server runs.
        std::string strXml = readFile(file);
        size_t const off = strXml.find("<StorageControllers/>");
        if (off == std::string::npos)
            return;
        strXml.replace(off, strlen("<StorageControllers/>"),
                       "<StorageControllers><StorageController name=\"SATA\" type=\"AHCI\" PortCount=\"4\"/>"
                       "</StorageControllers>");
        std::ofstream(file, std::ios::trunc) << strXml;

        m_pRoot = connect();
        ComPtr<IMachine> pMachine;
        if (!m_pRoot || FAILED(m_pRoot->FindMachine(com::Bstr("Bench").raw(), pMachine.asOutParam())))
            return;
        m_pSession = FakeSession::create();
        ComPtr<IMachine> pSessionMachine;
        if (FAILED(pMachine->LockMachine(static_cast<ISession *>(m_pSession), LockType_Write))
            || FAILED(m_pSession->get_Machine(pSessionMachine.asOutParam())))
            return;
        pSessionMachine->GetStorageControllerByName(com::Bstr("SATA").raw(), m_pSata.asOutParam());
    }
    ~Fixture()
    {
        m_pSata.setNull();
        if (m_pSession)
            m_pSession->UnlockMachine();
        m_pSession.setNull();
        m_pRoot.setNull();
        waitForServerEnd(m_folder.path() / "home");
    }

    static ComPtr<IQuillstone> connect()
    {
        ComPtr<IQuillstone> pRoot;
        CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                         reinterpret_cast<void **>(pRoot.asOutParam()));
        return pRoot;
    }

    TestFolder m_folder;
    ComPtr<IQuillstone> m_pRoot;
    ComPtr<FakeSession> m_pSession;
    ComPtr<IStorageController> m_pSata;
};

std::unique_ptr<Fixture> g_pFixture;

Fixture *fixture(benchmark::State &state)
{
    if (!g_pFixture)
        g_pFixture = std::make_unique<Fixture>();
    if (!g_pFixture->m_pSata)
        state.SkipWithError("no session controller");
    return g_pFixture->m_pSata ? g_pFixture.get() : nullptr;
}

void BM_NullCall(benchmark::State &state)
{
    Fixture *p = fixture(state);
    if (!p)
        return;
    for (auto _ : state)
    {
        ULONG uRevision = 0;
        benchmark::DoNotOptimize(p->m_pRoot->get_Revision(&uRevision));
    }
}
BENCHMARK(BM_NullCall)->UseRealTime();

void BM_PortCountGet(benchmark::State &state)
{
    Fixture *p = fixture(state);
    if (!p)
        return;
    for (auto _ : state)
    {
        ULONG cPorts = 0;
        benchmark::DoNotOptimize(p->m_pSata->get_PortCount(&cPorts));
    }
}
BENCHMARK(BM_PortCountGet)->UseRealTime();

// Each put changes the value: backup, the machine's flag and the console's hook in this process.
void BM_PortCountPut(benchmark::State &state)
{
    Fixture *p = fixture(state);
    if (!p)
        return;
    ULONG cPorts = 4;
    for (auto _ : state)
    {
        cPorts = cPorts == 4 ? 5 : 4;
        benchmark::DoNotOptimize(p->m_pSata->put_PortCount(cPorts));
    }
}
BENCHMARK(BM_PortCountPut)->UseRealTime();

// The same value again: the caller, the state dependency and the comparison, no change and no hook.
void BM_PortCountPutUnchanged(benchmark::State &state)
{
    Fixture *p = fixture(state);
    if (!p)
        return;
    ULONG cPorts = 4;
    p->m_pSata->get_PortCount(&cPorts);
    for (auto _ : state)
        benchmark::DoNotOptimize(p->m_pSata->put_PortCount(cPorts));
}
BENCHMARK(BM_PortCountPutUnchanged)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_pFixture.reset(); // the session ends and the server with it before the process does
    benchmark::Shutdown();
    return 0;
}
