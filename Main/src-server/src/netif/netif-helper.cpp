// The privileged requests about host network interfaces: the server's side, which starts a
// helper request and talks to the helper on its "SVCHelper" thread, and the helper's side,
// which carries them out with the network configuration library.
//
// Linux notes:
// - Elevation is needed when the server lacks CAP_NET_ADMIN (in the user namespace that owns
//   its network namespace).
// - A host-only adapter belongs to the user on the channel's other end (its peer credentials),
//   not to the helper's user, which may be root.
// - The four IP operations hand back the helper's failure (VERR_GENERAL_FAILURE) instead of
//   success, so that a refused change is the method's failure and records nothing.
// - Static IPv6 configuration, DHCP and its renewal are refused by the helper.
#include <server/host/host.h>
#include <server/netif/host-network-interface.h>
#include <server/netif/netcfg.h>
#include <server/netif/netif.h>
#include <server/root/quillstone.h>
#include <server/svchlp/svchlp.h>

#include <main/progress.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>

#include <rt/err.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <new>

namespace {

/** One request, owned by the helper thread once it was started. */
struct NetIfHelperRequest
{
    int32_t iMsgCode = 0;
    ComObjPtr<HostNetworkInterface> pIf; ///< to initialise or refresh; null for removal
    ComObjPtr<Quillstone> pRoot;
    com::Guid guid;
    uint32_t u32Ip = 0;   ///< 104, network byte order
    uint32_t u32Mask = 0; ///< 104
    com::Utf8Str strIPv6; ///< 105
    uint32_t cPrefix = 0; ///< 105
};

bool netIfIsElevationRequired()
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return true;
    return !(data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN));
}

HRESULT netIfHelperClient(SVCHlpClient *aClient, Progress *aProgress, void *aUser, int *aVrc)
{
    std::unique_ptr<NetIfHelperRequest> pRequest(static_cast<NetIfHelperRequest *>(aUser));
    if (!aClient)
        return !aProgress && !aVrc ? S_OK : E_POINTER;
    if (!aProgress || !aVrc || !pRequest)
        return E_POINTER;

    int vrc = aClient->write(&pRequest->iMsgCode, sizeof(pRequest->iMsgCode));
    if (RT_SUCCESS(vrc))
        switch (pRequest->iMsgCode)
        {
            case helperCreateHostOnly:
                break;
            case helperSetStaticIpV4:
                vrc = aClient->write(pRequest->guid);
                if (RT_SUCCESS(vrc))
                    vrc = aClient->write(&pRequest->u32Ip, sizeof(pRequest->u32Ip));
                if (RT_SUCCESS(vrc))
                    vrc = aClient->write(&pRequest->u32Mask, sizeof(pRequest->u32Mask));
                break;
            case helperSetStaticIpV6:
                vrc = aClient->write(pRequest->guid);
                if (RT_SUCCESS(vrc))
                    vrc = aClient->write(pRequest->strIPv6);
                if (RT_SUCCESS(vrc))
                    vrc = aClient->write(&pRequest->cPrefix, sizeof(pRequest->cPrefix));
                break;
            default: // 102, 103, 106
                vrc = aClient->write(pRequest->guid);
                break;
        }

    HRESULT hrc = S_OK;
    bool fEnd = false;
    while (RT_SUCCESS(vrc) && !fEnd)
    {
        uint32_t uReply = 0;
        vrc = aClient->read(&uReply);
        if (RT_FAILURE(vrc))
            break;
        int32_t const iReply = static_cast<int32_t>(uReply);
        if (iReply == helperError)
        {
            com::Utf8Str strText; // dropped: the progress reports a plain failure
            if (RT_FAILURE(aClient->read(strText)))
                continue;
            hrc = E_FAIL;
            fEnd = true;
        }
        else if (iReply == helperCreatedHostOnly && pRequest->iMsgCode == helperCreateHostOnly)
        {
            com::Utf8Str strName;
            com::Guid guid;
            if (RT_FAILURE(aClient->read(strName)) || RT_FAILURE(aClient->read(guid)))
                continue;
            hrc = pRequest->pIf->init(strName, guid, HostNetworkInterfaceType_HostOnly);
            if (SUCCEEDED(hrc))
                hrc = pRequest->pIf->setParent(pRequest->pRoot);
            if (SUCCEEDED(hrc))
                hrc = pRequest->pIf->refreshConfig();
            fEnd = true;
        }
        else if (iReply == helperOk && pRequest->iMsgCode != helperCreateHostOnly)
        {
            hrc = pRequest->pIf ? pRequest->pIf->refreshConfig() : S_OK;
            fEnd = true;
        }
        else
        {
            hrc = E_FAIL;
            fEnd = true;
        }
    }
    *aVrc = vrc;
    return RT_FAILURE(vrc) ? S_OK : hrc;
}

