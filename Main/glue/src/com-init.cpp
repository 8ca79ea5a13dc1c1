// COM start and stop per thread.
//
// Linux notes:
// - The main thread gets no native event queue: the COM stand-in delivers nothing through
//   one, so only the main thread's record and its count of starts are kept.
// - The start flags that only tune the platform's memory use and its old DDE support have no
//   meaning for the stand-in and are not passed.
#include <glue/com-init.h>
#include <glue/errorinfo-transport.h>

#include <com/apartment.h>

#include <atomic>
#include <thread>

namespace com {

namespace {

std::atomic<std::thread::id> g_mainThread{};
std::atomic<unsigned> g_cMainInits{0};

} // namespace

HRESULT initializeCom(bool fGui) noexcept
{
    std::thread::id none{};
    g_mainThread.compare_exchange_strong(none, std::this_thread::get_id());
    // Error objects of the API cross processes with everything they carry.
    registerQuillstoneErrorInfoCodec();
    HRESULT const hrc = CoInitializeEx(nullptr, fGui ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
    if (SUCCEEDED(hrc) && g_mainThread.load() == std::this_thread::get_id())
        g_cMainInits.fetch_add(1);
    return hrc;
}

HRESULT shutdownCom() noexcept
{
    if (g_mainThread.load() == std::this_thread::get_id() && g_cMainInits.load() > 0
        && g_cMainInits.fetch_sub(1) == 1)
        g_mainThread.store(std::thread::id{});
    CoUninitialize();
    return S_OK;
}

} // namespace com
