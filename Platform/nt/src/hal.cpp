// Port I/O dispatched by range to device models, the first serial port captured, and
// interrupt objects that models raise.
//
// Linux notes:
// - A raised interrupt runs the connected service routines on the raising thread (at the
//   interrupt's IRQL, under its lock), not on a processor chosen by the hardware.
#include "kernel.h"

#include <nt/hal.h>
#include <nt/pnp.h>

#include <condition_variable>
#include <cstring>
#include <atomic>
#include <map>

namespace {

struct Range
{
    uint16_t cPorts;
    ntsim::PortModel *pModel;
};

std::mutex g_PortLock;
std::map<uint16_t, Range> g_Ranges;
std::mutex g_ComLock;
std::string g_Com1;

constexpr uint16_t kCom1 = 0x3F8;

ntsim::PortModel *ModelFor(uint16_t uPort)
{
    std::lock_guard<std::mutex> lock(g_PortLock);
    auto it = g_Ranges.upper_bound(uPort);
    if (it == g_Ranges.begin())
        return nullptr;
    --it;
    return uPort < it->first + it->second.cPorts ? it->second.pModel : nullptr;
}

uint32_t PortIn(uintptr_t uPort, unsigned cb)
{
    auto u = static_cast<uint16_t>(uPort);
    if (ntsim::PortModel *p = ModelFor(u))
        return p->Read(u, cb);
    if (u == kCom1 + 5)
        return 0x60;                       // line status: transmitter empty
    return cb == 1 ? 0xFF : cb == 2 ? 0xFFFF : 0xFFFFFFFF;   // nothing decodes the port
}

void PortOut(uintptr_t uPort, unsigned cb, uint32_t v)
{
    auto u = static_cast<uint16_t>(uPort);
    if (ntsim::PortModel *p = ModelFor(u))
        p->Write(u, cb, v);
    else if (u == kCom1)
    {
        std::lock_guard<std::mutex> lock(g_ComLock);
        g_Com1 += static_cast<char>(v);
    }
}

/** A string write reaches a model as one call; the serial port takes it unit by unit. */
template <typename T>
void PortOutString(uintptr_t uPort, const T *paUnits, ULONG cUnits)
{
    auto u = static_cast<uint16_t>(uPort);
    if (ntsim::PortModel *p = ModelFor(u))
        p->WriteString(u, sizeof(T), paUnits, cUnits);
    else
        for (ULONG i = 0; i < cUnits; i++)
            PortOut(uPort, sizeof(T), paUnits[i]);
}

} // namespace

/** An interrupt object: its routine, lock and levels. */
struct _KINTERRUPT
{
    PKSERVICE_ROUTINE pfnIsr;
    PVOID pvCtx;
    PKSPIN_LOCK pLock;
    KSPIN_LOCK ownLock;
    ULONG uVector;
    KIRQL irql;
    KIRQL syncIrql;
    KINTERRUPT_MODE mode;
    bool fShared;
    /** Raises running its routine now (under g_IntLock); disconnecting waits for none. */
    unsigned cRaising = 0;
};

namespace {
std::mutex g_IntLock;
std::condition_variable g_IntIdle;
std::multimap<ULONG, PKINTERRUPT> g_Interrupts;
} // namespace

namespace {

/** Bit n: bus addresses on interface type n do not translate. */
std::atomic<uint32_t> g_fUntranslatableBuses{0};

} // namespace