/** Makes the progress, starts the request; the progress is handed out through rpProgress. */
int netIfStartRequest(Quillstone *aRoot, IUnknown *aInitiator, const char *pszDescription,
                      std::unique_ptr<NetIfHelperRequest> pRequest, ComObjPtr<Progress> &rpProgress)
{
    if (!aRoot)
        return VERR_INVALID_PARAMETER;
    HRESULT hrc = rpProgress.createObject();
    if (SUCCEEDED(hrc))
        hrc = rpProgress->init(aRoot, aInitiator, com::Bstr(pszDescription).raw(), FALSE, 1, 1,
                               com::Bstr(pszDescription).raw(), 1);
    if (FAILED(hrc))
        return VERR_GENERAL_FAILURE;
    pRequest->pRoot = aRoot;
    hrc = aRoot->startSVCHelperClient(netIfIsElevationRequired(), netIfHelperClient, pRequest.get(), rpProgress);
    if (FAILED(hrc))
        return VERR_GENERAL_FAILURE;
    pRequest.release(); // the helper thread's now
    return VINF_SUCCESS;
}

/** An IP operation: runs the request and waits for it; its failure is the result. */
int netIfRunIpRequest(Quillstone *aRoot, HostNetworkInterface *aIf, const char *pszDescription,
                      std::unique_ptr<NetIfHelperRequest> pRequest)
{
    if (!aIf)
        return VERR_INVALID_PARAMETER;
    pRequest->pIf = aIf;
    pRequest->guid = aIf->id();
    ComObjPtr<Progress> pProgress;
    int const vrc = netIfStartRequest(aRoot, static_cast<IHostNetworkInterface *>(aIf), pszDescription,
                                      std::move(pRequest), pProgress);
    if (RT_FAILURE(vrc))
        return vrc;
    LONG lResult = E_FAIL;
    if (FAILED(pProgress->WaitForCompletion(-1)) || FAILED(pProgress->get_ResultCode(&lResult)) || FAILED(lResult))
        return VERR_GENERAL_FAILURE;
    return VINF_SUCCESS;
}

std::unique_ptr<NetIfHelperRequest> netIfNewRequest(int32_t iMsgCode)
{
    std::unique_ptr<NetIfHelperRequest> pRequest(new (std::nothrow) NetIfHelperRequest);
    if (pRequest)
        pRequest->iMsgCode = iMsgCode;
    return pRequest;
}

} // namespace

int hostNetIfCreateHostOnly(Quillstone *aRoot, IHostNetworkInterface **aIf, IProgress **aProgress)
{
    std::unique_ptr<NetIfHelperRequest> pRequest = netIfNewRequest(helperCreateHostOnly);
    if (!pRequest || !aRoot)
        return VERR_GENERAL_FAILURE;
    if (FAILED(pRequest->pIf.createObject()))
        return VERR_GENERAL_FAILURE;
    ComObjPtr<HostNetworkInterface> pIf = pRequest->pIf;
    ComObjPtr<Progress> pProgress;
    int const vrc = netIfStartRequest(aRoot, static_cast<IHost *>(aRoot->host()),
                                      "Creating host only network interface", std::move(pRequest), pProgress);
    if (RT_FAILURE(vrc))
        return vrc;
    pIf.queryInterfaceTo(aIf);
    pProgress.queryInterfaceTo(aProgress);
    return VINF_SUCCESS;
}

int hostNetIfRemoveHostOnly(Quillstone *aRoot, const com::Guid &aId, IProgress **aProgress)
{
    std::unique_ptr<NetIfHelperRequest> pRequest = netIfNewRequest(helperRemoveHostOnly);
    if (!pRequest || !aRoot)
        return VERR_GENERAL_FAILURE;
    pRequest->guid = aId;
    ComObjPtr<Progress> pProgress;
    int const vrc = netIfStartRequest(aRoot, static_cast<IHost *>(aRoot->host()), "Removing host network interface",
                                      std::move(pRequest), pProgress);
    if (RT_SUCCESS(vrc))
        pProgress.queryInterfaceTo(aProgress);
    return vrc;
}

int hostNetIfSetStaticIpV4(Quillstone *aRoot, HostNetworkInterface *aIf, uint32_t /*aOldIp*/, uint32_t aIp,
                           uint32_t aMask)
{
    std::unique_ptr<NetIfHelperRequest> pRequest = netIfNewRequest(helperSetStaticIpV4);
    if (!pRequest)
        return VERR_NO_MEMORY;
    pRequest->u32Ip = aIp;
    pRequest->u32Mask = aMask;
    return netIfRunIpRequest(aRoot, aIf, "Enabling Static Ip Configuration", std::move(pRequest));
}

int hostNetIfSetStaticIpV6(Quillstone *aRoot, HostNetworkInterface *aIf, const com::Utf8Str & /*aOldIPv6*/,
                           const com::Utf8Str &aIPv6, uint32_t aPrefixLength)
{
    std::unique_ptr<NetIfHelperRequest> pRequest = netIfNewRequest(helperSetStaticIpV6);
    if (!pRequest)
        return VERR_NO_MEMORY;
    pRequest->strIPv6 = aIPv6;
    pRequest->cPrefix = aPrefixLength;
    return netIfRunIpRequest(aRoot, aIf, "Enabling Static IPv6 Configuration", std::move(pRequest));
}

