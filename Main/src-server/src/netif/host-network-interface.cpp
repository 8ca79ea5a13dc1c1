// HostNetworkInterface: the shown values, the texts made from the record, and the changes of
// the IP configuration through the platform code, recorded in the global extra data.
//
// Linux notes:
// - The record's id is a name-based UUID of the link's name (netif-list.cpp), so an object made
//   by one listing still finds its link in the helper process.
// - A failing IP operation of the helper is the method's failure: its progress's result is
//   handed back (netif-helper.cpp), so no extra data is written for a change never made.
#include <server/netif/host-network-interface.h>
#include <server/netif/netif.h>
#include <server/root/quillstone.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/bstr.h>

#include <rt/err.h>
#include <rt/log.h>

#include <arpa/inet.h>
#include <endian.h>
#include <netinet/in.h>

#include <cstring>
#include <utility>

namespace {

HRESULT hostNetIfStatusToHrc(int vrc)
{
    return vrc == VERR_NOT_IMPLEMENTED ? E_NOTIMPL : E_FAIL;
}

/** The release-log line of a method whose platform step failed, and the method's result. */
HRESULT hostNetIfStepFailure(const char *pszMethod, int vrc)
{
    RTLogRelPrintf("Failed to %s with rc=%Rrc\n", pszMethod, vrc);
    return hostNetIfStatusToHrc(vrc);
}

/** Dotted text of a network-order address, or an empty text when it cannot be made. */
bool hostNetIfDotted(uint32_t u32Address, com::Utf8Str &rstr)
{
    char szText[INET_ADDRSTRLEN];
    in_addr addr{};
    addr.s_addr = u32Address;
    if (!inet_ntop(AF_INET, &addr, szText, sizeof(szText)))
        return false;
    rstr = szText;
    return true;
}

} // namespace

HRESULT HostNetworkInterface::init(const com::Utf8Str &aInterfaceName, const com::Guid &aGuid,
                                   HostNetworkInterfaceType aType)
{
    if (aInterfaceName.isEmpty())
    {
        reportAssertion("!aInterfaceName.isEmpty()", __FILE__, __LINE__, "HostNetworkInterface::init");
        return E_INVALIDARG;
    }
    if (aGuid.isEmpty())
    {
        reportAssertion("!aGuid.isEmpty()", __FILE__, __LINE__, "HostNetworkInterface::init");
        return E_INVALIDARG;
    }
    return initWith(aInterfaceName, aGuid, aType, nullptr);
}

HRESULT HostNetworkInterface::init(const com::Utf8Str &aInterfaceName, HostNetworkInterfaceType aType,
                                   const HostNetIfInfo *pIf)
{
    if (!pIf)
    {
        reportAssertion("pIf", __FILE__, __LINE__, "HostNetworkInterface::init");
        return E_INVALIDARG;
    }
    return initWith(aInterfaceName, pIf->uuid, aType, pIf);
}

HRESULT HostNetworkInterface::initWith(const com::Utf8Str &aInterfaceName, const com::Guid &aGuid,
                                       HostNetworkInterfaceType aType, const HostNetIfInfo *pIf)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mName = aInterfaceName;
    mGuid = aGuid;
    mInterfaceType = aType;
    if (pIf)
        takeConfig(*pIf);
    autoInitScope.markSucceeded();
    return S_OK;
}

void HostNetworkInterface::takeConfig(const HostNetIfInfo &rInfo)
{
    mIPv4Address = mAppliedIPv4Address = rInfo.u32IPv4Address;
    mIPv4Mask = mAppliedIPv4Mask = rInfo.u32IPv4Mask;
    mIPv6Address = mAppliedIPv6Address = composeIPv6Text(rInfo.abIPv6Address);
    mIPv6PrefixLength = mAppliedIPv6PrefixLength = prefixLengthOfMask(rInfo.abIPv6Mask);
    mDhcpEnabled = rInfo.fDhcpEnabled ? TRUE : FALSE;
    mHardwareAddress = composeMacText(rInfo.abMac);
    mMediumType = rInfo.enmMediumType;
    mStatus = rInfo.enmStatus;
}

HRESULT HostNetworkInterface::refreshConfig()
{
    HostNetIfInfo info;
    int const vrc = hostNetIfReadConfig(this, info);
    if (RT_FAILURE(vrc))
        return hostNetIfStatusToHrc(vrc);
    takeConfig(info);
    return S_OK;
}

HRESULT HostNetworkInterface::setParent(Quillstone *aParent)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    mParent = aParent;
    return S_OK;
}

uint32_t HostNetworkInterface::defaultIPv4FromName(const com::Utf8Str &aName)
{
    const char *psz = aName.c_str();
    while (*psz && (*psz < '0' || *psz > '9'))
        ++psz;
    uint32_t uNumber = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz)
        uNumber = uNumber * 10 + static_cast<uint32_t>(*psz - '0');
    // The address's bytes read as a little-endian number, N x 65536 added: the third byte counts
    // N up, and from N = 200 on its carry goes into the last byte. Only ever shown.
    return htole32(le32toh(inet_addr("192.168.56.1")) + (uNumber << 16));
}

