// The binding machinery: binds with a protocol section the bind handler reads, unbinds and
// plug-and-play events called on the protocol's handlers, re-enumeration counted, and device
// instances whose virtual miniports are initialised and halted through the layered driver's
// characteristics, with a recording host protocol above each.
//
// Linux notes:
// - A device instance starts inside the request that asks for it, on the requesting thread,
//   rather than later from a thread of the platform's; the before-init hook marks the moment
//   the request is still queued, where an unbind or a cancel can come in between.
#include "ndis-state.h"

#include <ndis/bind-sim.h>
#include <ndis/config.h>
#include <ndis/host-sim.h>

#include <list>

using namespace ndissim::detail;

namespace {

/** A protocol section as a bind hands it over: the string comes first, so the section is what
 *  NdisOpenProtocolConfiguration receives. */
struct NdisSimSection
{
    NDIS_STRING Name;
    ndissim::ProtocolConfig *pValues;
};

/** What a plain miniport's Initialize gets as its configuration context. */
struct NdisSimAdapterContext
{
    ndissim::ProtocolConfig *pValues;
};

/** An open configuration with the parameter records read from it. */
struct NdisSimConfig
{
    ndissim::ProtocolConfig *pValues;
    std::list<std::u16string> Strings;
    std::list<NDIS_CONFIGURATION_PARAMETER> Params;
};

NDIS_PROTOCOL_CHARACTERISTICS ndisSimProtocolChars(NDIS_HANDLE hProtocol, bool *pfFound)
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    ProtocolRec *pRec = FindRec(s.Protocols, hProtocol);
    *pfFound = pRec != nullptr;
    return pRec ? pRec->Chars : NDIS_PROTOCOL_CHARACTERISTICS{};
}

/** Removes the record of a running instance and halts its miniport, outside the lock. */
bool ndisSimHaltInstance(std::function<bool(const DeviceInstanceRec &)> fnMatch)
{
    State &s = Ndis();
    W_HALT_HANDLER pfnHalt = nullptr;
    NDIS_HANDLE hContext = nullptr, hMiniport = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        for (const auto &p : s.Instances)
            if (p->enmPhase == DeviceInstanceRec::Phase::Running && fnMatch(*p))
            {
                pfnHalt = p->pMiniport->Chars.HaltHandler;
                hContext = p->hContext;
                hMiniport = p->hMiniport;
                EraseRec(s.Instances, p.get());
                break;
            }
    }
    if (!hMiniport)
        return false;
    pfnHalt(hContext);
    ndissim::DestroyHostMiniport(hMiniport);
    return true;
}

} // namespace

extern "C" {

void NdisOpenProtocolConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                                   PNDIS_STRING ProtocolSection) noexcept
{
    *ConfigurationHandle = nullptr;
    if (NDIS_STATUS const rc = Ndis().Knobs.rcOpenConfig)
    {
        *Status = rc;
        return;
    }
    auto *pSection = reinterpret_cast<NdisSimSection *>(ProtocolSection);
    *ConfigurationHandle = new NdisSimConfig{pSection->pValues, {}, {}};
    *Status = NDIS_STATUS_SUCCESS;
}

void NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER *ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                           NDIS_PARAMETER_TYPE ParameterType) noexcept
{
    auto *pConfig = static_cast<NdisSimConfig *>(ConfigurationHandle);
    *ParameterValue = nullptr;
    auto it = pConfig->pValues->find(ToU16(*Keyword));
    if (it == pConfig->pValues->end() || ParameterType != NdisParameterString)
    {
        *Status = NDIS_STATUS_FAILURE;
        return;
    }
    std::u16string &Str = pConfig->Strings.emplace_back(it->second);
    NDIS_CONFIGURATION_PARAMETER &Param = pConfig->Params.emplace_back();
    Param.ParameterType = NdisParameterString;
    Param.ParameterData.StringData = NDIS_STRING{USHORT(Str.size() * 2), USHORT(Str.size() * 2), Str.data()};
    *ParameterValue = &Param;
    *Status = NDIS_STATUS_SUCCESS;
}

void NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle) noexcept
{
    delete static_cast<NdisSimConfig *>(ConfigurationHandle);
}

void NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext) noexcept
{
    *ConfigurationHandle = nullptr;
    if (NDIS_STATUS const rc = Ndis().Knobs.rcOpenConfig)
    {
        *Status = rc;
        return;
    }
    *ConfigurationHandle = new NdisSimConfig{static_cast<NdisSimAdapterContext *>(WrapperConfigurationContext)->pValues, {}, {}};
    *Status = NDIS_STATUS_SUCCESS;
}

void NdisWriteConfiguration(PNDIS_STATUS Status, NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                            PNDIS_CONFIGURATION_PARAMETER ParameterValue) noexcept
{
    auto *pConfig = static_cast<NdisSimConfig *>(ConfigurationHandle);
    if (ParameterValue->ParameterType != NdisParameterString)
    {
        *Status = NDIS_STATUS_NOT_SUPPORTED;
        return;
    }
    std::lock_guard<std::mutex> lock(Ndis().Lock);
    (*pConfig->pValues)[ToU16(*Keyword)] = ToU16(ParameterValue->ParameterData.StringData);
    *Status = NDIS_STATUS_SUCCESS;
}

void NdisMGetDeviceProperty(NDIS_HANDLE MiniportAdapterHandle, PDEVICE_OBJECT *PhysicalDeviceObject,
                            PDEVICE_OBJECT *FunctionalDeviceObject, PDEVICE_OBJECT *NextDeviceObject, PVOID,
                            PVOID) noexcept
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    auto it = s.HostedMiniports.find(MiniportAdapterHandle);
    PDEVICE_OBJECT const pPdo = it == s.HostedMiniports.end() ? nullptr : it->second.pPdo;
    if (PhysicalDeviceObject)
        *PhysicalDeviceObject = pPdo;
    if (FunctionalDeviceObject)
        *FunctionalDeviceObject = nullptr;
    if (NextDeviceObject)
        *NextDeviceObject = pPdo;
}

NDIS_STATUS NdisIMInitializeDeviceInstanceEx(NDIS_HANDLE DriverHandle, PNDIS_STRING DriverInstance,
                                             NDIS_HANDLE DeviceContext) noexcept
{
    State &s = Ndis();
    DeviceInstanceRec *pRec;
    std::function<void(const std::u16string &)> fnBefore;
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        MiniportRec *pMiniport = FindRec(s.Miniports, DriverHandle);
        if (!pMiniport || !pMiniport->fLayered)
            return NDIS_STATUS_FAILURE;
        if (s.Knobs.rcDeviceInit)
            return s.Knobs.rcDeviceInit;
        auto p = std::make_unique<DeviceInstanceRec>();
        p->pMiniport = pMiniport;
        p->Name = ToU16(*DriverInstance);
        p->hContext = DeviceContext;
        pRec = p.get();
        s.Instances.push_back(std::move(p));
        fnBefore = s.fnBeforeDeviceInit;
    }
    if (fnBefore)
        fnBefore(pRec->Name);
    NDIS_MINIPORT_CHARACTERISTICS Chars;
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        if (pRec->enmPhase == DeviceInstanceRec::Phase::Cancelled)
        {
            EraseRec(s.Instances, pRec);
            return NDIS_STATUS_SUCCESS;
        }
        pRec->enmPhase = DeviceInstanceRec::Phase::Initializing;
        Chars = pRec->pMiniport->Chars;
    }
    // The request was accepted: what Initialize answers is the miniport's business, not the
    // requester's.
    NDIS_HANDLE hMiniport = ndissim::CreateHostMiniport(Chars.ReturnPacketHandler, DeviceContext);
    ndissim::SetHostMiniportHandlers(hMiniport, Chars.SendPacketsHandler, Chars.TransferDataHandler);
    ndissim::SetHostRequestHandlers(hMiniport, Chars.QueryInformationHandler, Chars.SetInformationHandler);
    NDIS_MEDIUM aMedia[] = {NdisMedium802_3};
    UINT iMedium = 0;
    NDIS_STATUS rcOpenError = 0;
    NDIS_STATUS const rc = Chars.InitializeHandler(&rcOpenError, &iMedium, aMedia, 1, hMiniport, nullptr);
    std::lock_guard<std::mutex> lock(s.Lock);
    if (rc == NDIS_STATUS_SUCCESS)
    {
        pRec->enmPhase = DeviceInstanceRec::Phase::Running;
        pRec->hMiniport = hMiniport;
    }
    else
    {
        EraseRec(s.Instances, pRec);
        ndissim::DestroyHostMiniport(hMiniport);
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisIMCancelInitializeDeviceInstance(NDIS_HANDLE DriverHandle, PNDIS_STRING DeviceInstance) noexcept
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    std::u16string const Name = ToU16(*DeviceInstance);
    for (const auto &p : s.Instances)
        if (p->pMiniport == DriverHandle && p->Name == Name && p->enmPhase == DeviceInstanceRec::Phase::Queued)
        {
            p->enmPhase = DeviceInstanceRec::Phase::Cancelled;
            return NDIS_STATUS_SUCCESS;
        }
    return NDIS_STATUS_FAILURE;
}

