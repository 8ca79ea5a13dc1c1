// Host-guest calls from ring 3: the parameter helpers every client uses and the connect,
// disconnect and call steps on the guest driver's 64-bit controls.
#pragma once

#include <QuilDev/HGCM.h>

#include <cstring>

inline void QuglHGCMParmUInt32Set(HGCMFunctionParameter *pParm, uint32_t u32) noexcept
{
    pParm->type = HGCM_PT_U32;
    pParm->u.value64 = 0;
    pParm->u.value32 = u32;
}

/** VERR_INVALID_PARAMETER (-2) when the host changed the type. */
inline int QuglHGCMParmUInt32Get(const HGCMFunctionParameter *pParm, uint32_t *pu32) noexcept
{
    if (pParm->type != HGCM_PT_U32)
        return -2;
    *pu32 = pParm->u.value32;
    return 0;
}

inline void QuglHGCMParmUInt64Set(HGCMFunctionParameter *pParm, uint64_t u64) noexcept
{
    pParm->type = HGCM_PT_U64;
    pParm->u.value64 = u64;
}

inline int QuglHGCMParmUInt64Get(const HGCMFunctionParameter *pParm, uint64_t *pu64) noexcept
{
    if (pParm->type != HGCM_PT_U64)
        return -2;
    *pu64 = pParm->u.value64;
    return 0;
}

inline void QuglHGCMParmPtrSet(HGCMFunctionParameter *pParm, void *pv, uint32_t cb) noexcept
{
    pParm->type = HGCM_PT_LIN;
    pParm->u.Pointer.size = cb;
    pParm->u.Pointer.linearAddr = reinterpret_cast<uintptr_t>(pv);
}

inline void QuglHGCMParmPtrSetString(HGCMFunctionParameter *pParm, const char *psz) noexcept
{
    pParm->type = HGCM_PT_LIN_IN;
    pParm->u.Pointer.size = static_cast<uint32_t>(std::strlen(psz) + 1);
    pParm->u.Pointer.linearAddr = reinterpret_cast<uintptr_t>(psz);
}

/** Connects to a host service by name; the client id is stored on success. */
int quglR3HGCMConnect(const char *pszService, uint32_t *pidClient) noexcept;
/** One call: the record (result preset to VERR_WRONG_ORDER by the caller's helper) with its
 *  parameters; the control's converted error when it fails, else the record's result. */
int quglR3HGCMCall(QuilGuestHGCMCallInfo *pInfo, size_t cbInfo) noexcept;
/** The same, answering only the control's status (the record's result left to the caller). */
int quglR3HGCMCallControl(QuilGuestHGCMCallInfo *pInfo, size_t cbInfo) noexcept;
/** The same as a timed call (the prefix first, always interruptible). */
int quglR3HGCMCallTimed(QuilGuestHGCMCallInfoTimed *pInfo, size_t cbInfo) noexcept;
/** A call whose buffer parameters the caller uses one way only (bit i for parameter i): the
 *  answer of a buffer of fToHostOnly is not read, the bytes of one of fFromHostOnly are not
 *  sent (the host may see zeros there). The record goes to the driver as it is. */
int quglR3HGCMCallOneWay(QuilGuestHGCMCallInfo *pInfo, size_t cbInfo, uint32_t fToHostOnly,
                         uint32_t fFromHostOnly) noexcept;

/** A call record with room for N parameters, result preset to VERR_WRONG_ORDER. */
template <unsigned N>
struct QuglR3CallRecord
{
    QuilGuestHGCMCallInfo hdr;
    HGCMFunctionParameter a[N ? N : 1];

    QuglR3CallRecord(uint32_t idClient, uint32_t uFunction, uint32_t cParms = N) noexcept
    {
        std::memset(static_cast<void *>(this), 0, sizeof(*this));
        hdr.result = -22;
        hdr.u32ClientID = idClient;
        hdr.u32Function = uFunction;
        hdr.cParms = cParms;
    }
    /** The whole record goes to the driver, whatever count it carries. */
    int Call() noexcept { return quglR3HGCMCall(&hdr, Size()); }
    int Control() noexcept { return quglR3HGCMCallControl(&hdr, Size()); }
    /** Call() with buffers used one way only (quglR3HGCMCallOneWay). */
    int CallOneWay(uint32_t fToHostOnly, uint32_t fFromHostOnly) noexcept
    {
        return quglR3HGCMCallOneWay(&hdr, Size(), fToHostOnly, fFromHostOnly);
    }
    static constexpr size_t Size() noexcept { return sizeof(QuilGuestHGCMCallInfo) + sizeof(HGCMFunctionParameter) * N; }
};
