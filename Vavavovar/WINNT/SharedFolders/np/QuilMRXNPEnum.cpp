// Listing with the shared-folders provider: the connected drives, the server itself, and the
// host's shares, from the redirector's lists, packed into the caller's buffer.
#include "QuilMRXNPInternal.h"

#include "../redirector/sys/SfIoctl.h"

#include <cstdlib>
#include <cstring>

#define QUILNP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum NpEnumKind : uint32_t
{
    kNpEnumConnected = 1,
    kNpEnumGlobal = 2,
    kNpEnumShareable = 6,
};

/** An enumeration handle: where the walk goes on and what it lists. */
struct NpEnumHandle
{
    uint32_t uPosition;
    uint32_t uKind;
    uint32_t uScope;
    uint32_t uType;
    uint32_t uUsage;
    uint32_t fTopLevel;
};
static_assert(sizeof(NpEnumHandle) == 24);

/** Bytes an entry needs beyond its name's: the record and its fixed strings. */
constexpr uint32_t kcbNpServerEntry = 120;
constexpr uint32_t kcbNpConnectedEntry = 110;
constexpr uint32_t kcbNpShareEntry = 122;

bool npServerThenEnd(const char16_t *pwszRemote)
{
    const char16_t *pwszEnd = NpServerEnd(pwszRemote);
    return pwszEnd && (!*pwszEnd || *pwszEnd == u'\\');
}

} // namespace

QUILNP_EXPORT uint32_t NPOpenEnum(uint32_t uScope, uint32_t uType, uint32_t uUsage, NETRESOURCEW *pResource,
                                  HANDLE_NET *phEnum)
{
    if (!phEnum)
        return kNpErrorInvalidParameter;
    auto *pHandle = static_cast<NpEnumHandle *>(std::calloc(1, sizeof(NpEnumHandle)));
    if (!pHandle)
        return kNpErrorNotEnoughMemory;
    uint32_t uError = WN_SUCCESS;
    switch (uScope)
    {
        case RESOURCE_CONNECTED:
        case RESOURCE_CONTEXT:
            pHandle->uKind = kNpEnumConnected;
            break;
        case RESOURCE_GLOBALNET:
            if (pResource && pResource->lpRemoteName)
            {
                if (!npServerThenEnd(pResource->lpRemoteName))
                    uError = WN_NOT_CONTAINER;
            }
            else
                pHandle->fTopLevel = 1;
            pHandle->uKind = kNpEnumGlobal;
            break;
        case RESOURCE_SHAREABLE:
            if (!pResource || !NpServerEnd(pResource->lpRemoteName))
                uError = WN_NOT_CONTAINER;
            pHandle->uKind = kNpEnumShareable;
            break;
        default:
            uError = WN_NOT_SUPPORTED;
            break;
    }
    if (uError)
    {
        std::free(pHandle);
        return uError;
    }
    pHandle->uScope = uScope;
    pHandle->uType = uType;
    pHandle->uUsage = uUsage ? uUsage : RESOURCEUSAGE_ALL;
    *phEnum = pHandle;
    return WN_SUCCESS;
}