NDIS_STATUS NdisIMDeInitializeDeviceInstance(NDIS_HANDLE NdisMiniportHandle) noexcept
{
    return ndisSimHaltInstance([NdisMiniportHandle](const DeviceInstanceRec &r) { return r.hMiniport == NdisMiniportHandle; })
             ? NDIS_STATUS_SUCCESS
             : NDIS_STATUS_FAILURE;
}

void NdisReEnumerateProtocolBindings(NDIS_HANDLE NdisProtocolHandle) noexcept
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    if (ProtocolRec *pRec = FindRec(s.Protocols, NdisProtocolHandle))
        s.ReEnumerations[pRec]++;
}

} // extern "C"

namespace ndissim {

NDIS_HANDLE FindProtocol(const std::u16string &name)
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    for (const auto &p : s.Protocols)
        if (p->Name == name)
            return p.get();
    return nullptr;
}

NDIS_STATUS BindAdapter(NDIS_HANDLE hProtocol, const std::u16string &adapterName, const ProtocolConfig &config)
{
    bool fFound;
    NDIS_PROTOCOL_CHARACTERISTICS const Chars = ndisSimProtocolChars(hProtocol, &fFound);
    if (!fFound || !Chars.BindAdapterHandler)
        return NDIS_STATUS_FAILURE;
    std::u16string Name = adapterName;
    NDIS_STRING DeviceName{USHORT(Name.size() * 2), USHORT(Name.size() * 2), Name.data()};
    static char16_t s_wszSection[] = u"Parameters\\Adapters";
    ProtocolConfig Values = config;        // what the protocol writes there is forgotten with the bind
    NdisSimSection Section{NDIS_STRING{sizeof(s_wszSection) - 2, sizeof(s_wszSection), s_wszSection}, &Values};
    NDIS_STATUS rc = NDIS_STATUS_FAILURE;
    Chars.BindAdapterHandler(&rc, nullptr, &DeviceName, &Section, nullptr);
    return rc;
}

NDIS_STATUS UnbindAdapter(NDIS_HANDLE hProtocol, NDIS_HANDLE hBindingContext)
{
    bool fFound;
    NDIS_PROTOCOL_CHARACTERISTICS const Chars = ndisSimProtocolChars(hProtocol, &fFound);
    if (!fFound || !Chars.UnbindAdapterHandler)
        return NDIS_STATUS_FAILURE;
    NDIS_STATUS rc = NDIS_STATUS_FAILURE;
    Chars.UnbindAdapterHandler(&rc, hBindingContext, nullptr);
    return rc;
}

NDIS_STATUS PnPEvent(NDIS_HANDLE hProtocol, NDIS_HANDLE hBindingContext, NET_PNP_EVENT_CODE enmEvent, PVOID pvBuf,
                     ULONG cbBuf)
{
    bool fFound;
    NDIS_PROTOCOL_CHARACTERISTICS const Chars = ndisSimProtocolChars(hProtocol, &fFound);
    if (!fFound || !Chars.PnPEventHandler)
        return NDIS_STATUS_FAILURE;
    NET_PNP_EVENT Event{enmEvent, pvBuf, cbBuf};
    return Chars.PnPEventHandler(hBindingContext, &Event);
}

