// Listing the host's network interfaces: every link but the loopback, the bridged ones first
// with the default route's in front, then the host-only adapters; and one interface's
// configuration read again.
//
// Linux notes:
// - Links have no GUID: an interface's id is the name-based (version 5) UUID of its link name,
//   stable across calls and processes; lookups by id map back by listing.
// - Bridged interfaces are all links except the loopback and the host-only adapters
//   ("quilnet<N>").
// - DHCP is always reported off: Linux keeps no standard record of it.
// - Status is Up only when the link is up and its operational state is up.
#include <server/netif/host-network-interface.h>
#include <server/netif/netcfg.h>
#include <server/netif/netif.h>

#include <glue/com-ptr.h>

#include <win/host-network.h>

#include <rt/err.h>

#include <arpa/inet.h>

#include <cstring>
#include <new>

namespace {

void netIfFillInfo(const netif::LinkRecord &rLink, int iDefaultIndex, HostNetIfInfo &rInfo)
{
    rInfo = HostNetIfInfo();
    if (!rLink.addresses4.empty())
    {
        rInfo.u32IPv4Address = rLink.addresses4.front().u32Address;
        unsigned const cPrefix = rLink.addresses4.front().cPrefix;
        if (cPrefix <= 32)
            rInfo.u32IPv4Mask = htonl(cPrefix ? ~uint32_t(0) << (32 - cPrefix) : 0);
    }
    if (!rLink.addresses6.empty())
    {
        std::memcpy(rInfo.abIPv6Address, rLink.addresses6.front().abAddress.data(), 16);
        unsigned const cPrefix = rLink.addresses6.front().cPrefix;
        for (unsigned iBit = 0; iBit < cPrefix && iBit < 128; ++iBit)
            rInfo.abIPv6Mask[iBit / 8] |= static_cast<uint8_t>(1u << (iBit % 8));
    }
    if (rLink.abHwAddress.size() == sizeof(rInfo.abMac))
        std::memcpy(rInfo.abMac, rLink.abHwAddress.data(), sizeof(rInfo.abMac));
    rInfo.enmMediumType = HostNetworkInterfaceMediumType_Ethernet;
    rInfo.enmStatus = rLink.fAdminUp && rLink.fOperUp ? HostNetworkInterfaceStatus_Up : HostNetworkInterfaceStatus_Down;
    rInfo.fIsDefault = rLink.iIndex == iDefaultIndex;
    rInfo.fDhcpEnabled = false;
    rInfo.uuid = hostNetIfIdOfName(rLink.strName.c_str());
}

} // namespace

com::Guid hostNetIfIdOfName(const char *aName)
{
    // One function makes these ids for the whole system: the console finds adapters by them.
    return com::Guid(QuilHostNetInterfaceGuid(aName));
}

int hostNetIfList(HostNetIfList &aList)
{
    netif::LinkTable table;
    if (RT_FAILURE(netif::netCfgBackend().readLinks(table)))
        return VINF_SUCCESS; // nothing readable: nothing listed
    HostNetIfList hostOnly;
    for (const netif::LinkRecord &rLink : table.links)
    {
        if (rLink.fLoopback || rLink.strName.empty())
            continue;
        bool const fHostOnly = netif::isHostOnlyLinkName(rLink.strName);
        HostNetIfInfo info;
        netIfFillInfo(rLink, fHostOnly ? -1 : table.iDefaultIndex, info);
        ComObjPtr<HostNetworkInterface> pIf;
        if (FAILED(pIf.createObject())
            || FAILED(pIf->init(com::Utf8Str(rLink.strName.c_str()),
                                fHostOnly ? HostNetworkInterfaceType_HostOnly : HostNetworkInterfaceType_Bridged,
                                &info)))
            continue;
        if (fHostOnly)
            hostOnly.push_back(pIf);
        else if (info.fIsDefault)
            aList.insert(aList.begin(), pIf);
        else
            aList.push_back(pIf);
    }
    aList.insert(aList.end(), hostOnly.begin(), hostOnly.end());
    return VINF_SUCCESS;
}

int hostNetIfReadConfig(HostNetworkInterface *aIf, HostNetIfInfo &aInfo)
{
    if (!aIf || aIf->name().isEmpty() || aIf->id().isEmpty())
        return VERR_GENERAL_FAILURE;
    aInfo = HostNetIfInfo();
    netif::LinkTable table;
    // As on every host: a link that cannot be read leaves the record cleared, and that is no failure.
    if (RT_FAILURE(netif::netCfgBackend().readLinks(table)))
        return VINF_SUCCESS;
    for (const netif::LinkRecord &rLink : table.links)
        if (rLink.strName == aIf->name().c_str())
        {
            netIfFillInfo(rLink, table.iDefaultIndex, aInfo);
            break;
        }
    return VINF_SUCCESS;
}
