// Power-event notifications of the kernel-mode runtime.
#pragma once

#include <rt/types.h>

enum RTPOWEREVENT : uint32_t
{
    RTPOWER_EVENT_SUSPEND = 1,
    RTPOWER_EVENT_RESUME = 2,
};

using PFNRTPOWERNOTIFICATION = void (*)(RTPOWEREVENT enmEvent, void *pvUser);

/** VERR_ALREADY_EXISTS for a pair already registered; VERR_WRONG_ORDER before RTR0Init. */
int RTPowerNotificationRegister(PFNRTPOWERNOTIFICATION pfnCallback, void *pvUser) noexcept;
int RTPowerNotificationDeregister(PFNRTPOWERNOTIFICATION pfnCallback, void *pvUser) noexcept;
/** Calls every registered callback once; VERR_ACCESS_DENIED when the registry is gone. */
int RTPowerSignalEvent(RTPOWEREVENT enmEvent) noexcept;
