// Names with the shared-folders provider: the universal name of a path on a mapped drive, and
// the records of the server, a share or a path in it, and of their parents.
#include "QuilMRXNPInternal.h"

#include <cstring>
#include <string>

#define QUILNP_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" uint32_t NPGetConnection(const char16_t *pwszLocal, char16_t *pwszRemote, uint32_t *pcbBuffer);

namespace {

constexpr uint32_t kcbNpServerRecord = 120;
constexpr uint32_t kcbNpNetworkRecord = 152;

/** The record of a server, or of a share when the share part ("\name") is given. */
void npServerOrShareRecord(NpPacker &packer, const char16_t *pwszSharePart)
{
    NETRESOURCEW *pRecord = packer.Record();
    pRecord->dwScope = 0;
    if (pwszSharePart)
    {
        pRecord->dwType = RESOURCETYPE_DISK;
        pRecord->dwDisplayType = RESOURCEDISPLAYTYPE_SHARE;
        pRecord->dwUsage = RESOURCEUSAGE_CONNECTABLE;
        pRecord->lpRemoteName = packer.String(kwszNpServer, pwszSharePart);
    }
    else
    {
        pRecord->dwType = RESOURCETYPE_ANY;
        pRecord->dwDisplayType = RESOURCEDISPLAYTYPE_SERVER;
        pRecord->dwUsage = RESOURCEUSAGE_CONTAINER;
        pRecord->lpRemoteName = packer.String(kwszNpServer);
    }
    pRecord->lpProvider = packer.String(kwszNpProviderName);
}

} // namespace

QUILNP_EXPORT uint32_t NPGetUniversalName(const char16_t *pwszLocalPath, uint32_t uLevel, void *pvBuffer,
                                          uint32_t *pcbBuffer)
{
    if (uLevel != UNIVERSAL_NAME_INFO_LEVEL && uLevel != REMOTE_NAME_INFO_LEVEL)
        return WN_BAD_LEVEL;
    if (!pwszLocalPath || !pwszLocalPath[0] || pwszLocalPath[1] != u':')
        return WN_BAD_LOCALNAME;
    if (!pcbBuffer)
        return kNpErrorInvalidParameter;
    char16_t const awcDrive[3] = {pwszLocalPath[0], u':', u'\0'};
    const char16_t *pwszRest = pwszLocalPath + 2;
    uint32_t const cwcRest = uint32_t(NpLen(pwszRest));
    uint32_t const cbGiven = pvBuffer ? *pcbBuffer : 0;
    auto *pb = static_cast<uint8_t *>(pvBuffer);

    uint32_t const cbRecord = uLevel == UNIVERSAL_NAME_INFO_LEVEL ? sizeof(UNIVERSAL_NAME_INFOW) : sizeof(REMOTE_NAME_INFOW);
    if (cbGiven >= cbRecord)
        std::memset(pb, 0, cbRecord);
    // The connection name goes right after the record when there is room for some of it.
    char16_t *pwszConnection = cbGiven > cbRecord ? reinterpret_cast<char16_t *>(pb + cbRecord) : nullptr;
    uint32_t cbConnection = pwszConnection ? cbGiven - cbRecord : 0;
    uint32_t const uError = NPGetConnection(awcDrive, pwszConnection, &cbConnection);
    if (uError != WN_SUCCESS && uError != WN_MORE_DATA)
        return uError;
    bool const fHaveName = uError == WN_SUCCESS && pwszConnection;

    uint32_t const cbNeeded = uLevel == UNIVERSAL_NAME_INFO_LEVEL
                                ? cbRecord + cbConnection + (cwcRest + 1) * 2
                                : cbConnection * 2 + cwcRest * 4 + 28;
    if (cbNeeded > cbGiven)
    {
        *pcbBuffer = cbNeeded;
        return WN_MORE_DATA;
    }
    if (!fHaveName)
        return WN_NO_NETWORK;
    uint32_t const cwcConnection = uint32_t(NpLen(pwszConnection));
    // The universal name: the connection name with the rest of the path over its terminator.
    std::memcpy(pwszConnection + cwcConnection, pwszRest, (cwcRest + 1) * sizeof(char16_t));
    if (uLevel == UNIVERSAL_NAME_INFO_LEVEL)
    {
        reinterpret_cast<UNIVERSAL_NAME_INFOW *>(pb)->lpUniversalName = pwszConnection;
        return WN_SUCCESS;
    }
    auto *pInfo = reinterpret_cast<REMOTE_NAME_INFOW *>(pb);
    char16_t *pwszCopy = pwszConnection + cwcConnection + cwcRest + 1;
    std::memcpy(pwszCopy, pwszConnection, cwcConnection * sizeof(char16_t));
    pwszCopy[cwcConnection] = u'\0';
    char16_t *pwszRestCopy = pwszCopy + cwcConnection + 1;
    std::memcpy(pwszRestCopy, pwszRest, (cwcRest + 1) * sizeof(char16_t));
    pInfo->lpUniversalName = pwszConnection;
    pInfo->lpConnectionName = pwszCopy;
    pInfo->lpRemainingPath = pwszRestCopy;
    return WN_SUCCESS;
}

