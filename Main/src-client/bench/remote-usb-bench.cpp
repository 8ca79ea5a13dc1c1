// Bulk-in URBs of 64 KiB from a remote client's device: queued through the remote USB
// backend's table, answered by the test client through the stand-in server module and reaped,
// against the same request and reply bytes over one loopback socket. The reap's 10 ms sleep
// while nothing is complete bounds the first.
#include "bench-support.h"

#include <client/console-qrdp-server.h>

#include <qrdp/qrde-interface.h>
#include <qrdp-client.h>
#include <qrdp-usb-script.h>

#include <vmm/usb-remote.h>

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using benchsupport::BenchConsole;
using namespace std::chrono_literals;

// Both benchmarks move this much data per round, so their byte rates can be compared directly.
constexpr uint32_t kcbUrb = 64 * 1024;

/** A running machine with the remote display on, one client that offers device 0x42. */
struct RemoteUsbBench
{
    // First member, so destroyed last: the client and the thread object go before the console they
    // work with.
    BenchConsole bench;
    qrdp::TestClient client;
    RemoteUSBBackendInterface *pIf = nullptr;
    REMOTEUSBDEVICE *pDevice = nullptr;
    RTUUIDVALUE uuid{};
    std::atomic<bool> fStop{false};
    std::thread answerer;

    // Each step needs the one before it, and a failed one returns early. pDevice then stays null
    // when the device was never opened, which is what the benchmark tests before it starts. The
    // settings are written before PowerUp so that the console starts with them.
    RemoteUsbBench()
    {
        ConsoleQRDPServer::setLaunchStatusForTests(ConsoleQRDPServer::kLaunchWithModule);
        bench.record.settings.strQrdeExtPack = "Built-in-QuilQRDP";
        bench.record.settings.strQrdePorts = "47200-47299";
        bench.record.settings.enmAuthType = AuthType_Null;
        IConsole *pConsole = bench.pConsole;
        ComPtr<IProgress> pProgress;
        if (FAILED(pConsole->PowerUp(pProgress.asOutParam())))
            return;
        pProgress->WaitForCompletion(-1);
        ConsoleQRDPServer *pGlue = bench.pConsole->consoleQRDPServer();
        // The value 0xFFFFFFFF has to be ruled out before the cast, which would turn it into port
        // 65535.
        if (!pGlue || pGlue->boundPort() == 0xFFFFFFFFu || !client.connect(uint16_t(pGlue->boundPort()))
            || client.logon("bench", "", "") != VINF_SUCCESS
            || client.intercept(QRDE_CLIENT_INTERCEPT_USB) != VINF_SUCCESS)
            return;
        qrdp::Message m;
        pGlue->wakeRemoteUSBThreadForTests();
        if (!client.waitForUsb(12, m) || !client.usbReply(12, qrdp::usbNegotiate(0x02, 3)))
            return;
        RTUuidCreate(&uuid);
        pIf = static_cast<RemoteUSBBackendInterface *>(pGlue->USBBackendRequestPointer(1, &uuid));
        // The length 31 is the 30 characters of the name and its terminating zero.
        if (!pIf || RT_FAILURE(pIf->pfnOpen(pIf->pInstance, "REMOTEUSB0x00000042&0x00000001", 31, &pDevice)))
            return;
        // The client's machine: every queued URB is answered with a full 64 KiB.
        answerer = std::thread([this] {
            std::vector<uint8_t> const data(kcbUrb, 0x5A);
            qrdp::Message msg;
            qrdp::UsbQueuedUrb urb;
            // The 100 ms limit on the wait lets the loop look at fStop again while no URB arrives.
            // The reply carries the request's own uHandle, so it can be matched to the queued URB.
            while (!fStop)
                if (client.waitForUsb(7, msg, 100ms) && qrdp::usbParseQueueUrb(msg.payload, urb))
                    client.usbReply(8, qrdp::usbReapRecord(urb.idDevice, qrdp::kUsbReapLast, 0, urb.uHandle, data));
        });
    }
    // Also runs after a constructor that returned early, so each step checks that its object
    // exists. The answering thread is joined first because it uses the client, and the device is
    // closed while its interface is still held.
    ~RemoteUsbBench()
    {
        fStop = true;
        if (answerer.joinable())
            answerer.join();
        if (pDevice)
            pIf->pfnClose(pDevice);
        ConsoleQRDPServer *pGlue = bench.pConsole->consoleQRDPServer();
        if (pIf && pGlue)
            pGlue->USBBackendReleasePointer(&uuid);
        client.close();
        ComPtr<IProgress> pProgress;
        IConsole *pConsole = bench.pConsole;
        if (SUCCEEDED(pConsole->PowerDown(pProgress.asOutParam())) && pProgress)
            pProgress->WaitForCompletion(-1);
    }
};

