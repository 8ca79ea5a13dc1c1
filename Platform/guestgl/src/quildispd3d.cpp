// The display driver's region callbacks as a module tests script: reports queued by the test
// come out one per pfnGetRegions call, which otherwise waits for one at most its time.
//
// Linux notes:
// - The module is "QuilDispD3D.so".
#include <guestgl/disp-callbacks.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#define QUIL_DISP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct DispReport
{
    HWND hWnd;
    std::vector<uint8_t> abRegions;   // a QUILDISPMP_REGIONS of cRects rectangles
};

struct DispState
{
    std::mutex lock;
    std::condition_variable queued;
    std::deque<DispReport> reports;
    DispReport current;               // the report handed out last
    int32_t rcGetCallbacks = 0;
    int32_t rcEnable = 0;
    int32_t rcGetRegions = 0;
    QUILDISPTESTCOUNTS counts{};
};

DispState &dispState()
{
    static DispState s;
    return s;
}

int32_t dispEnableEvents()
{
    std::lock_guard<std::mutex> guard(dispState().lock);
    dispState().counts.cEnable++;
    return dispState().rcEnable;
}

int32_t dispDisableEvents()
{
    std::lock_guard<std::mutex> guard(dispState().lock);
    dispState().counts.cDisable++;
    return 0;
}

int32_t dispGetRegions(QUILDISPMP_REGIONS_REPORT *pReport, uint32_t cMillis)
{
    DispState &s = dispState();
    std::unique_lock<std::mutex> guard(s.lock);
    s.counts.cGetRegions++;
    if (s.rcGetRegions)
        return s.rcGetRegions;
    if (!s.queued.wait_for(guard, std::chrono::milliseconds(cMillis), [&] { return !s.reports.empty(); }))
        return QUILDISPMP_WAIT_TIMEOUT;
    s.current = std::move(s.reports.front());
    s.reports.pop_front();
    pReport->hWnd = s.current.hWnd;
    pReport->pRegions = reinterpret_cast<QUILDISPMP_REGIONS *>(s.current.abRegions.data());
    return 0;
}

} // namespace

QUIL_DISP_EXPORT int32_t QuilDispMpGetCallbacks(uint32_t u32Version, QUILDISPMP_CALLBACKS *pCallbacks)
{
    if (u32Version != QUILDISPMP_CALLBACKS_VERSION)
        return QUILDISPMP_E_INVALIDARG;
    {
        std::lock_guard<std::mutex> guard(dispState().lock);
        if (dispState().rcGetCallbacks)
            return dispState().rcGetCallbacks;
    }
    pCallbacks->pfnEnableEvents = dispEnableEvents;
    pCallbacks->pfnDisableEvents = dispDisableEvents;
    pCallbacks->pfnGetRegions = dispGetRegions;
    pCallbacks->pfnReserved = nullptr;
    return 0;
}

QUIL_DISP_EXPORT void QuilDispTestQueueReport(HWND hWnd, uint32_t fFlags, const RECT *paRects, uint32_t cRects)
{
    DispReport report{ hWnd, std::vector<uint8_t>(offsetof(QUILDISPMP_REGIONS, aRects) + (cRects ? cRects : 1) * sizeof(RECT)) };
    QUILDISPMP_REGIONS hdr{ fFlags, cRects, {} };
    std::memcpy(report.abRegions.data(), &hdr, offsetof(QUILDISPMP_REGIONS, aRects));
    if (cRects)
        std::memcpy(report.abRegions.data() + offsetof(QUILDISPMP_REGIONS, aRects), paRects, cRects * sizeof(RECT));
    std::lock_guard<std::mutex> guard(dispState().lock);
    dispState().reports.push_back(std::move(report));
    dispState().queued.notify_all();
}

QUIL_DISP_EXPORT void QuilDispTestSetResults(int32_t rcGetCallbacks, int32_t rcEnable, int32_t rcGetRegions)
{
    std::lock_guard<std::mutex> guard(dispState().lock);
    dispState().rcGetCallbacks = rcGetCallbacks;
    dispState().rcEnable = rcEnable;
    dispState().rcGetRegions = rcGetRegions;
}

QUIL_DISP_EXPORT QUILDISPTESTCOUNTS QuilDispTestCounts()
{
    std::lock_guard<std::mutex> guard(dispState().lock);
    return dispState().counts;
}

#undef QUIL_DISP_EXPORT
