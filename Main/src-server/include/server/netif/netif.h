// The host's network interfaces as the platform code sees them: the record one interface is
// read into, the listing, and the privileged requests (create and remove host-only adapters,
// change their IP configuration) carried out by the server's helper process.
#pragma once

#include <QuilAPI.h>

#include <glue/guid.h>
#include <glue/utf8str.h>

#include <cstdint>
#include <vector>

class HostNetworkInterface;
class Quillstone;
class SVCHlpClient;
class SVCHlpServer;
class Progress;
template <class T>
class ComObjPtr;

/** One interface as read; cleared to zero before it is filled. */
struct HostNetIfInfo
{
    uint32_t u32IPv4Address = 0; ///< network byte order
    uint32_t u32IPv4Mask = 0;    ///< network byte order
    uint8_t abIPv6Address[16] = {};
    /** The first prefix-length bits set, bit i being bit i % 8 (from the least significant) of byte i / 8. */
    uint8_t abIPv6Mask[16] = {};
    bool fDhcpEnabled = false;
    bool fIsDefault = false; ///< carries the host's default IPv4 route
    uint8_t abMac[6] = {};
    HostNetworkInterfaceMediumType enmMediumType = HostNetworkInterfaceMediumType_Unknown;
    HostNetworkInterfaceStatus enmStatus = HostNetworkInterfaceStatus_Unknown;
    com::Guid uuid;
};

using HostNetIfList = std::vector<ComObjPtr<HostNetworkInterface>>;

/** The links, bridged ones first (the default route's in front), then the host-only adapters. Always success. */
int hostNetIfList(HostNetIfList &aList);
/** VERR_GENERAL_FAILURE when the interface's name or id cannot be read; a link gone leaves aInfo cleared. */
int hostNetIfReadConfig(HostNetworkInterface *aIf, HostNetIfInfo &aInfo);

// The requests. Creation and removal return once the helper's thread runs; the IP operations
// wait for it and give VERR_GENERAL_FAILURE when the helper failed.
int hostNetIfCreateHostOnly(Quillstone *aRoot, IHostNetworkInterface **aIf, IProgress **aProgress);
int hostNetIfRemoveHostOnly(Quillstone *aRoot, const com::Guid &aId, IProgress **aProgress);
int hostNetIfSetStaticIpV4(Quillstone *aRoot, HostNetworkInterface *aIf, uint32_t aOldIp, uint32_t aIp,
                           uint32_t aMask);
int hostNetIfSetStaticIpV6(Quillstone *aRoot, HostNetworkInterface *aIf, const com::Utf8Str &aOldIPv6,
                           const com::Utf8Str &aIPv6, uint32_t aPrefixLength);
int hostNetIfSetDynamicIp(Quillstone *aRoot, HostNetworkInterface *aIf);
int hostNetIfRenewDhcp(Quillstone *aRoot, HostNetworkInterface *aIf);

/** The stable id of the link called aName: a name-based UUID under the suite's own namespace. */
com::Guid hostNetIfIdOfName(const char *aName);

namespace netif {

/** The helper process's end of the requests 100 and 102 to 106 (install with setNetIfHelperServer). */
int netIfHelperServer(SVCHlpServer *aServer, int32_t aMsgCode);

} // namespace netif
