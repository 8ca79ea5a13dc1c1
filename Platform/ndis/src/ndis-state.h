// What the simulated network driver interface keeps: wrappers, miniports, protocols and
// devices, as records the handles point at, under one lock.
#pragma once

#include <ndis/miniport.h>
#include <ndis/protocol.h>
#include <ndis/sim.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ndissim::detail {

struct WrapperRec
{
    PDRIVER_OBJECT pDriver;
    PDRIVER_UNLOAD pfnUnload = nullptr;
};

struct ProtocolRec
{
    std::u16string Name;
    NDIS_PROTOCOL_CHARACTERISTICS Chars;
};

struct MiniportRec
{
    WrapperRec *pWrapper;
    NDIS_MINIPORT_CHARACTERISTICS Chars;
    bool fLayered;
    ProtocolRec *pProtocol = nullptr;
};

struct DeviceRec
{
    WrapperRec *pWrapper;
    PDEVICE_OBJECT pDevObj;
    std::u16string Name;
    std::u16string Link;
    PDRIVER_DISPATCH apfnDispatch[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

/** A device instance a layered driver asked for. */
struct DeviceInstanceRec
{
    enum class Phase { Queued, Cancelled, Initializing, Running };
    MiniportRec *pMiniport;
    std::u16string Name;
    NDIS_HANDLE hContext;
    Phase enmPhase = Phase::Queued;
    NDIS_HANDLE hMiniport = nullptr;       ///< the host protocol above it, while running
};

struct State
{
    std::mutex Lock;
    std::vector<std::unique_ptr<WrapperRec>> Wrappers;
    std::vector<std::unique_ptr<MiniportRec>> Miniports;
    std::vector<std::unique_ptr<ProtocolRec>> Protocols;
    std::vector<std::unique_ptr<DeviceRec>> Devices;
    std::vector<std::unique_ptr<DeviceInstanceRec>> Instances;
    std::map<const ProtocolRec *, unsigned> ReEnumerations;
    std::function<void(const std::u16string &)> fnBeforeDeviceInit;
    std::map<std::u16string, std::map<std::u16string, std::u16string>> AdapterParams;
    struct Hosted
    {
        MiniportRec *pMiniport;
        NDIS_HANDLE hContext;
        PDEVICE_OBJECT pPdo;
    };
    std::map<NDIS_HANDLE, Hosted> HostedMiniports;   ///< plain miniports' adapters, by host handle
    Faults Knobs;
};
State &Ndis();

/** The record a handle names, or null; called with the lock held. */
template <class T>
T *FindRec(const std::vector<std::unique_ptr<T>> &v, const void *pvHandle)
{
    for (const std::unique_ptr<T> &p : v)
        if (p.get() == pvHandle)
            return p.get();
    return nullptr;
}

/** Removes a record from its list; called with the lock held. */
template <class T>
void EraseRec(std::vector<std::unique_ptr<T>> &v, const T *pRec)
{
    std::erase_if(v, [pRec](const std::unique_ptr<T> &p) { return p.get() == pRec; });
}

inline std::u16string ToU16(const UNICODE_STRING &s)
{
    return s.Buffer ? std::u16string(s.Buffer, s.Length / sizeof(WCHAR)) : std::u16string();
}

} // namespace ndissim::detail
