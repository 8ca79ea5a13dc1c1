// Miniport and protocol registration: the characteristics records are checked for their 5.0
// size and version and kept, with the association of a layered miniport to its protocol.
#include "ndis-state.h"

using namespace ndissim::detail;

namespace {

// Both parts must match, so a 5.1 record is refused just as a 4.0 one is.
bool ndisSimIsVersion50(UCHAR bMajor, UCHAR bMinor)
{
    return bMajor == NDIS_DRIVER_MAJOR_VERSION && bMinor == NDIS_DRIVER_MINOR_VERSION;
}

// Common path of the two miniport registration calls; only fLayered and phDriver differ between
// them. The handle is matched against record addresses and never dereferenced, so a stale or null
// wrapper handle ends in NDIS_STATUS_FAILURE.
NDIS_STATUS ndisSimAddMiniport(NDIS_HANDLE hWrapper, PNDIS_MINIPORT_CHARACTERISTICS pChars, UINT cbChars,
                               bool fLayered, NDIS_HANDLE *phDriver)
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    WrapperRec *pWrapper = FindRec(s.Wrappers, hWrapper);
    // The order matters: the version fields are read only once the pointer is known to be non-null
    // and the size to be that of the whole record.
    if (!pWrapper || !pChars || cbChars != sizeof(*pChars)
        || !ndisSimIsVersion50(pChars->MajorNdisVersion, pChars->MinorNdisVersion))
        return NDIS_STATUS_FAILURE;
    // A non-zero knob becomes the result. It is looked at after the argument checks, so bad
    // arguments still give NDIS_STATUS_FAILURE, and before anything is stored.
    if (s.Knobs.rcRegisterMiniport)
        return s.Knobs.rcRegisterMiniport;
    auto pRec = std::make_unique<MiniportRec>();
    pRec->pWrapper = pWrapper;
    pRec->Chars = *pChars;
    pRec->fLayered = fLayered;
    // The record's address is the handle. Moving the unique_ptr into the list, or the list
    // growing, does not move the record, so the handle holds until the record is erased.
    if (phDriver)
        *phDriver = pRec.get();
    s.Miniports.push_back(std::move(pRec));
    return NDIS_STATUS_SUCCESS;
}

} // namespace

extern "C" {

NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle, PNDIS_MINIPORT_CHARACTERISTICS MiniportCharacteristics,
                                  UINT CharacteristicsLength) noexcept
{
    return ndisSimAddMiniport(NdisWrapperHandle, MiniportCharacteristics, CharacteristicsLength, false, nullptr);
}

NDIS_STATUS NdisIMRegisterLayeredMiniport(NDIS_HANDLE NdisWrapperHandle,
                                          PNDIS_MINIPORT_CHARACTERISTICS MiniportCharacteristics,
                                          UINT CharacteristicsLength, PNDIS_HANDLE DriverHandle) noexcept
{
    *DriverHandle = nullptr;
    return ndisSimAddMiniport(NdisWrapperHandle, MiniportCharacteristics, CharacteristicsLength, true, DriverHandle);
}

// Erasing frees the record and ends the handle. Unknown handles and plain miniports are ignored
// without a report.
void NdisIMDeregisterLayeredMiniport(NDIS_HANDLE DriverHandle) noexcept
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    if (MiniportRec *pRec = FindRec(s.Miniports, DriverHandle); pRec && pRec->fLayered)
        EraseRec(s.Miniports, pRec);
}

// Keeps a bare pointer to the protocol record; NdisDeregisterProtocol clears it before that record
// is freed. Nothing changes unless both handles are known and the miniport is layered.
void NdisIMAssociateMiniport(NDIS_HANDLE DriverHandle, NDIS_HANDLE ProtocolHandle) noexcept
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    MiniportRec *pMiniport = FindRec(s.Miniports, DriverHandle);
    ProtocolRec *pProtocol = FindRec(s.Protocols, ProtocolHandle);
    if (pMiniport && pMiniport->fLayered && pProtocol)
        pMiniport->pProtocol = pProtocol;
}

