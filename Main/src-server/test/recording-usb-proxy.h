// A USB proxy service for the tests: it runs (or not, with the status a test chooses), hands
// out ids counted up from 1, and records every filter installed and removed with its record.
// installRecordingProxy makes the next host object create one.
#pragma once

#include <server/host/host-testhooks.h>
#include <server/usb/usb-proxy-service.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace usbtest {

struct ProxyCall
{
    bool fInsert;
    uintptr_t uId;
    USBFILTERRECORD Filter; // what was installed (zeroed for a removal)
};

inline std::mutex g_proxyMutex;
inline std::vector<ProxyCall> g_proxyCalls;
inline uintptr_t g_uNextProxyId = 1;
inline std::atomic<bool> g_fProxyRunning{true};
inline std::atomic<int> g_rcProxyLastError{0};

class RecordingUSBProxy final : public USBProxyService
{
public:
    using USBProxyService::USBProxyService;

    bool isRunning() const override { return g_fProxyRunning; }
    int lastError() const override { return g_rcProxyLastError; }
    void *insertFilter(PCUSBFILTERRECORD aFilter) override
    {
        std::lock_guard<std::mutex> lock(g_proxyMutex);
        uintptr_t const uId = g_uNextProxyId++;
        g_proxyCalls.push_back(ProxyCall{true, uId, *aFilter});
        return reinterpret_cast<void *>(uId);
    }
    void removeFilter(void *aId) override
    {
        std::lock_guard<std::mutex> lock(g_proxyMutex);
        g_proxyCalls.push_back(ProxyCall{false, reinterpret_cast<uintptr_t>(aId), {}});
    }
};

/** The next host object gets a recording proxy: running, or stopped with that last status. */
inline void installRecordingProxy(bool fRunning = true, int rcLastError = 0)
{
    {
        std::lock_guard<std::mutex> lock(g_proxyMutex);
        g_proxyCalls.clear();
        g_uNextProxyId = 1;
    }
    g_fProxyRunning = fRunning;
    g_rcProxyLastError = rcLastError;
    host::testSetUSBProxyFactory([](Host *pHost) -> USBProxyService * { return new RecordingUSBProxy(pHost); });
}

inline void removeRecordingProxy()
{
    host::testSetUSBProxyFactory(nullptr);
}

/** The calls since the last take, as "insert <id>" and "remove <id>". */
inline std::vector<std::string> takeProxyCalls(std::vector<ProxyCall> *pCalls = nullptr)
{
    std::lock_guard<std::mutex> lock(g_proxyMutex);
    std::vector<std::string> aTexts;
    for (const ProxyCall &rCall : g_proxyCalls)
        aTexts.push_back((rCall.fInsert ? "insert " : "remove ") + std::to_string(rCall.uId));
    if (pCalls)
        *pCalls = g_proxyCalls;
    g_proxyCalls.clear();
    return aTexts;
}

} // namespace usbtest