QUILNP_EXPORT uint32_t NPGetResourceInformation(NETRESOURCEW *pResource, void *pvBuffer, uint32_t *pcbBuffer,
                                                char16_t **ppwszSystem)
{
    if (!pResource || !pResource->lpRemoteName || !pcbBuffer)
        return kNpErrorInvalidParameter;
    const char16_t *pwszEnd = NpServerEnd(pResource->lpRemoteName);
    if (!pwszEnd || (*pwszEnd && *pwszEnd != u'\\'))
        return WN_BAD_NETNAME;
    if (pResource->dwType != RESOURCETYPE_ANY && pResource->dwType != RESOURCETYPE_DISK)
        return WN_BAD_DEV_TYPE;
    if (ppwszSystem)
        *ppwszSystem = nullptr;
    uint32_t const cbGiven = pvBuffer ? *pcbBuffer : 0;
    NpPacker packer(pvBuffer, cbGiven);

    if (!*pwszEnd || !pwszEnd[1])
    {
        if (cbGiven < kcbNpServerRecord)
        {
            *pcbBuffer = kcbNpServerRecord;
            return WN_MORE_DATA;
        }
        npServerOrShareRecord(packer, nullptr);
        return WN_SUCCESS;
    }
    // The share part "\name", and the path in the share from its backslash on.
    const char16_t *pwszPath = pwszEnd + 1;
    while (*pwszPath && *pwszPath != u'\\')
        pwszPath++;
    std::u16string const sharePart(pwszEnd, pwszPath);
    uint32_t const cbShare = uint32_t(sharePart.size() * 2);
    uint32_t const cwcPath = uint32_t(NpLen(pwszPath));
    uint32_t const cbNeeded = cwcPath ? cwcPath * 2 + cbShare + 122 : cbShare + kcbNpServerRecord;
    if (cbGiven < cbNeeded)
    {
        *pcbBuffer = cbNeeded;
        return WN_MORE_DATA;
    }
    npServerOrShareRecord(packer, sharePart.c_str());
    if (cwcPath)
    {
        char16_t *pwszSystem = packer.String(pwszPath);
        if (ppwszSystem)
            *ppwszSystem = pwszSystem;
    }
    return WN_SUCCESS;
}

QUILNP_EXPORT uint32_t NPGetResourceParent(NETRESOURCEW *pResource, void *pvBuffer, uint32_t *pcbBuffer)
{
    if (!pResource || !pcbBuffer)
        return kNpErrorInvalidParameter;
    const char16_t *pwszEnd = NpServerEnd(pResource->lpRemoteName);
    if (!pwszEnd || (*pwszEnd && *pwszEnd != u'\\'))
        return WN_BAD_NETNAME;
    std::u16string name(pResource->lpRemoteName);
    if (!name.empty() && name.back() == u'\\')
        name.pop_back();
    size_t const offCut = name.rfind(u'\\');
    if (offCut == std::u16string::npos || offCut <= 1)
    {
        // Only the server is left: its parent is the provider's network.
        if (!pvBuffer || *pcbBuffer < kcbNpNetworkRecord)
        {
            *pcbBuffer = kcbNpNetworkRecord;
            return WN_MORE_DATA;
        }
        NpPacker packer(pvBuffer, *pcbBuffer);
        NETRESOURCEW *pRecord = packer.Record();
        pRecord->dwDisplayType = RESOURCEDISPLAYTYPE_NETWORK;
        pRecord->dwUsage = RESOURCEUSAGE_CONTAINER;
        pRecord->lpRemoteName = packer.String(kwszNpProviderName);
        pRecord->lpProvider = packer.String(kwszNpProviderName);
        return WN_SUCCESS;
    }
    name.resize(offCut);
    NETRESOURCEW parent = *pResource;
    parent.lpRemoteName = name.data();
    return NPGetResourceInformation(&parent, pvBuffer, pcbBuffer, nullptr);
}
