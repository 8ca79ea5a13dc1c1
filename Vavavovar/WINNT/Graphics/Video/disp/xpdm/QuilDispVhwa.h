// Host video acceleration commands of the display driver: created in the channel heap, sent to
// the host waiting, with a completion routine or without waiting, and their completions collected
// from the host commands the miniport queues for this display.
#pragma once

#include "QuilDisp.h"

#include <QuilDev/VHWA.h>

/** Pool tag of the acceleration records. */
inline constexpr ULONG QUIL_DISP_VHWA_TAG = 0x41574856;   // "VHWA"

/** Zeroed non-paged pool for the acceleration records, and its release. */
void *quilDispVhwaAlloc(size_t cb) noexcept;
void quilDispVhwaFree(void *pv) noexcept;

using PFNDISPVHWACOMPLETION = void (*)(DispPdev *pDev, struct DispVhwaCmd *pCmd, void *pvContext);

/** The driver's record of one command; the command itself lies in the channel heap, where the
 *  host may write, so the completion routine and context stay here. */
struct DispVhwaCmd
{
    QuilVhwaCommand *pHdr;
    uint32_t offBuffer;   ///< the buffer's video memory offset, as the host names it
    uint32_t cRefs;
    PFNDISPVHWACOMPLETION pfnCompletion;
    void *pvContext;
    void *pvContext2;
    DispVhwaCmd *pNextPending;
};

inline void *quilDispVhwaBody(DispVhwaCmd *pCmd) noexcept
{
    return pCmd->pHdr + 1;
}

/** Runs completion processing first; null when the channel heap has no room. */
DispVhwaCmd *quilDispVhwaCreate(DispPdev *pDev, uint32_t uCode, uint32_t cbBody) noexcept;
void quilDispVhwaRelease(DispPdev *pDev, DispVhwaCmd *pCmd) noexcept;
/** True when the command completed. */
bool quilDispVhwaSubmitWait(DispPdev *pDev, DispVhwaCmd *pCmd) noexcept;
void quilDispVhwaSubmitCompletion(DispPdev *pDev, DispVhwaCmd *pCmd, PFNDISPVHWACOMPLETION pfn, void *pvContext,
                                  void *pvContext2 = nullptr) noexcept;
/** The command is released when the host hands it back. */
void quilDispVhwaSubmitNoWait(DispPdev *pDev, DispVhwaCmd *pCmd) noexcept;
void quilDispVhwaProcessCompletions(DispPdev *pDev) noexcept;