NDIS_STATUS SetPower(NDIS_HANDLE hProtocol, NDIS_HANDLE hBindingContext, NDIS_DEVICE_POWER_STATE enmState)
{
    return PnPEvent(hProtocol, hBindingContext, NetEventSetPower, &enmState, sizeof(enmState));
}

unsigned ReEnumerations(NDIS_HANDLE hProtocol)
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    auto it = s.ReEnumerations.find(static_cast<const ProtocolRec *>(hProtocol));
    return it == s.ReEnumerations.end() ? 0 : it->second;
}

std::vector<std::u16string> DeviceInstances()
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    std::vector<std::u16string> v;
    for (const auto &p : s.Instances)
        if (p->enmPhase == DeviceInstanceRec::Phase::Running)
            v.push_back(p->Name);
    return v;
}

NDIS_HANDLE DeviceMiniport(const std::u16string &name)
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    for (const auto &p : s.Instances)
        if (p->enmPhase == DeviceInstanceRec::Phase::Running && p->Name == name)
            return p->hMiniport;
    return nullptr;
}

bool HaltDevice(const std::u16string &name)
{
    return ndisSimHaltInstance([&name](const DeviceInstanceRec &r) { return r.Name == name; });
}

NDIS_STATUS InitializeMiniport(const std::u16string &driverName, const std::u16string &adapterId, PDEVICE_OBJECT pPdo,
                               NDIS_HANDLE *phHost)
{
    *phHost = nullptr;
    State &s = Ndis();
    NDIS_MINIPORT_CHARACTERISTICS Chars;
    MiniportRec *pMiniport = nullptr;
    ProtocolConfig *pParams;
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        for (const auto &p : s.Miniports)
            if (!p->fLayered && ToU16(p->pWrapper->pDriver->DriverName) == driverName)
                pMiniport = p.get();
        if (!pMiniport)
            return NDIS_STATUS_FAILURE;
        Chars = pMiniport->Chars;
        pParams = &s.AdapterParams[adapterId];
    }
    // The adapter context comes with NdisMSetAttributesEx; until then the host knows none.
    NDIS_HANDLE hHost = CreateHostMiniport(Chars.ReturnPacketHandler, nullptr);
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        s.HostedMiniports[hHost] = State::Hosted{pMiniport, nullptr, pPdo};
    }
    NdisSimAdapterContext Ctx{pParams};
    NDIS_MEDIUM aMedia[] = {NdisMedium802_3};
    UINT iMedium = 0;
    NDIS_STATUS rcOpenError = 0;
    NDIS_STATUS const rc = Chars.InitializeHandler(&rcOpenError, &iMedium, aMedia, 1, hHost, &Ctx);
    if (rc != NDIS_STATUS_SUCCESS)
    {
        {
            std::lock_guard<std::mutex> lock(s.Lock);
            s.HostedMiniports.erase(hHost);
        }
        DestroyHostMiniport(hHost);
        return rc;
    }
    NDIS_HANDLE const hContext = HostMiniportContext(hHost);
    SetHostMiniportHandlers(hHost, Chars.SendPacketsHandler, Chars.TransferDataHandler);
    SetHostRequestHandlers(hHost, Chars.QueryInformationHandler, Chars.SetInformationHandler);
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        s.HostedMiniports[hHost].hContext = hContext;
    }
    *phHost = hHost;
    return rc;
}

void HaltMiniport(NDIS_HANDLE hHost)
{
    State &s = Ndis();
    State::Hosted h{};
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        auto it = s.HostedMiniports.find(hHost);
        if (it == s.HostedMiniports.end())
            return;
        h = it->second;
        s.HostedMiniports.erase(it);
    }
    h.pMiniport->Chars.HaltHandler(h.hContext);
    DestroyHostMiniport(hHost);
}

ProtocolConfig &AdapterParams(const std::u16string &adapterId)
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    return s.AdapterParams[adapterId];
}

void SetBeforeDeviceInit(std::function<void(const std::u16string &name)> fn)
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    s.fnBeforeDeviceInit = std::move(fn);
}

} // namespace ndissim
