// Lookups of status codes, Windows error codes and COM results.
#include "errmsg-internal.h"
#include "status-tables.h"

#include <rt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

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

/**
 * The positions of a table's records ordered by code, records of one code in table order:
 * a lookup, which for an unknown code would otherwise read the whole table (twice for an
 * HRESULT), takes a binary search. Built on the first lookup.
 */
template <typename Record>
std::vector<uint32_t> indexByCode(const Record *paRecords, size_t cRecords)
{
    std::vector<uint32_t> aiRecords(cRecords);
    for (size_t i = 0; i < cRecords; i++)
        aiRecords[i] = static_cast<uint32_t>(i);
    std::stable_sort(aiRecords.begin(), aiRecords.end(), [paRecords](uint32_t a, uint32_t b) {
        return paRecords[a].iCode < paRecords[b].iCode;
    });
    return aiRecords;
}

/** The positions of the records whose code is iCode, in table order. */
template <typename Record>
std::pair<const uint32_t *, const uint32_t *> recordsOf(const std::vector<uint32_t> &aiIndex,
                                                        const Record *paRecords, int32_t iCode)
{
    const uint32_t *piFirst = std::lower_bound(aiIndex.data(), aiIndex.data() + aiIndex.size(), iCode,
                                               [paRecords](uint32_t i, int32_t iValue) {
                                                   return paRecords[i].iCode < iValue;
                                               });
    const uint32_t *piEnd = piFirst;
    while (piEnd != aiIndex.data() + aiIndex.size() && paRecords[*piEnd].iCode == iCode)
        piEnd++;
    return {piFirst, piEnd};
}

const std::vector<uint32_t> &statusIndex()
{
    static const std::vector<uint32_t> s_aiIndex = indexByCode(rt::err::g_aStatusMsgs, rt::err::g_cStatusMsgs);
    return s_aiIndex;
}

const std::vector<uint32_t> &winIndex()
{
    static const std::vector<uint32_t> s_aiIndex = indexByCode(rt::err::g_aWinMsgs, rt::err::g_cWinMsgs);
    return s_aiIndex;
}

} // namespace

namespace rt::err {

PCRTSTATUSMSG findStatus(int rc) noexcept
{
    auto const [piFirst, piEnd] = recordsOf(statusIndex(), g_aStatusMsgs, rc);
    for (const uint32_t *pi = piFirst; pi != piEnd; pi++)
        if (!isRangeMarker(g_aStatusMsgs[*pi].pszDefine))
            return &g_aStatusMsgs[*pi];
    return piFirst != piEnd ? &g_aStatusMsgs[piEnd[-1]] : nullptr;
}

PCRTWINERRMSG findWinError(int32_t rc, PCRTWINERRMSG *ppWrapped) noexcept
{
    *ppWrapped = nullptr;
    auto const [piFirst, piEnd] = recordsOf(winIndex(), g_aWinMsgs, rc);
    if (piFirst != piEnd)
        return &g_aWinMsgs[*piFirst];

    // An HRESULT wrapping a Windows error is named after the error it wraps; the low half of one
    // of the API's own codes (its facility, 0xBB: api-result-codes.txt) is no Windows error.
    if (((static_cast<uint32_t>(rc) >> 16) & 0x7FFu) == 0xBBu)
        return nullptr;
    uint32_t const uLow = static_cast<uint32_t>(rc) & 0xFFFF;
    auto const [piWrapped, piWrappedEnd] = recordsOf(winIndex(), g_aWinMsgs, static_cast<int32_t>(uLow));
    if (piWrapped != piWrappedEnd)
        *ppWrapped = &g_aWinMsgs[*piWrapped];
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