namespace ntsim {

namespace detail {
void HalBusReset()
{
    g_fUntranslatableBuses = 0;
    // Interrupts still connected belong to drivers that stay loaded until the kernel stops (a
    // port driver without unload): their images go with it, so their routines must too.
    std::lock_guard<std::mutex> lock(g_IntLock);
    for (auto &[uVector, pInt] : g_Interrupts)
        delete pInt;
    g_Interrupts.clear();
}
} // namespace detail

void SetUntranslatableBus(INTERFACE_TYPE enmType, bool fUntranslatable)
{
    uint32_t const fBit = 1u << (static_cast<unsigned>(enmType) & 31);
    if (fUntranslatable)
        g_fUntranslatableBuses |= fBit;
    else
        g_fUntranslatableBuses &= ~fBit;
}

void PortModel::WriteString(uint16_t uPort, unsigned cb, const void *pvUnits, uint32_t cUnits)
{
    auto const *pb = static_cast<const uint8_t *>(pvUnits);
    for (uint32_t i = 0; i < cUnits; i++, pb += cb)
    {
        uint32_t v = 0;
        memcpy(&v, pb, cb);                // little-endian units
        Write(uPort, cb, v);
    }
}

std::string TakeCom1()
{
    std::lock_guard<std::mutex> lock(g_ComLock);
    std::string s;
    s.swap(g_Com1);
    return s;
}

void AddPortRange(uint16_t uFirst, uint16_t cPorts, PortModel *pModel)
{
    std::lock_guard<std::mutex> lock(g_PortLock);
    g_Ranges[uFirst] = Range{cPorts, pModel};
}

void RemovePortRange(uint16_t uFirst)
{
    std::lock_guard<std::mutex> lock(g_PortLock);
    g_Ranges.erase(uFirst);
}

namespace {

bool RaiseLine(ULONG uVector, bool fDpcsHere)
{
    std::vector<PKINTERRUPT> v;
    {
        std::lock_guard<std::mutex> lock(g_IntLock);
        auto [first, last] = g_Interrupts.equal_range(uVector);
        for (auto it = first; it != last; ++it)
        {
            it->second->cRaising++;
            v.push_back(it->second);
        }
    }
    bool fClaimed = false;
    _KTHREAD *pThread = ntsim::detail::CurThread();
    fDpcsHere = fDpcsHere && ntsim::detail::BeginDpcsHere();
    for (PKINTERRUPT p : v)
    {
        bool fIf = pThread->fInterruptsEnabled;
        KIRQL old = KeAcquireInterruptSpinLock(p);
        pThread->fInterruptsEnabled = false;
        fClaimed = p->pfnIsr(p, p->pvCtx) || fClaimed;
        pThread->fInterruptsEnabled = fIf;
        KeReleaseInterruptSpinLock(p, old);
        if (fClaimed && p->mode == Latched)
            break;
    }
    {
        std::lock_guard<std::mutex> lock(g_IntLock);
        for (PKINTERRUPT p : v)
            p->cRaising--;
    }
    g_IntIdle.notify_all();
    if (fDpcsHere)
        ntsim::detail::EndDpcsHere();
    return fClaimed;
}

} // namespace

bool RaiseInterrupt(ULONG uVector)
{
    return RaiseLine(uVector, false);
}

bool RaiseInterruptAndRunDpcs(ULONG uVector)
{
    return RaiseLine(uVector, true);
}

} // namespace ntsim

extern "C" {

BOOLEAN HalTranslateBusAddress(INTERFACE_TYPE InterfaceType, ULONG, PHYSICAL_ADDRESS BusAddress, PULONG AddressSpace,
                               PPHYSICAL_ADDRESS TranslatedAddress) noexcept
{
    // One flat machine: ports stay ports and memory stays memory at the same address.
    // Compared as a number: a caller may pass a value outside the enumeration's names.
    int const iType = static_cast<int>(InterfaceType);
    if (iType < static_cast<int>(Internal) || iType > 15
        || (g_fUntranslatableBuses.load() & (1u << static_cast<unsigned>(iType))))
        return FALSE;
    (void)AddressSpace;
    *TranslatedAddress = BusAddress;
    return TRUE;
}

UCHAR READ_PORT_UCHAR(PUCHAR Port) noexcept { return static_cast<UCHAR>(PortIn(uintptr_t(Port), 1)); }
USHORT READ_PORT_USHORT(PUSHORT Port) noexcept { return static_cast<USHORT>(PortIn(uintptr_t(Port), 2)); }
ULONG READ_PORT_ULONG(PULONG Port) noexcept { return PortIn(uintptr_t(Port), 4); }
void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) noexcept { PortOut(uintptr_t(Port), 1, Value); }
void WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) noexcept { PortOut(uintptr_t(Port), 2, Value); }
void WRITE_PORT_ULONG(PULONG Port, ULONG Value) noexcept { PortOut(uintptr_t(Port), 4, Value); }

