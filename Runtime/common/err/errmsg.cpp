// Lookups of status codes, Windows error codes and COM results.
#include "errmsg-internal.h"
#include "status-tables.h"

#include <rt/format.h>

#include <atomic>
#include <cstring>

namespace {

constexpr unsigned kSlots = 4;
constexpr size_t kSlotText = rt::err::kcbUnknownText;

// Unknown codes are answered from four rotating slots per table. A slot's text stays valid
// only until four further unknown lookups of the same table; callers print it at once. The
// format engine does not use the slots (errmsg-internal.h).
char g_aszStatusSlotTexts[kSlots][kSlotText];
RTSTATUSMSG g_aStatusSlots[kSlots] = {
    { g_aszStatusSlotTexts[0], g_aszStatusSlotTexts[0], g_aszStatusSlotTexts[0], 0 },
    { g_aszStatusSlotTexts[1], g_aszStatusSlotTexts[1], g_aszStatusSlotTexts[1], 0 },
    { g_aszStatusSlotTexts[2], g_aszStatusSlotTexts[2], g_aszStatusSlotTexts[2], 0 },
    { g_aszStatusSlotTexts[3], g_aszStatusSlotTexts[3], g_aszStatusSlotTexts[3], 0 },
};
std::atomic<uint32_t> g_iStatusSlot{0};

char g_aszWinSlotTexts[kSlots][kSlotText];
RTWINERRMSG g_aWinSlots[kSlots] = {
    { g_aszWinSlotTexts[0], g_aszWinSlotTexts[0], 0 },
    { g_aszWinSlotTexts[1], g_aszWinSlotTexts[1], 0 },
    { g_aszWinSlotTexts[2], g_aszWinSlotTexts[2], 0 },
    { g_aszWinSlotTexts[3], g_aszWinSlotTexts[3], 0 },
};
std::atomic<uint32_t> g_iWinSlot{0};

/** Range markers share their value with an ordinary name and are never preferred. */
bool isRangeMarker(const char *pszDefine)
{
    return pszDefine && (std::strstr(pszDefine, "FIRST") || std::strstr(pszDefine, "LAST"));
}

} // namespace

namespace rt::err {

PCRTSTATUSMSG findStatus(int rc) noexcept
{
    size_t iFound = ~size_t(0);
    for (size_t i = 0; i < g_cStatusMsgs; i++)
    {
        if (g_aStatusMsgs[i].iCode != rc)
            continue;
        if (!isRangeMarker(g_aStatusMsgs[i].pszDefine))
            return &g_aStatusMsgs[i];
        iFound = i;
    }
    return iFound != ~size_t(0) ? &g_aStatusMsgs[iFound] : nullptr;
}

PCRTWINERRMSG findWinError(int32_t rc, PCRTWINERRMSG *ppWrapped) noexcept
{
    *ppWrapped = nullptr;
    for (size_t i = 0; i < g_cWinMsgs; i++)
        if (g_aWinMsgs[i].iCode == rc)
            return &g_aWinMsgs[i];

    // An HRESULT wrapping a Windows error is named after the error it wraps.
    uint32_t const uLow = static_cast<uint32_t>(rc) & 0xFFFF;
    for (size_t i = 0; i < g_cWinMsgs; i++)
        if (g_aWinMsgs[i].iCode == static_cast<int32_t>(uLow))
        {
            *ppWrapped = &g_aWinMsgs[i];
            break;
        }
    return nullptr;
}

void unknownStatusText(char (&szText)[kcbUnknownText], int rc) noexcept
{
    RTStrPrintf(szText, sizeof(szText), "Unknown Status 0x%X", rc);
}

void unknownWinErrorText(char (&szText)[kcbUnknownText], int32_t rc, PCRTWINERRMSG pWrapped) noexcept
{
    if (pWrapped)
        RTStrPrintf(szText, sizeof(szText), "%s 0x%X", pWrapped->pszDefine ? pWrapped->pszDefine : "", rc);
    else
        RTStrPrintf(szText, sizeof(szText), "Unknown Status 0x%X", rc);
}

} // namespace rt::err

PCRTSTATUSMSG RTErrGet(int rc)
{
    if (PCRTSTATUSMSG pMsg = rt::err::findStatus(rc))
        return pMsg;
    uint32_t const iSlot = g_iStatusSlot.exchange((g_iStatusSlot.load() + 1) % kSlots) % kSlots;
    rt::err::unknownStatusText(g_aszStatusSlotTexts[iSlot], rc);
    return &g_aStatusSlots[iSlot];
}

PCRTWINERRMSG RTErrWinGet(int32_t rc)
{
    PCRTWINERRMSG pWrapped;
    if (PCRTWINERRMSG pMsg = rt::err::findWinError(rc, &pWrapped))
        return pMsg;
    uint32_t const iSlot = g_iWinSlot.fetch_add(1) % kSlots;
    rt::err::unknownWinErrorText(g_aszWinSlotTexts[iSlot], rc, pWrapped);
    return &g_aWinSlots[iSlot];
}

PCRTWINERRMSG RTErrCOMGet(int32_t hrc)
{
    return RTErrWinGet(hrc);
}
