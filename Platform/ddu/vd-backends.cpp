// The back-end table in reporting order, its lookup, and VDBackendInfo.
#include "vd-backends-internal.h"

#include <rt/utf8.h>

namespace {

// Keeps the current back-end table as a shared pointer and count that start at the built-in array.
// Lookups, the listing and VDBackendInfo read that pair, and vdReplaceBackends sets both halves
// together. Nothing here guards the pair, so it must not be swapped while another thread uses it.
const VDBackend *const g_apBuiltins[] = {&g_VDBackendQdi, &g_VDBackendVmdk, &g_VDBackendRaw, &g_VDBackendVhd,
                                         &g_VDBackendIscsi};

const VDBackend *const *g_papBackends = g_apBuiltins;
unsigned g_cBackends = sizeof(g_apBuiltins) / sizeof(g_apBuiltins[0]);

} // namespace

const VDBackend *const *vdBackends(unsigned *pcBackends) noexcept
{
    *pcBackends = g_cBackends;
    return g_papBackends;
}

const VDBackend *vdFindBackend(const char *pszName) noexcept
{
    for (unsigned i = 0; i < g_cBackends; i++)
        if (RTStrICmp(g_papBackends[i]->pszName, pszName) == 0)
            return g_papBackends[i];
    return nullptr;
}

// Searches the built-in array rather than the current table, so a built-in record can still be
// found after a replacement.
const VDBackend *vdFindBuiltinBackend(const char *pszName) noexcept
{
    for (const VDBackend *pBackend : g_apBuiltins)
        if (RTStrICmp(pBackend->pszName, pszName) == 0)
            return pBackend;
    return nullptr;
}

void vdReplaceBackends(const VDBackend *const *papBackends, unsigned cBackends) noexcept
{
    if (papBackends)
    {
        g_papBackends = papBackends;
        g_cBackends = cBackends;
    }
    else
    {
        g_papBackends = g_apBuiltins;
        g_cBackends = sizeof(g_apBuiltins) / sizeof(g_apBuiltins[0]);
    }
}

int VDBackendInfo(unsigned cEntriesAlloc, VDBACKENDINFO *pEntries, unsigned *pcEntriesUsed) noexcept
{
    if (!RT_VALID_PTR(pcEntriesUsed) || (cEntriesAlloc && !RT_VALID_PTR(pEntries)))
        return VERR_INVALID_PARAMETER;
    *pcEntriesUsed = g_cBackends;
    // The count is already stored here, so a caller may pass 0 and null to learn the size needed.
    // With the five built-ins, room for four gives VERR_BUFFER_OVERFLOW, a count of 5 and no
    // entries written.
    if (cEntriesAlloc < g_cBackends)
        return VERR_BUFFER_OVERFLOW;
    for (unsigned i = 0; i < g_cBackends; i++)
    {
        pEntries[i] = VDBACKENDINFO{};
        pEntries[i].pszBackend = g_papBackends[i]->pszName;
        pEntries[i].uBackendCaps = g_papBackends[i]->fCaps;
        pEntries[i].paFileExtensions = g_papBackends[i]->paExtensions;
        pEntries[i].paConfigInfo = g_papBackends[i]->paKeys;
    }
    return VINF_SUCCESS;
}