int hostNetIfSetDynamicIp(Quillstone *aRoot, HostNetworkInterface *aIf)
{
    std::unique_ptr<NetIfHelperRequest> pRequest = netIfNewRequest(helperSetDynamicIp);
    if (!pRequest)
        return VERR_NO_MEMORY;
    return netIfRunIpRequest(aRoot, aIf, "Enabling Dynamic Ip Configuration", std::move(pRequest));
}

int hostNetIfRenewDhcp(Quillstone *aRoot, HostNetworkInterface *aIf)
{
    std::unique_ptr<NetIfHelperRequest> pRequest = netIfNewRequest(helperRenewDhcp);
    if (!pRequest)
        return VERR_NO_MEMORY;
    return netIfRunIpRequest(aRoot, aIf, "Renewing DHCP Lease", std::move(pRequest));
}

// ---- the helper process ----

namespace {

/** The link whose id is aId, found by listing. */
bool netIfHelperLinkOfId(const com::Guid &aId, std::string &rstrName)
{
    netif::LinkTable table;
    if (aId.isEmpty() || RT_FAILURE(netif::netCfgBackend().readLinks(table)))
        return false;
    for (const netif::LinkRecord &rLink : table.links)
        if (hostNetIfIdOfName(rLink.strName.c_str()) == aId)
        {
            rstrName = rLink.strName;
            return true;
        }
    return false;
}

int netIfHelperReply(SVCHlpServer *aServer, HRESULT hrc)
{
    if (SUCCEEDED(hrc))
    {
        int32_t const iReply = helperOk;
        return aServer->write(&iReply, sizeof(iReply));
    }
    return svcHlpReplyError(aServer, hrc == E_NOTIMPL ? VERR_NOT_IMPLEMENTED : VERR_GENERAL_FAILURE);
}

int netIfHelperCreate(SVCHlpServer *aServer)
{
    uint32_t uidOwner = 0;
    std::string strName;
    if (RT_FAILURE(aServer->peerUid(&uidOwner)) || FAILED(netif::QuilNetCfgAddHostOnlyAdapter(uidOwner, strName)))
        return svcHlpReplyError(aServer, VERR_GENERAL_FAILURE);
    netif::LinkTable table;
    uint32_t u32Network = 0, u32Mask = 0;
    if (RT_SUCCESS(netif::netCfgBackend().readLinks(table))
        && SUCCEEDED(netif::QuilNetCfgPickHostOnlyNetwork(table, u32Network, u32Mask)))
        netif::QuilNetCfgSetStaticIpV4(strName, htonl(ntohl(u32Network) | 1), u32Mask); // keeps what it has otherwise
    int32_t const iReply = helperCreatedHostOnly;
    int vrc = aServer->write(&iReply, sizeof(iReply));
    if (RT_SUCCESS(vrc))
        vrc = aServer->write(com::Utf8Str(strName.c_str()));
    if (RT_SUCCESS(vrc))
        vrc = aServer->write(hostNetIfIdOfName(strName.c_str()));
    return vrc;
}

} // namespace

namespace netif {

int netIfHelperServer(SVCHlpServer *aServer, int32_t aMsgCode)
{
    if (aMsgCode == helperCreateHostOnly)
        return netIfHelperCreate(aServer);

    com::Guid guid;
    int vrc = aServer->read(guid);
    if (RT_FAILURE(vrc))
        return vrc;
    uint32_t u32Ip = 0, u32Mask = 0, cPrefix = 0;
    com::Utf8Str strIPv6;
    if (aMsgCode == helperSetStaticIpV4)
    {
        vrc = aServer->read(&u32Ip);
        if (RT_SUCCESS(vrc))
            vrc = aServer->read(&u32Mask);
    }
    else if (aMsgCode == helperSetStaticIpV6)
    {
        vrc = aServer->read(strIPv6);
        if (RT_SUCCESS(vrc))
            vrc = aServer->read(&cPrefix);
    }
    if (RT_FAILURE(vrc))
        return vrc;
    if (aMsgCode == helperSetStaticIpV6)
        return svcHlpReplyError(aServer, VERR_NOT_IMPLEMENTED);

    std::string strName;
    if (!netIfHelperLinkOfId(guid, strName))
        return svcHlpReplyError(aServer, VERR_GENERAL_FAILURE);
    switch (aMsgCode)
    {
        case helperRemoveHostOnly: return netIfHelperReply(aServer, QuilNetCfgDeleteHostOnlyAdapter(strName));
        case helperSetDynamicIp: return netIfHelperReply(aServer, QuilNetCfgSetDhcp(strName));
        case helperSetStaticIpV4: return netIfHelperReply(aServer, QuilNetCfgSetStaticIpV4(strName, u32Ip, u32Mask));
        case helperRenewDhcp: return netIfHelperReply(aServer, QuilNetCfgRenewDhcpLease(strName));
        default: return VERR_GENERAL_FAILURE;
    }
}

} // namespace netif
