// StorageSlot: where a medium is attached to a machine (bus, port on that bus, device on that
// port). A plain value that travels in queued signals.
#pragma once

#include "QuilGuiWrappers.h"

#include <QMetaType>

struct StorageSlot
{
    StorageSlot() = default;
    StorageSlot(KStorageBus aBus, int32_t aPort, int32_t aDevice) : bus(aBus), port(aPort), device(aDevice) {}

    bool operator==(const StorageSlot &) const = default;

    KStorageBus bus = KStorageBus_Null;
    int32_t port = 0;
    int32_t device = 0;
};
Q_DECLARE_METATYPE(StorageSlot)
