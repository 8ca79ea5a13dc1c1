// 1 MiB of host clipboard text reaching a guest program through the tray (the host's
// announcement, the tray's delayed format, the program's request, the tray's two reads and
// the hand-over to the clipboard) against the clipboard client's read of the same text alone.
// The tray adds a first 4096-byte read, a message to its window and the clipboard's copies;
// it should stay within 3x of the read alone.
#include "QuilTray.h"

#include <QuilGuestR3Lib/QuglR3Clipboard.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <hgcm-join.h>

#include <guestdev/integration-device.h>

#include <QuilDev/R3Requests.h>
#include <QuilDev/Requests.h>

#include <hgsvc/shared-clipboard-svc.h>
#include <hgsvc/svc-parm.h>

#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::u16string const g_text(512 * 1024 - 1, u'q');   // 1 MiB with its terminator
std::atomic<PFNQUILCLIPBOARDEXTCALLBACK> g_pfnCallback{ nullptr };

int benchExtension(void *, uint32_t uFunction, void *pvParm, uint32_t)
{
    auto &parms = *static_cast<ClipboardExtParms *>(pvParm);
    size_t const cb = (g_text.size() + 1) * sizeof(char16_t);
    if (uFunction == QUIL_CLIPBOARD_EXT_FN_SET_CALLBACK)
        g_pfnCallback = parms.u.pfnCallback;
    else if (uFunction == QUIL_CLIPBOARD_EXT_FN_DATA_READ)
    {
        std::memcpy(parms.u.pvData, g_text.c_str(), std::min<size_t>(parms.cbData, cb));
        parms.cbData = static_cast<uint32_t>(cb);
    }
    return 0;
}

bool benchJoin(hgcmjoin::GuestJoin &join)
{
    if (join.InitStatus() != 0 || join.Host().Load("QuilSharedClipboard") != 0)
        return false;
    QUILHGCMSVCPARM mode;
    mode.type = QUIL_HGCM_SVC_PARM_32BIT;
    mode.u.uint32 = QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL;
    return join.Host().HostCall("QuilSharedClipboard", QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, 1, &mode) == 0
        && join.Host().RegisterExtension("QuilSharedClipboard", benchExtension, nullptr) == 0;
}

/** How long the tray may take to start, and to offer the host's text: generous, for a loaded
 *  machine; a tray that takes longer has stopped. */
constexpr std::chrono::seconds kBenchWait{ 30 };

/**
 * Waits until the tray reported itself active (its clipboard client then takes the host's
 * announcements) or failed to start: whether it is active.
 */
bool benchTrayActive(hgcmjoin::GuestJoin &join)
{
    auto const deadline = std::chrono::steady_clock::now() + kBenchWait;
    while (std::chrono::steady_clock::now() < deadline)
    {
        for (const guestdev::Submission &s : join.Device().TakeRequests())
            if (s.abRequest.size() >= sizeof(VMMDevReqGuestStatus)
                && s.As<VMMDevReqHeader>().requestType == VMMREQ_GUEST_STATUS_REPORT
                && s.As<VMMDevReqGuestStatus>().uFacility == QUILTRAY_FACILITY)
            {
                uint32_t const uStatus = s.As<VMMDevReqGuestStatus>().uStatus;
                if (uStatus == VMMDEV_FACILITY_STATUS_ACTIVE)
                    return true;
                if (uStatus > VMMDEV_FACILITY_STATUS_ACTIVE)
                    return false; // ending or failed
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void BM_hostTextToAGuestProgramThroughTheTray(benchmark::State &state)
{
    char szDir[] = "/tmp/quiltray-bench-XXXXXX";
    if (!mkdtemp(szDir))
        return state.SkipWithError("no folder");
    setenv("XDG_RUNTIME_DIR", szDir, 1);
    hgcmjoin::GuestJoin join;
    // The tray's start maps the host's shared folders: without their service it does not start.
    if (!benchJoin(join) || join.Host().Load("QuilSharedFolders") != 0)
        return state.SkipWithError("no clipboard or shared-folders service");
    std::thread tray([] { quilTrayRun(QuilTrayOptions()); });
    std::u16string text;
    const char *pszError = nullptr;
    if (!benchTrayActive(join) || !g_pfnCallback)
        pszError = "the tray did not start";
    if (!pszError)
        for (auto _ : state)
        {
            g_pfnCallback.load()(QUIL_CLIPBOARD_EXT_FN_FORMAT_ANNOUNCE, 1, nullptr, 0);
            auto const deadline = std::chrono::steady_clock::now() + kBenchWait;
            while (guestgl::TestClipboardDelayedCount() != 1 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (guestgl::TestClipboardDelayedCount() != 1)
            {
                pszError = "the tray did not offer the host's text";
                break;
            }
            // The tray puts the delayed format there with the clipboard open and closes it just
            // after: a program that finds it still open tries again, as programs do.
            bool fDelivered = false;
            while (!(fDelivered = guestgl::TestClipboardGetText(text) && text.size() == g_text.size())
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (!fDelivered)
            {
                pszError = "text not delivered";
                break;
            }
        }
    if (pszError)
        state.SkipWithError(pszError);
    else
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 1024);
    quilTrayRequestQuit();
    tray.join();
    join.Host().RegisterExtension("QuilSharedClipboard", nullptr, nullptr);
    g_pfnCallback = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(szDir, ec);
}
BENCHMARK(BM_hostTextToAGuestProgramThroughTheTray)->UseRealTime();

void BM_clipboardClientReadAlone(benchmark::State &state)
{
    hgcmjoin::GuestJoin join;
    uint32_t idClient = 0;
    if (!benchJoin(join) || QuglR3Init() != 0 || QuglR3ClipboardConnect(&idClient) != 0)
        return state.SkipWithError("no clipboard service");
    std::vector<uint8_t> buf(1024 * 1024);
    for (auto _ : state)
    {
        uint32_t cb = 0;
        QuglR3ClipboardReadData(idClient, 1, buf.data(), static_cast<uint32_t>(buf.size()), &cb);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 1024);
    QuglR3ClipboardDisconnect(idClient);
    QuglR3Term();
    join.Host().RegisterExtension("QuilSharedClipboard", nullptr, nullptr);
}
BENCHMARK(BM_clipboardClientReadAlone)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    RTR3Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
