// Lookups of status codes, Windows error codes and COM results.
#include "status-tables.h"

#include <rt/format.h>

#include <atomic>
#include <cstring>

namespace {

constexpr unsigned kSlots = 4;
constexpr size_t kSlotText = 64;

// Unknown codes are answered from four rotating slots per table. A slot's text stays valid
// only until four further unknown lookups of the same table; callers print it at once.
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

PCRTSTATUSMSG RTErrGet(int rc)
{
    using rt::err::g_aStatusMsgs;
    size_t iFound = ~size_t(0);
    for (size_t i = 0; i < rt::err::g_cStatusMsgs; i++)
    {
        if (g_aStatusMsgs[i].iCode != rc)
            continue;
        if (!isRangeMarker(g_aStatusMsgs[i].pszDefine))
            return &g_aStatusMsgs[i];
        iFound = i;
    }
    if (iFound != ~size_t(0))
        return &g_aStatusMsgs[iFound];

    uint32_t const iSlot = g_iStatusSlot.exchange((g_iStatusSlot.load() + 1) % kSlots) % kSlots;
    RTStrPrintf(g_aszStatusSlotTexts[iSlot], kSlotText, "Unknown Status 0x%X", rc);
    return &g_aStatusSlots[iSlot];
}

PCRTWINERRMSG RTErrWinGet(int32_t rc)
{
    using rt::err::g_aWinMsgs;
    size_t const cMsgs = rt::err::g_cWinMsgs;
    for (size_t i = 0; i < cMsgs; i++)
        if (g_aWinMsgs[i].iCode == rc)
            return &g_aWinMsgs[i];

    // An HRESULT wrapping a Windows error is named after the error it wraps.
    uint32_t const uLow = static_cast<uint32_t>(rc) & 0xFFFF;
    for (size_t i = 0; i < cMsgs; i++)
        if (g_aWinMsgs[i].iCode == static_cast<int32_t>(uLow))
        {
            uint32_t const iSlot = g_iWinSlot.fetch_add(1) % kSlots;
            RTStrPrintf(g_aszWinSlotTexts[iSlot], kSlotText, "%s 0x%X",
                        g_aWinMsgs[i].pszDefine ? g_aWinMsgs[i].pszDefine : "", rc);
            return &g_aWinSlots[iSlot];
        }

    uint32_t const iSlot = g_iWinSlot.fetch_add(1) % kSlots;
    RTStrPrintf(g_aszWinSlotTexts[iSlot], kSlotText, "Unknown Status 0x%X", rc);
    return &g_aWinSlots[iSlot];
}

PCRTWINERRMSG RTErrCOMGet(int32_t hrc)
{
    return RTErrWinGet(hrc);
}
