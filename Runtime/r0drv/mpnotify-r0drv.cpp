// Processor online and offline notifications: the same registry as the power events. This
// platform never reports a processor change, so nothing signals it.
#include "notify-registry.h"

#include <rt/r0/mpnotify.h>

namespace {

RtR0NotifyRegistry<PFNRTMPNOTIFICATION> g_MpRegistry;

} // namespace

int rtR0MpNotificationInit() noexcept
{
    return g_MpRegistry.Init();
}

void rtR0MpNotificationTerm() noexcept
{
    g_MpRegistry.Term();
}

int RTMpNotificationRegister(PFNRTMPNOTIFICATION pfnCallback, void *pvUser) noexcept
{
    return g_MpRegistry.Register(pfnCallback, pvUser);
}

int RTMpNotificationDeregister(PFNRTMPNOTIFICATION pfnCallback, void *pvUser) noexcept
{
    return g_MpRegistry.Deregister(pfnCallback, pvUser);
}