void READ_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count) noexcept
{
    for (ULONG i = 0; i < Count; i++)
        Buffer[i] = READ_PORT_UCHAR(Port);
}
void READ_PORT_BUFFER_USHORT(PUSHORT Port, PUSHORT Buffer, ULONG Count) noexcept
{
    for (ULONG i = 0; i < Count; i++)
        Buffer[i] = READ_PORT_USHORT(Port);
}
void READ_PORT_BUFFER_ULONG(PULONG Port, PULONG Buffer, ULONG Count) noexcept
{
    for (ULONG i = 0; i < Count; i++)
        Buffer[i] = READ_PORT_ULONG(Port);
}
void WRITE_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count) noexcept
{
    PortOutString(uintptr_t(Port), Buffer, Count);
}
void WRITE_PORT_BUFFER_USHORT(PUSHORT Port, PUSHORT Buffer, ULONG Count) noexcept
{
    PortOutString(uintptr_t(Port), Buffer, Count);
}
void WRITE_PORT_BUFFER_ULONG(PULONG Port, PULONG Buffer, ULONG Count) noexcept
{
    PortOutString(uintptr_t(Port), Buffer, Count);
}

UCHAR __inbyte(USHORT Port) noexcept { return static_cast<UCHAR>(PortIn(Port, 1)); }
void __outbyte(USHORT Port, UCHAR Data) noexcept { PortOut(Port, 1, Data); }

NTSTATUS IoConnectInterrupt(PKINTERRUPT *InterruptObject, PKSERVICE_ROUTINE ServiceRoutine, PVOID ServiceContext,
                            PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql, KIRQL SynchronizeIrql,
                            KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector, KAFFINITY, BOOLEAN) noexcept
{
    if (SynchronizeIrql < Irql)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(g_IntLock);
    auto [first, last] = g_Interrupts.equal_range(Vector);
    for (auto it = first; it != last; ++it)
        if (!it->second->fShared || !ShareVector)
            return STATUS_INVALID_PARAMETER;   // the line is taken exclusively
    auto *p = new _KINTERRUPT{ServiceRoutine, ServiceContext, SpinLock, 0, Vector, Irql, SynchronizeIrql,
                              InterruptMode, ShareVector != FALSE};
    if (!p->pLock)
        p->pLock = &p->ownLock;
    g_Interrupts.emplace(Vector, p);
    *InterruptObject = p;
    return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT InterruptObject) noexcept
{
    {
        // Once disconnected, the routine runs no more: a raise still in it is waited for.
        std::unique_lock<std::mutex> lock(g_IntLock);
        for (auto it = g_Interrupts.begin(); it != g_Interrupts.end(); ++it)
            if (it->second == InterruptObject)
            {
                g_Interrupts.erase(it);
                break;
            }
        g_IntIdle.wait(lock, [InterruptObject] { return InterruptObject->cRaising == 0; });
    }
    delete InterruptObject;
}

KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT Interrupt) noexcept
{
    KIRQL old = KeGetCurrentIrql();
    if (old < Interrupt->syncIrql)
        KfRaiseIrql(Interrupt->syncIrql);
    KeAcquireSpinLockAtDpcLevel(Interrupt->pLock);
    return old;
}

void KeReleaseInterruptSpinLock(PKINTERRUPT Interrupt, KIRQL OldIrql) noexcept
{
    KeReleaseSpinLockFromDpcLevel(Interrupt->pLock);
    KfLowerIrql(OldIrql);
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                               PVOID SynchronizeContext) noexcept
{
    KIRQL old = KeAcquireInterruptSpinLock(Interrupt);
    BOOLEAN f = SynchronizeRoutine(SynchronizeContext);
    KeReleaseInterruptSpinLock(Interrupt, old);
    return f;
}

} // extern "C"
