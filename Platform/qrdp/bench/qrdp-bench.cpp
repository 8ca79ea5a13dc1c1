// Screen updates of a 1024 x 768 test card from the stand-in server module to a connected test
// client, against the same bytes written over one loopback socket on request (scripts/bench).
#include <qrdp/qrde-interface.h>
#include <qrdp-client.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kcx = 1024, kcy = 768;

std::vector<uint8_t> testCard()
{
    std::vector<uint8_t> pixels(size_t(kcx) * kcy * 4);
    for (uint32_t y = 0; y < kcy; ++y)
        for (uint32_t x = 0; x < kcx; ++x)
        {
            uint8_t *p = &pixels[(size_t(y) * kcx + x) * 4];
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t((x / 128) * 32), p[3] = 0xFF;
        }
    return pixels;
}

struct BenchConsole
{
    std::vector<uint8_t> pixels = testCard();
    uint32_t uPort = 0;
};

int queryProperty(void *pv, uint32_t index, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut)
{
    auto *pConsole = static_cast<BenchConsole *>(pv);
    std::string str;
    switch (index)
    {
        case QRDE_QP_NETWORK_ADDRESS: str = "127.0.0.1"; break;
        case QRDE_QP_NETWORK_PORT_RANGE: str = "47100-47199"; break;
        case QRDE_SP_NETWORK_BIND_PORT: std::memcpy(&pConsole->uPort, pvBuffer, 4); return 0;
        default: return -37;
    }
    if (cbBuffer < str.size() + 1)
        return 41;
    std::memcpy(pvBuffer, str.c_str(), str.size() + 1);
    *pcbOut = uint32_t(str.size() + 1);
    return 0;
}

bool framebufferQuery(void *pv, unsigned, QRDEFRAMEBUFFERINFO *pInfo)
{
    auto *pConsole = static_cast<BenchConsole *>(pv);
    *pInfo = QRDEFRAMEBUFFERINFO{pConsole->pixels.data(), 0, 0, kcx, kcy, 32, kcx * 4};
    return true;
}

QRDECALLBACKS benchCallbacks()
{
    QRDECALLBACKS callbacks{};
    callbacks.header = {4, QRDE_CALLBACKS_SIZE_V3};
    callbacks.QueryProperty = queryProperty;
    callbacks.ClientLogon = [](void *, uint32_t, const char *, const char *, const char *) { return 0; };
    callbacks.ClientConnect = [](void *, uint32_t) {};
    callbacks.ClientDisconnect = [](void *, uint32_t, uint32_t) {};
    callbacks.FramebufferQuery = framebufferQuery;
    callbacks.FramebufferLock = [](void *, unsigned) {};
    callbacks.FramebufferUnlock = [](void *, unsigned) {};
    return callbacks;
}

void BM_ModuleScreenUpdate(benchmark::State &state)
{
    void *pvModule = ::dlopen(QUIL_QRDP_MODULE, RTLD_NOW);
    auto pfnCreate = pvModule ? reinterpret_cast<PFNQRDECREATESERVER>(::dlsym(pvModule, QRDE_CREATE_SERVER_NAME))
                              : nullptr;
    if (!pfnCreate)
    {
        state.SkipWithError("no module");
        return;
    }
    static QRDECALLBACKS const s_callbacks = benchCallbacks();
    BenchConsole console;
    QRDEINTERFACEHDR *pHdr = nullptr;
    HQRDESERVER hServer = 0;
    if (pfnCreate(&s_callbacks.header, &console, &pHdr, &hServer) != 0)
    {
        state.SkipWithError("no server");
        return;
    }
    auto *pEntries = reinterpret_cast<QRDEENTRYPOINTS *>(pHdr);
    pEntries->EnableConnections(hServer, true);
    {
        qrdp::TestClient client;
        client.connect(uint16_t(console.uPort));
        client.logon("bench", "", "");
        uint32_t cx = 0, cy = 0;
        std::vector<uint8_t> pixels;
        for (auto _ : state)
            benchmark::DoNotOptimize(client.screen(0, cx, cy, pixels));
        state.SetBytesProcessed(int64_t(state.iterations()) * kcx * kcy * 4);
    }
    pEntries->DestroyServer(hServer);
}

bool readAll(int fd, void *pv, size_t cb)
{
    auto *pb = static_cast<uint8_t *>(pv);
    while (cb)
    {
        ssize_t const n = ::recv(fd, pb, cb, 0);
        if (n <= 0)
            return false;
        pb += n, cb -= size_t(n);
    }
    return true;
}

void BM_LoopbackSocket(benchmark::State &state)
{
    int const fdListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cbAddr = sizeof(addr);
    ::bind(fdListen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    ::listen(fdListen, 1);
    ::getsockname(fdListen, reinterpret_cast<sockaddr *>(&addr), &cbAddr);
    std::vector<uint8_t> const card = testCard();
    std::thread server([&] {
        int const fd = ::accept(fdListen, nullptr, nullptr);
        int fOne = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &fOne, sizeof(fOne));
        uint32_t u32;
        while (readAll(fd, &u32, sizeof(u32)))
        {
            size_t off = 0;
            while (off < card.size())
            {
                ssize_t const n = ::send(fd, card.data() + off, card.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                off += size_t(n);
            }
        }
        ::close(fd);
    });
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    int fOne = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &fOne, sizeof(fOne));
    std::vector<uint8_t> buffer(card.size());
    for (auto _ : state)
    {
        uint32_t const u32 = 0;
        ::send(fd, &u32, sizeof(u32), MSG_NOSIGNAL);
        benchmark::DoNotOptimize(readAll(fd, buffer.data(), buffer.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kcx * kcy * 4);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    server.join();
    ::close(fdListen);
}

} // namespace

BENCHMARK(BM_ModuleScreenUpdate)->UseRealTime();
BENCHMARK(BM_LoopbackSocket)->UseRealTime();
BENCHMARK_MAIN();
