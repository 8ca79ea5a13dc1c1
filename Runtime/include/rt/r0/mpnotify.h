// Processor online and offline notifications of the kernel-mode runtime.
#pragma once

#include <rt/types.h>

enum RTMPEVENT : uint32_t
{
    RTMPEVENT_OFFLINE = 1,
    RTMPEVENT_ONLINE = 2,
};

using PFNRTMPNOTIFICATION = void (*)(RTMPEVENT enmEvent, uint32_t idCpu, void *pvUser);

int RTMpNotificationRegister(PFNRTMPNOTIFICATION pfnCallback, void *pvUser) noexcept;
int RTMpNotificationDeregister(PFNRTMPNOTIFICATION pfnCallback, void *pvUser) noexcept;