QUILNP_EXPORT uint32_t NPEnumResource(HANDLE_NET hEnum, uint32_t *pcCount, void *pvBuffer, uint32_t *pcbBuffer)
{
    auto *pHandle = static_cast<NpEnumHandle *>(hEnum);
    if (!pHandle)
        return WN_BAD_HANDLE;
    if (!pcCount || !pvBuffer || !pcbBuffer)
        return kNpErrorInvalidParameter;
    uint32_t const cWanted = *pcCount;
    *pcCount = 0;
    if (pHandle->uKind == kNpEnumShareable)
        return WN_NO_MORE_ENTRIES;
    NpPacker packer(pvBuffer, *pcbBuffer);
    if (pHandle->uKind == kNpEnumGlobal && pHandle->fTopLevel)
    {
        if (pHandle->uPosition)
            return WN_NO_MORE_ENTRIES;
        if (packer.Free() < kcbNpServerEntry)
        {
            *pcbBuffer = kcbNpServerEntry;
            return WN_MORE_DATA;
        }
        NETRESOURCEW *pRecord = packer.Record();
        pRecord->dwScope = RESOURCE_GLOBALNET;
        pRecord->dwType = RESOURCETYPE_ANY;
        pRecord->dwDisplayType = RESOURCEDISPLAYTYPE_SERVER;
        pRecord->dwUsage = RESOURCEUSAGE_CONTAINER;
        pRecord->lpRemoteName = packer.String(kwszNpServer);
        pRecord->lpProvider = packer.String(kwszNpProviderName);
        pHandle->uPosition = 1;
        *pcCount = 1;
        return WN_SUCCESS;
    }

    bool const fConnected = pHandle->uKind == kNpEnumConnected;
    uint8_t abList[26] = {};
    uint32_t cbList = sizeof(abList);
    if (NpSendToMiniRdr(fConnected ? SF_IOCTL_GET_LIST : SF_IOCTL_GET_GLOBAL_LIST, nullptr, 0, abList, &cbList) || !cbList)
        return WN_NO_MORE_ENTRIES;

    uint32_t uResult = WN_SUCCESS;
    uint32_t cEntries = 0;
    uint32_t cbNeeded = 0;
    for (uint32_t i = pHandle->uPosition; i < 26 && cEntries < cWanted; i++)
    {
        if (!abList[i])
        {
            pHandle->uPosition = i + 1;
            continue;
        }
        char16_t awcName[129] = {};
        uint32_t cbName = 256;
        uint32_t uError;
        if (fConnected)
        {
            char16_t const awcDrive[3] = {char16_t(u'A' + i), u':', u'\0'};
            uError = NpSendToMiniRdr(SF_IOCTL_GET_CONNECTION, awcDrive, sizeof(awcDrive), awcName, &cbName);
        }
        else
            uError = NpSendToMiniRdr(SF_IOCTL_GET_GLOBAL_CONNECTION, &abList[i], 1, awcName, &cbName);
        if (uError || !cbName)
        {
            uResult = WN_NO_MORE_ENTRIES;
            break;
        }
        awcName[cbName / 2] = u'\0';
        uint32_t const cbEntry = cbName + (fConnected ? kcbNpConnectedEntry : kcbNpShareEntry);
        if (packer.Free() < cbEntry)
        {
            cbNeeded = cbEntry;
            break;
        }
        NETRESOURCEW *pRecord = packer.Record();
        pRecord->dwType = RESOURCETYPE_DISK;
        pRecord->dwDisplayType = RESOURCEDISPLAYTYPE_SHARE;
        pRecord->dwUsage = RESOURCEUSAGE_CONNECTABLE;
        if (fConnected)
        {
            char16_t const awcLocal[3] = {char16_t(u'A' + i), u':', u'\0'};
            pRecord->dwScope = RESOURCE_CONNECTED;
            pRecord->lpLocalName = packer.String(awcLocal);
            pRecord->lpRemoteName = packer.String(u"\\", awcName);
        }
        else
        {
            pRecord->dwScope = RESOURCE_GLOBALNET;
            pRecord->lpRemoteName = packer.String(kwszNpServer, u"\\", awcName);
        }
        pRecord->lpProvider = packer.String(kwszNpProviderName);
        pHandle->uPosition = i + 1;
        cEntries++;
    }
    *pcCount = cEntries;
    // Entries written are answered as such: an end met after them comes with the next call.
    if (cEntries)
        return WN_SUCCESS;
    if (uResult != WN_SUCCESS || pHandle->uPosition > 25)
        return WN_NO_MORE_ENTRIES;
    *pcbBuffer = cbNeeded;
    return WN_MORE_DATA;
}

QUILNP_EXPORT uint32_t NPCloseEnum(HANDLE_NET hEnum)
{
    std::free(hEnum);
    return WN_SUCCESS;
}
