// The region callbacks of the guest's display-driver-model user-mode display driver
// ("QuilDispD3D"), as the 3D client driver takes them: enable and disable the region events, and
// get the next window's region report. The stand-in module's test controls follow.
#pragma once

#include <guestgl/winsys.h>

#include <cstdint>

/** One report's rectangles: flags, count, then the rectangles in screen coordinates. */
struct QUILDISPMP_REGIONS
{
    uint32_t fFlags;
    uint32_t cRects;
    RECT aRects[1];
};

/** What pfnGetRegions hands out; valid until its next call. */
struct QUILDISPMP_REGIONS_REPORT
{
    HWND hWnd;
    QUILDISPMP_REGIONS *pRegions;
};

using PFNQUILDISPMP_ENABLEEVENTS = int32_t (*)();
using PFNQUILDISPMP_DISABLEEVENTS = int32_t (*)();
/** 0 with a report, 0x102 when none came within cMillis, E_FAIL when the wait failed. */
using PFNQUILDISPMP_GETREGIONS = int32_t (*)(QUILDISPMP_REGIONS_REPORT *pReport, uint32_t cMillis);

struct QUILDISPMP_CALLBACKS
{
    PFNQUILDISPMP_ENABLEEVENTS pfnEnableEvents;
    PFNQUILDISPMP_DISABLEEVENTS pfnDisableEvents;
    PFNQUILDISPMP_GETREGIONS pfnGetRegions;
    void *pfnReserved;
};

inline constexpr uint32_t QUILDISPMP_CALLBACKS_VERSION = 11;
inline constexpr int32_t QUILDISPMP_E_INVALIDARG = static_cast<int32_t>(0x80070057);
inline constexpr int32_t QUILDISPMP_E_FAIL = static_cast<int32_t>(0x80004005);
inline constexpr int32_t QUILDISPMP_WAIT_TIMEOUT = 0x102;

using PFNQUILDISPMPGETCALLBACKS = int32_t (*)(uint32_t u32Version, QUILDISPMP_CALLBACKS *pCallbacks);

extern "C" {

/** The module's export: version 11 fills the record and answers 0, else E_INVALIDARG. */
int32_t QuilDispMpGetCallbacks(uint32_t u32Version, QUILDISPMP_CALLBACKS *pCallbacks);

// Test controls of the stand-in module.
/** Queues a report that a later pfnGetRegions hands out. */
void QuilDispTestQueueReport(HWND hWnd, uint32_t fFlags, const RECT *paRects, uint32_t cRects);
/** What QuilDispMpGetCallbacks and pfnEnableEvents answer (0 by default), and a status that
 *  pfnGetRegions answers in place of waiting (0: wait as usual). */
void QuilDispTestSetResults(int32_t rcGetCallbacks, int32_t rcEnable, int32_t rcGetRegions);
struct QUILDISPTESTCOUNTS
{
    uint32_t cEnable;
    uint32_t cDisable;
    uint32_t cGetRegions;
};
QUILDISPTESTCOUNTS QuilDispTestCounts();

} // extern "C"