void BM_RemoteUsbBulkIn64K(benchmark::State &state)
{
    RemoteUsbBench rb;
    if (!rb.pDevice)
    {
        state.SkipWithError("no remote device");
        return;
    }
    std::vector<uint8_t> buffer(kcbUrb);
    for (auto _ : state)
    {
        REMOTEUSBQURB *pQURB = nullptr;
        // Endpoint 0x81 is endpoint 1 with the IN bit 0x80 set. Only one URB is under way at a
        // time, so a round measures a full round trip.
        if (RT_FAILURE(rb.pIf->pfnQueueURB(rb.pDevice, 2, 0x81, REMOTEUSB_DIR_IN, kcbUrb, buffer.data(), &buffer,
                                           &pQURB)))
        {
            state.SkipWithError("queue failed");
            return;
        }
        void *pvURB = nullptr;
        uint32_t cb = 0, uErr = 0;
        // A pointer that is no longer null ends the loop. If 30 calls bring none, cb is still 0
        // and the check below reports the failure.
        for (int i = 0; i < 30 && !pvURB; ++i)
            rb.pIf->pfnReapURB(rb.pDevice, 1000, &pvURB, &cb, &uErr);
        if (cb != kcbUrb || uErr != 0)
        {
            state.SkipWithError("short or failed URB");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kcbUrb);
}
// Real time is used because the work is spread over several threads, and the CPU time of this one
// would leave out the others.
BENCHMARK(BM_RemoteUsbBulkIn64K)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(100));

/** The same exchange over one loopback socket: a 28-byte request, a 14-byte header and the data. */
void BM_LoopbackSocket64K(benchmark::State &state)
{
    int const fdListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cbAddr = sizeof(addr);
    // The port in addr is 0, so the system picks a free one, and getsockname writes it back into
    // addr for the connect below.
    if (::bind(fdListen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(fdListen, 1) != 0
        || ::getsockname(fdListen, reinterpret_cast<sockaddr *>(&addr), &cbAddr) != 0)
    {
        ::close(fdListen);
        state.SkipWithError("no socket");
        return;
    }
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    // One thread can connect and then accept, because the listening socket's backlog completes the
    // connection without an accept.
    int const fdPeer = ::accept(fdListen, nullptr, nullptr);
    int fOne = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &fOne, sizeof(fOne));
    ::setsockopt(fdPeer, IPPROTO_TCP, TCP_NODELAY, &fOne, sizeof(fOne));
    // A stream may deliver the 65550 bytes of a reply in pieces, so this reads on until cb is 0.
    // False means the connection ended or failed.
    auto const readAll = [](int fdRead, uint8_t *pb, size_t cb) {
        while (cb)
        {
            ssize_t const cbRead = ::recv(fdRead, pb, cb, 0);
            if (cbRead <= 0)
                return false;
            pb += cbRead;
            cb -= size_t(cbRead);
        }
        return true;
    };
    std::thread peer([&] {
        std::vector<uint8_t> reply(14 + kcbUrb, 0x5A);
        uint8_t abRequest[28];
        // Ends when a whole request can no longer be read, which the shutdown below brings about.
        while (readAll(fdPeer, abRequest, sizeof(abRequest)))
            ::send(fdPeer, reply.data(), reply.size(), MSG_NOSIGNAL);
    });
    std::vector<uint8_t> buffer(14 + kcbUrb);
    uint8_t abRequest[28] = {7};
    for (auto _ : state)
    {
        ::send(fd, abRequest, sizeof(abRequest), MSG_NOSIGNAL);
        if (!readAll(fd, buffer.data(), buffer.size()))
        {
            state.SkipWithError("short reply");
            // Leaves the loop without returning, since the thread must still be joined: destroying
            // a joinable std::thread terminates the program.
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::shutdown(fdPeer, SHUT_RDWR);
    // The shutdowns come first because they wake a peer blocked in recv. The descriptors are
    // closed only after the join, when the thread no longer uses them.
    peer.join();
    ::close(fd);
    ::close(fdPeer);
    ::close(fdListen);
    // Counts the 65536 data bytes of a round without the request and header, as the USB case does.
    state.SetBytesProcessed(int64_t(state.iterations()) * kcbUrb);
}
BENCHMARK(BM_LoopbackSocket64K)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(100));

} // namespace