void NdisRegisterProtocol(PNDIS_STATUS Status, PNDIS_HANDLE NdisProtocolHandle,
                          PNDIS_PROTOCOL_CHARACTERISTICS ProtocolCharacteristics, UINT CharacteristicsLength) noexcept
{
    *NdisProtocolHandle = nullptr;
    PNDIS_PROTOCOL_CHARACTERISTICS pChars = ProtocolCharacteristics;
    // These checks touch only the caller's record, so they run before the lock is taken. A
    // protocol without a name is refused too.
    if (!pChars || CharacteristicsLength != sizeof(*pChars)
        || !ndisSimIsVersion50(pChars->MajorNdisVersion, pChars->MinorNdisVersion) || !pChars->Name.Length)
    {
        *Status = NDIS_STATUS_FAILURE;
        return;
    }
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    if (s.Knobs.rcRegisterProtocol)
    {
        *Status = s.Knobs.rcRegisterProtocol;
        return;
    }
    auto pRec = std::make_unique<ProtocolRec>();
    pRec->Name = ToU16(pChars->Name);
    pRec->Chars = *pChars;
    // The copied characteristics still point at the caller's name, which may be gone after the
    // call. The pointer is turned to the record's own string, which stays put because the record
    // lives on the heap and only its unique_ptr moves.
    pRec->Chars.Name.Buffer = pRec->Name.data();
    *NdisProtocolHandle = pRec.get();
    s.Protocols.push_back(std::move(pRec));
    *Status = NDIS_STATUS_SUCCESS;
}

void NdisDeregisterProtocol(PNDIS_STATUS Status, NDIS_HANDLE NdisProtocolHandle) noexcept
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    ProtocolRec *pRec = FindRec(s.Protocols, NdisProtocolHandle);
    if (!pRec)
    {
        *Status = NDIS_STATUS_FAILURE;
        return;
    }
    // Miniports tied to this protocol outlive it. Without this, Registered() would read the name
    // through a freed record.
    for (const std::unique_ptr<MiniportRec> &p : s.Miniports)
        if (p->pProtocol == pRec)
            p->pProtocol = nullptr;
    // The map is keyed by the record's address, which a later registration may be given again; a
    // left-over entry would then count for the wrong protocol.
    s.ReEnumerations.erase(pRec);
    EraseRec(s.Protocols, pRec);
    *Status = NDIS_STATUS_SUCCESS;
}

} // extern "C"

namespace ndissim {

// Takes a snapshot under the lock: names are copied out, so the result stays usable after later
// deregistrations. Driver names are read through the driver objects, which must therefore live as
// long as their wrappers are listed.
Registrations Registered()
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    Registrations r;
    for (const std::unique_ptr<WrapperRec> &p : s.Wrappers)
    {
        r.Wrappers.push_back(ToU16(p->pDriver->DriverName));
        if (p->pfnUnload)
            r.UnloadHandlers.push_back(ToU16(p->pDriver->DriverName));
    }
    for (const std::unique_ptr<MiniportRec> &p : s.Miniports)
        r.Miniports.push_back(Miniport{ToU16(p->pWrapper->pDriver->DriverName), p->Chars.MajorNdisVersion,
                                       p->Chars.MinorNdisVersion, p->fLayered,
                                       p->pProtocol ? p->pProtocol->Name : std::u16string()});
    for (const std::unique_ptr<ProtocolRec> &p : s.Protocols)
        r.Protocols.push_back(p->Name);
    for (const std::unique_ptr<DeviceRec> &p : s.Devices)
        r.Devices.push_back(p->Name);
    return r;
}

// The reference stays good across Reset(), which assigns fresh values to the same object.
Faults &Knobs()
{
    return Ndis().Knobs;
}

// Records that point at others are dropped before those they point at: devices and miniports
// before wrappers, miniports before protocols. Only the bookkeeping goes; no device object or
// symbolic link is deleted here.
void Reset()
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    s.Devices.clear();
    s.Instances.clear();
    s.ReEnumerations.clear();
    s.AdapterParams.clear();
    s.HostedMiniports.clear();
    s.fnBeforeDeviceInit = nullptr;
    s.Miniports.clear();
    s.Protocols.clear();
    s.Wrappers.clear();
    s.Knobs = Faults();
}

} // namespace ndissim