com::Utf8Str HostNetworkInterface::composeIPv6Text(const uint8_t *pabAddress)
{
    static const uint8_t s_abZero[16] = {};
    if (!std::memcmp(pabAddress, s_abZero, sizeof(s_abZero)))
        return com::Utf8Str();
    return com::Utf8StrFmt("%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", pabAddress[0],
                           pabAddress[1], pabAddress[2], pabAddress[3], pabAddress[4], pabAddress[5], pabAddress[6],
                           pabAddress[7], pabAddress[8], pabAddress[9], pabAddress[10], pabAddress[11],
                           pabAddress[12], pabAddress[13], pabAddress[14], pabAddress[15]);
}

com::Utf8Str HostNetworkInterface::composeMacText(const uint8_t *pabMac)
{
    return com::Utf8StrFmt("%02x:%02x:%02x:%02x:%02x:%02x", pabMac[0], pabMac[1], pabMac[2], pabMac[3], pabMac[4],
                           pabMac[5]);
}

uint32_t HostNetworkInterface::prefixLengthOfMask(const uint8_t *pabMask)
{
    for (uint32_t iBit = 0; iBit < 128; ++iBit)
        if (!(pabMask[iBit / 8] & (1u << (iBit % 8))))
            return iBit;
    return 128;
}

// ---- getters: the shown values never change after init, so no lock ----

