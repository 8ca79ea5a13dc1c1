// What the video sources share inside the library: port access through the driver's services
// table, and the miniport's three-piece log lines.
#pragma once

#include <quilvideo/HGSMIBase.h>
#include <quilvideo/QuilVideoServices.h>

#include <rt/err.h>
#include <rt/log.h>

#include <cstdint>

inline uint16_t quilVideoInU16(uint16_t uPort) noexcept
{
    const QuilVideoServices *p = QuilVideoGetServices();
    return p ? p->pfnReadPortU16(p->pvUser, uPort) : 0xFFFF;
}

inline void quilVideoOutU16(uint16_t uPort, uint16_t u16) noexcept
{
    if (const QuilVideoServices *p = QuilVideoGetServices())
        p->pfnWritePortU16(p->pvUser, uPort, u16);
}

inline uint32_t quilVideoInU32(uint16_t uPort) noexcept
{
    const QuilVideoServices *p = QuilVideoGetServices();
    return p ? p->pfnReadPortU32(p->pvUser, uPort) : 0xFFFFFFFF;
}

inline void quilVideoOutU32(uint16_t uPort, uint32_t u32) noexcept
{
    if (const QuilVideoServices *p = QuilVideoGetServices())
        p->pfnWritePortU32(p->pvUser, uPort, u32);
}

/** One miniport log line as the host's log port expects it: the prefix with the reporting
 *  function's name, the message, and the line end, each written on its own. */
inline void quilVideoLogRel(const char *pszFunction, const char *pszMessage) noexcept
{
    RTLogBackdoorPrintf("QuilMP::%Rfn: ", pszFunction);
    RTLogBackdoorPrintf("%s", pszMessage);
    RTLogBackdoorPrintf("\n");
}

/**
 * One message the guest sends and waits for: a buffer of cbData bytes from the guest heap,
 * filled by fill(T *), submitted with one port write (the host answers in place), read back by
 * read(T *) after a successful submission, and freed. VERR_NO_MEMORY without a buffer,
 * VERR_INVALID_PARAMETER when the buffer has no offset; otherwise the submission's status.
 */
template <typename T, typename Fill, typename Read>
int quilVideoSendMessage(HGSMIGuestContext *pCtx, uint8_t u8Channel, uint16_t u16Info, uint32_t cbData, Fill fill,
                         Read read) noexcept
{
    auto *p = static_cast<T *>(QuilHGSMIBufferAlloc(pCtx, cbData, u8Channel, u16Info));
    if (!p)
        return VERR_NO_MEMORY;
    fill(p);
    int rc = QuilHGSMIBufferSubmit(pCtx, p);
    if (RT_SUCCESS(rc))
        read(p);
    QuilHGSMIBufferFree(pCtx, p);
    return rc;
}
