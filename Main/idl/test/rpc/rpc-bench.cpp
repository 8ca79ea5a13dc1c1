// Calls across processes against the raw socket they ride on: a null call next to a raw
// request and reply of the same sizes between the same two processes, and a call that
// carries 1,000 strings each way.
#include "test-objects.h"

#include <com/classfactory.h>
#include <com/rpc/channel.h>
#include <com/safearray.h>

#include <benchmark/benchmark.h>

#include <csignal>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rpctest;

namespace {

/** The test server with one channel and one raw socket; the root of its API. */
class Server
{
public:
    // Starts the server as a child holding one end of each socket pair, then fetches the root
    // through the class factory. If a step of that fetch fails, m_pRoot stays null and the
    // benchmarks that call it skip with an error.
    Server()
    {
        registerTestApi();
        int aChannel[2], aRaw[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, aChannel);
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, aRaw);
        // The texts "100" and "101" must match the dup2 targets in the child. dup2 gives copies
        // without close-on-exec, so these survive the exec while the original descriptors close.
        char szServer[] = QUIL_RPC_TEST_SERVER, szFd[] = "--fd", szChannel[] = "100", szRawFd[] = "--raw-fd", szRaw[] = "101";
        char *apszArgs[] = {szServer, szFd, szChannel, szRawFd, szRaw, nullptr};
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(aChannel[1], 100);
            ::dup2(aRaw[1], 101);
            ::execv(szServer, apszArgs);
            ::_exit(127);
        }
        ::close(aChannel[1]);
        ::close(aRaw[1]);
        m_fdRaw = aRaw[0];
        m_pChannel = com::rpc::openChannel(aChannel[0]);
        IClassFactory *pFactory = nullptr;
        com::rpc::getRemoteClassObject(*m_pChannel, CLSID_TestRoot, IID_IClassFactory, reinterpret_cast<void **>(&pFactory));
        if (pFactory)
        {
            pFactory->CreateInstance(nullptr, IID_ITestRoot, reinterpret_cast<void **>(&m_pRoot));
            pFactory->Release();
        }
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    // The root is released while its channel is still open. waitpid comes last because it blocks
    // until the server exits, so both connections are closed before it.
    ~Server()
    {
        if (m_pRoot)
            m_pRoot->Release();
        com::rpc::closeChannel(*m_pChannel);
        ::close(m_fdRaw);
        ::waitpid(m_pid, nullptr, 0);
    }

    ITestRoot *root() const noexcept { return m_pRoot; }
    int rawSocket() const noexcept { return m_fdRaw; }

private:
    pid_t m_pid = -1;
    int m_fdRaw = -1;
    std::shared_ptr<com::rpc::Connection> m_pChannel;
    ITestRoot *m_pRoot = nullptr;
};

// The server starts at the first use and is shared by all the benchmarks, so its start is not part
// of the timed loops.
Server &server()
{
    static Server s_server;
    return s_server;
}

void BM_NullCall(benchmark::State &state)
{
    ITestRoot *pRoot = server().root();
    if (!pRoot)
        return state.SkipWithError("no server");
    for (auto _ : state)
        if (FAILED(pRoot->Null()))
            return state.SkipWithError("call failed");
}
// Wall time is measured because much of a call is spent waiting for the other process, which CPU
// time of this thread would leave out.
BENCHMARK(BM_NullCall)->UseRealTime();

void BM_RawRequestReply(benchmark::State &state)
{
    int const fd = server().rawSocket();
    // Each round sends 43 bytes and waits for 18; MSG_WAITALL keeps a reply that arrives in pieces
    // from ending the round early.
    char abRequest[43] = {}, abReply[18];
    for (auto _ : state)
        if (::send(fd, abRequest, sizeof(abRequest), MSG_NOSIGNAL) != sizeof(abRequest)
            || ::recv(fd, abReply, sizeof(abReply), MSG_WAITALL) != sizeof(abReply))
            return state.SkipWithError("raw exchange failed");
}
BENCHMARK(BM_RawRequestReply)->UseRealTime();

void BM_ThousandStrings(benchmark::State &state)
{
    ITestRoot *pRoot = server().root();
    if (!pRoot)
        return state.SkipWithError("no server");
    SAFEARRAY *psa = SafeArrayCreateVector(VT_BSTR, 0, 1000);
    BSTR *pabstr = nullptr;
    SafeArrayAccessData(psa, reinterpret_cast<void **>(&pabstr));
    for (int i = 0; i < 1000; ++i)
    {
        std::string const strNumber = std::to_string(i);
        // The digits are ASCII, so widening each char gives the right UTF-16 unit: 7 becomes
        // "machine name number 7", 21 units long.
        std::u16string const text = u"machine name number " + std::u16string(strNumber.begin(), strNumber.end());
        pabstr[i] = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    SafeArrayUnaccessData(psa);
    for (auto _ : state)
    {
        // Each call returns a new array that belongs to the caller. Destroying it inside the loop
        // keeps memory flat, and its cost is part of the measured time.
        SAFEARRAY *psaOut = nullptr;
        if (FAILED(pRoot->EchoStrings(psa, &psaOut)))
            return state.SkipWithError("call failed");
        SafeArrayDestroy(psaOut);
    }
    // Destroying the array also frees the thousand strings, which it owns.
    SafeArrayDestroy(psa);
}
BENCHMARK(BM_ThousandStrings)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