HRESULT HostNetworkInterface::answerText(BSTR *pOut, const char *pszName, const com::Utf8Str &str)
{
    HRESULT hrc = outPointerCheck(pOut, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    str.cloneTo(pOut);
    return S_OK;
}

template <class T>
HRESULT HostNetworkInterface::answer(T *pOut, const char *pszName, T value)
{
    HRESULT hrc = outPointerCheck(pOut, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *pOut = value;
    return S_OK;
}

HRESULT HostNetworkInterface::get_Name(BSTR *aInterfaceName)
{
    return answerText(aInterfaceName, "aInterfaceName", mName);
}

HRESULT HostNetworkInterface::get_Id(BSTR *aGuid)
{
    return answerText(aGuid, "aGuid", mGuid.toString());
}

HRESULT HostNetworkInterface::get_NetworkName(BSTR *aNetworkName)
{
    if (!aNetworkName)
        return E_POINTER;
    return answerText(aNetworkName, "aNetworkName", com::Utf8StrFmt("HostInterfaceNetworking-%s", mName.c_str()));
}

HRESULT HostNetworkInterface::get_DhcpEnabled(BOOL *aDhcpEnabled)
{
    return answer<BOOL>(aDhcpEnabled, "aDhcpEnabled", mDhcpEnabled);
}

HRESULT HostNetworkInterface::get_IPAddress(BSTR *aIPAddress)
{
    com::Utf8Str strText;
    if (!hostNetIfDotted(mIPv4Address ? mIPv4Address : defaultIPv4FromName(mName), strText))
    {
        HRESULT const hrc = outPointerCheck(aIPAddress, "aIPAddress");
        return FAILED(hrc) ? hrc : E_FAIL;
    }
    return answerText(aIPAddress, "aIPAddress", strText);
}

HRESULT HostNetworkInterface::get_NetworkMask(BSTR *aNetworkMask)
{
    com::Utf8Str strText("255.255.255.0");
    if (mIPv4Mask && !hostNetIfDotted(mIPv4Mask, strText))
    {
        HRESULT const hrc = outPointerCheck(aNetworkMask, "aNetworkMask");
        return FAILED(hrc) ? hrc : E_FAIL;
    }
    return answerText(aNetworkMask, "aNetworkMask", strText);
}

HRESULT HostNetworkInterface::get_IPV6Supported(BOOL *aIPV6Supported)
{
    HRESULT const hrc = outPointerCheck(aIPV6Supported, "aIPV6Supported");
    if (FAILED(hrc))
        return hrc;
    *aIPV6Supported = FALSE;
    return S_OK;
}

HRESULT HostNetworkInterface::get_IPV6Address(BSTR *aIPV6Address)
{
    return answerText(aIPV6Address, "aIPV6Address", mIPv6Address);
}

HRESULT HostNetworkInterface::get_IPV6NetworkMaskPrefixLength(ULONG *aIPV6NetworkMaskPrefixLength)
{
    return answer<ULONG>(aIPV6NetworkMaskPrefixLength, "aIPV6NetworkMaskPrefixLength", mIPv6PrefixLength);
}

HRESULT HostNetworkInterface::get_HardwareAddress(BSTR *aHardwareAddress)
{
    return answerText(aHardwareAddress, "aHardwareAddress", mHardwareAddress);
}

HRESULT HostNetworkInterface::get_MediumType(HostNetworkInterfaceMediumType *aType)
{
    return answer(aType, "aType", mMediumType);
}

HRESULT HostNetworkInterface::get_Status(HostNetworkInterfaceStatus *aStatus)
{
    return answer(aStatus, "aStatus", mStatus);
}

HRESULT HostNetworkInterface::get_InterfaceType(HostNetworkInterfaceType *aType)
{
    return answer(aType, "aType", mInterfaceType);
}

// ---- configuration ----

HRESULT HostNetworkInterface::recordStatic(const char *pszAddressKey, const com::Utf8Str &strAddress,
                                           const char *pszMaskKey, const com::Utf8Str &strMask)
{
    if (!mParent)
        return E_FAIL;
    // An empty value removes the key.
    for (auto const &[pszKey, pstrValue] : {std::pair{pszAddressKey, &strAddress}, std::pair{pszMaskKey, &strMask}})
    {
        com::Utf8StrFmt const strKey("HostOnly/%s/%s", mName.c_str(), pszKey);
        if (FAILED(mParent->SetExtraData(com::Bstr(strKey).raw(), com::Bstr(*pstrValue).raw())))
            return E_FAIL;
    }
    return S_OK;
}

HRESULT HostNetworkInterface::EnableStaticIpConfig(BSTR aIPAddress, BSTR aNetworkMask)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::Utf8Str const strAddress(aIPAddress);
    com::Utf8Str const strMask(aNetworkMask);
    if (strAddress.isEmpty())
    {
        if (!mIPv4Address)
            return S_OK;
        int const vrc = hostNetIfSetStaticIpV4(mParent, this, mIPv4Address, 0, 0);
        if (RT_FAILURE(vrc))
            return E_FAIL;
        mAppliedIPv4Address = 0;
        return recordStatic("IPAddress", com::Utf8Str(), "IPNetMask", com::Utf8Str());
    }

    uint32_t const u32Address = inet_addr(strAddress.c_str());
    if (u32Address == INADDR_NONE)
        return E_FAIL;
    uint32_t const u32Mask = strMask.isEmpty() ? inet_addr("255.255.255.0") : inet_addr(strMask.c_str());
    if (u32Mask == INADDR_NONE)
        return E_FAIL;
    if (u32Address == mAppliedIPv4Address && u32Mask == mAppliedIPv4Mask)
        return S_OK;

    int const vrc = hostNetIfSetStaticIpV4(mParent, this, mIPv4Address, u32Address, u32Mask);
    if (RT_FAILURE(vrc))
        return hostNetIfStepFailure("EnableStaticIpConfig", vrc);
    mAppliedIPv4Address = u32Address;
    mAppliedIPv4Mask = u32Mask;
    return recordStatic("IPAddress", strAddress, "IPNetMask", strMask);
}

HRESULT HostNetworkInterface::EnableStaticIpConfigV6(BSTR aIPV6Address, ULONG aIPV6NetworkMaskPrefixLength)
{
    if (!aIPV6Address || aIPV6NetworkMaskPrefixLength > 128)
        return E_INVALIDARG;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::Utf8Str const strAddress(aIPV6Address);
    if (strAddress == mAppliedIPv6Address && aIPV6NetworkMaskPrefixLength == mAppliedIPv6PrefixLength)
        return S_OK;
    uint32_t const cPrefix = aIPV6NetworkMaskPrefixLength ? aIPV6NetworkMaskPrefixLength : 64;

    int const vrc = hostNetIfSetStaticIpV6(mParent, this, mIPv6Address, strAddress, cPrefix);
    if (RT_FAILURE(vrc))
        return hostNetIfStepFailure("EnableStaticIpConfigV6", vrc);
    mAppliedIPv6Address = strAddress;
    mAppliedIPv6PrefixLength = cPrefix;
    return recordStatic("IPV6Address", strAddress, "IPV6NetMask", com::Utf8StrFmt("%u", cPrefix));
}

namespace {

/** A DHCP step of the platform code, with the method's release-log line when it fails. */
HRESULT hostNetIfDhcpStep(HostNetworkInterface *pIf, Quillstone *pParent,
                          int (*pfnStep)(Quillstone *, HostNetworkInterface *), const char *pszMethod)
{
    AutoCaller autoCaller(pIf);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    int const vrc = pfnStep(pParent, pIf);
    if (RT_FAILURE(vrc))
        return hostNetIfStepFailure(pszMethod, vrc);
    return S_OK;
}

} // namespace

HRESULT HostNetworkInterface::EnableDynamicIpConfig()
{
    return hostNetIfDhcpStep(this, mParent, hostNetIfSetDynamicIp, "EnableDynamicIpConfig");
}

HRESULT HostNetworkInterface::DhcpRediscover()
{
    return hostNetIfDhcpStep(this, mParent, hostNetIfRenewDhcp, "DhcpRediscover");
}
