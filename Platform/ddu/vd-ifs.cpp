// Interface records: adding them in front of a list, and finding them with their tables checked.
#include "vd-ifs-internal.h"

#include <cstdarg>

namespace {

// Links caller-owned interface records into lists and later pulls typed callback tables out of
// them. Both directions use the same check: the first two 32-bit words of a table must be its size
// and its type. The collect functions run one lookup per type and store what it finds. A type that
// is absent from the list is no error and leaves a null table, which vdErrorF takes as "report
// nowhere".
constexpr uint32_t tableSize(VDINTERFACETYPE enmType) noexcept
{
    switch (enmType)
    {
        case VDINTERFACETYPE_ERROR: return sizeof(VDINTERFACEERROR);
        case VDINTERFACETYPE_IO: return sizeof(VDINTERFACEIO);
        case VDINTERFACETYPE_PROGRESS: return sizeof(VDINTERFACEPROGRESS);
        case VDINTERFACETYPE_CONFIG: return sizeof(VDINTERFACECONFIG);
        case VDINTERFACETYPE_TCPNET: return sizeof(VDINTERFACETCPNET);
    }
    return 0;
}

/** A table must be readable and start with its own size and the record's type. */
bool isValidTable(const void *pvTable, VDINTERFACETYPE enmType) noexcept
{
    if (!RT_VALID_PTR(pvTable))
        return false;
    auto const *pau32 = static_cast<const uint32_t *>(pvTable);
    return pau32[0] == tableSize(enmType) && pau32[1] == uint32_t(enmType);
}

/**
 * The first record of a type; records after one whose size is not 48 are not looked at. A
 * found record with a bad table is refused rather than skipped: calling through it would crash.
 */
int findInterface(PVDINTERFACE pList, VDINTERFACETYPE enmType, void **ppvTable, void **ppvUser) noexcept
{
    *ppvTable = nullptr;
    *ppvUser = nullptr;
    for (PVDINTERFACE pIf = pList; pIf; pIf = pIf->pNext)
    {
        if (!RT_VALID_PTR(pIf) || pIf->cbSize != sizeof(VDINTERFACE))
            break;
        if (pIf->enmInterface != enmType)
            continue;
        if (!isValidTable(pIf->pCallbacks, enmType))
            return VERR_INVALID_PARAMETER;
        *ppvTable = pIf->pCallbacks;
        *ppvUser = pIf->pvUser;
        // The first match wins, and VDInterfaceAdd puts new records in front, so a later added
        // record hides an earlier one of the same type.
        return VINF_SUCCESS;
    }
    // Success with both outputs null means "not in the list"; callers tell it from a hit by the
    // table pointer.
    return VINF_SUCCESS;
}

} // namespace

int VDInterfaceAdd(PVDINTERFACE pInterface, const char *pszName, VDINTERFACETYPE enmInterface, void *pCallbacks,
                   void *pvUser, PVDINTERFACE *ppList) noexcept
{
    // The explicit test for 0 is needed because isValidTable alone would accept an unknown type
    // whose table starts with size 0 and that type number.
    if (!RT_VALID_PTR(pInterface) || !RT_VALID_PTR(ppList) || tableSize(enmInterface) == 0
        || !isValidTable(pCallbacks, enmInterface))
        return VERR_INVALID_PARAMETER;
    pInterface->pszInterfaceName = pszName;
    pInterface->cbSize = sizeof(VDINTERFACE);
    pInterface->enmInterface = enmInterface;
    pInterface->pvUser = pvUser;
    pInterface->pCallbacks = pCallbacks;
    // The old head must be read before the list pointer moves to this record. A record already in
    // the list must not be added again: re-adding the head would make it its own successor, and a
    // search for another type would never end.
    pInterface->pNext = *ppList;
    *ppList = pInterface;
    return VINF_SUCCESS;
}

int vdIfsCollectDisk(PVDINTERFACE pList, VDErrorSink *pSink) noexcept
{
    void *pvTable;
    int const rc = findInterface(pList, VDINTERFACETYPE_ERROR, &pvTable, &pSink->pvUser);
    pSink->pIf = static_cast<const VDINTERFACEERROR *>(pvTable);
    return rc;
}

int vdIfsCollectImage(PVDINTERFACE pList, VDImageIfs *pIfs) noexcept
{
    void *pvTable, *pvUser;
    int rc = findInterface(pList, VDINTERFACETYPE_IO, &pvTable, &pvUser);
    if (RT_FAILURE(rc))
        return rc;
    pIfs->Io.pIo = static_cast<const VDINTERFACEIO *>(pvTable);
    pIfs->Io.pvIoUser = pvUser;
    // The I/O part is already stored by now, so a failure from here on leaves pIfs partly filled;
    // use it only on success.
    rc = findInterface(pList, VDINTERFACETYPE_CONFIG, &pvTable, &pIfs->pvConfigUser);
    if (RT_FAILURE(rc))
        return rc;
    pIfs->pConfig = static_cast<const VDINTERFACECONFIG *>(pvTable);
    rc = findInterface(pList, VDINTERFACETYPE_TCPNET, &pvTable, &pvUser);
    pIfs->pTcp = static_cast<const VDINTERFACETCPNET *>(pvTable);
    return rc;
}

int vdIfsCollectOperation(PVDINTERFACE pList, VDProgress *pProgress) noexcept
{
    void *pvTable;
    int const rc = findInterface(pList, VDINTERFACETYPE_PROGRESS, &pvTable, &pProgress->pvUser);
    pProgress->pIf = static_cast<const VDINTERFACEPROGRESS *>(pvTable);
    return rc;
}

int vdErrorF(const VDErrorSink &Sink, int rc, const char *pszFile, unsigned iLine, const char *pszFunction,
             const char *pszFormat, ...) noexcept
{
    // The table check covers size and type only, so the callback itself can still be null.
    if (Sink.pIf && Sink.pIf->pfnError)
    {
        va_list va;
        va_start(va, pszFormat);
        Sink.pIf->pfnError(Sink.pvUser, rc, pszFile, iLine, pszFunction, pszFormat, va);
        va_end(va);
    }
    return rc;
}
