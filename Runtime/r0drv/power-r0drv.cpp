// Power-event notifications: the platform's system-state callback turns suspend and resume
// into RTPowerSignalEvent calls.
#include "notify-registry.h"

#include <rt/r0/power.h>

namespace {

// Holds the registered callbacks in one registry shared by all the functions below, which pass its
// status codes on unchanged.
RtR0NotifyRegistry<PFNRTPOWERNOTIFICATION> g_PowerRegistry;

} // namespace

int rtR0PowerNotificationInit() noexcept
{
    return g_PowerRegistry.Init();
}

void rtR0PowerNotificationTerm() noexcept
{
    g_PowerRegistry.Term();
}

int RTPowerNotificationRegister(PFNRTPOWERNOTIFICATION pfnCallback, void *pvUser) noexcept
{
    return g_PowerRegistry.Register(pfnCallback, pvUser);
}

int RTPowerNotificationDeregister(PFNRTPOWERNOTIFICATION pfnCallback, void *pvUser) noexcept
{
    return g_PowerRegistry.Deregister(pfnCallback, pvUser);
}

int RTPowerSignalEvent(RTPOWEREVENT enmEvent) noexcept
{
    // The registry supplies only the function and its user pointer; the lambda carries the event
    // by value and puts it first in each call.
    return g_PowerRegistry.Signal([enmEvent](PFNRTPOWERNOTIFICATION pfn, void *pvUser) { pfn(enmEvent, pvUser); });
}
