// Console::configNetwork: the driver chain below one network card, built from its adapter's
// settings while the VM is made, and rebuilt while it runs when the attachment changes: the
// optional trace driver, then NAT, a bridged, internal or host-only network, or a generic
// driver. Bridged and host-only chains find the host adapter's bind name; a network with a
// DHCP server of the API server's has it started.
//
// Linux notes:
// - The host adapter's bind name is the host interface's name, converted with the runtime's
//   current-code-page function; wireless is asked of /sys/class/net (win/host-network.h), so
//   the two failure lines of that question stay as they are but no device is opened.
// - The NAT chain's TFTP folder below the home folder is joined with '/'.
#include "config-builder.h"
#include "config-error.h"

#include <client/console.h>

#include "../console-log.h"

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/guid.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>

#include <win/host-network.h>

#include <vmm/cfgm.h>
#include <vmm/pdm.h>
#include <vmm/vm.h>

#include <rt/codepage.h>
#include <rt/err.h>
#include <rt/format.h>
#include <rt/string.h>
#include <rt/strtonum.h>
#include <rt/utf16.h>

#include <cstring>

namespace {

/** The trunk name buffer: "\DEVICE\", the bind name and its terminator must fit. */
constexpr size_t g_cbNetTrunkName = 64;
/** The longest bind name the buffer has always taken, in UTF-16 units. */
constexpr size_t g_cwcNetBindNameMax = 53;
constexpr char g_szNetTrunkPrefix[] = "\\DEVICE\\";

/** The bridged or host-only half of the texts of the host adapter lookup. */
struct NetHostTexts
{
    const char *pszNameFailed;
    const char *pszFindFailed;
    const char *pszTypeFailed;
    const char *pszWrongType;
    const char *pszIdFailed;
    const char *pszNetCfgFailed;
    const char *pszComponentFailed;
    const char *pszBindNameFailed;
    const char *pszNoSpace;
    const char *pszConvertFailed;
};

constexpr NetHostTexts g_NetBridgedTexts = {
    "NetworkAttachmentType_Bridged: COMGETTER(BridgedInterface) failed, hrc (0x%x)",
    "NetworkAttachmentType_Bridged: FindByName failed, rc=%Rhrc (0x%x)",
    "NetworkAttachmentType_Bridged: COMGETTER(InterfaceType) failed, hrc (0x%x)",
    "Interface ('%ls') is not a Bridged Adapter interface",
    "NetworkAttachmentType_Bridged: COMGETTER(Id) failed, hrc (0x%x)",
    "NetworkAttachmentType_Bridged: Failed to get NetCfg, hrc=%Rhrc (0x%x)\n",
    "NetworkAttachmentType_Bridged: QuilNetCfgWinGetComponentByGuid failed, hrc (0x%x)",
    "NetworkAttachmentType_Bridged: GetBindName failed, hrc (0x%x)\n",
    "NetworkAttachmentType_Bridged: insufficient szTrunkName buffer space\n",
    "NetworkAttachmentType_Bridged: WideCharToMultiByte failed, hr=%Rhrc (0x%x) err=%u\n",
};

constexpr NetHostTexts g_NetHostOnlyTexts = {
    "NetworkAttachmentType_HostOnly: COMGETTER(HostOnlyInterface) failed, hrc (0x%x)\n",
    "NetworkAttachmentType_HostOnly: FindByName failed, rc (0x%x)\n",
    "NetworkAttachmentType_HostOnly: COMGETTER(InterfaceType) failed, hrc (0x%x)\n",
    "Interface ('%ls') is not a Host-Only Adapter interface",
    "NetworkAttachmentType_HostOnly: COMGETTER(Id) failed, hrc (0x%x)\n",
    "NetworkAttachmentType_HostOnly: Failed to get NetCfg, hrc=%Rhrc (0x%x)\n",
    "NetworkAttachmentType_HostOnly: QuilNetCfgWinGetComponentByGuid failed, hrc=%Rhrc (0x%x)\n",
    "NetworkAttachmentType_HostOnly: GetBindName failed, hrc (0x%x)\n",
    "NetworkAttachmentType_HostOnly: insufficient szTrunkName buffer space\n",
    "NetworkAttachmentType_HostOnly: WideCharToMultiByte failed, hr=%Rhrc (0x%x) err=%u\n",
};

/** The release of a host network configuration object. */
struct NetCfgRelease
{
    void operator()(QuilNetCfg *pNetCfg) const noexcept { QuilNetCfgWinFreeINetCfg(pNetCfg, false); }
};

/** One port-forwarding rule, split as the NAT engine writes it. */
struct NetNatRule
{
    com::Utf8Str strName, strProto, strHostIp, strHostPort, strGuestIp, strGuestPort;
};

/**
 * Splits "name,protocol,host address,host port,guest address,guest port". A field without a
 * following comma stays empty and the position does not move; the guest port is the rest.
 */
NetNatRule netSplitNatRule(const com::Utf8Str &rStrRule)
{
    NetNatRule rule;
    com::Utf8Str *apFields[] = {&rule.strName, &rule.strProto, &rule.strHostIp, &rule.strHostPort, &rule.strGuestIp};
    const char *psz = rStrRule.c_str();
    for (com::Utf8Str *pField : apFields)
        if (const char *pszComma = std::strchr(psz, ','))
        {
            *pField = com::Utf8Str(psz, static_cast<size_t>(pszComma - psz));
            psz = pszComma + 1;
        }
    rule.strGuestPort = psz;
    return rule;
}

/** A port of a rule: 0 when empty or not a 16-bit number. */
uint16_t netRulePort(const com::Utf8Str &rStrPort)
{
    uint16_t uPort = 0;
    if (RTStrToUInt16Full(rStrPort.c_str(), 10, &uPort) != VINF_SUCCESS)
        return 0;
    return uPort;
}

/** The internal network of a host interface, cut to 127 bytes as the network's name field is. */
com::Utf8Str netHostNetworkName(const com::Bstr &rBstrIfName)
{
    char szNetwork[128];
    RTStrPrintf(szNetwork, sizeof(szNetwork), "HostInterfaceNetworking-%ls", rBstrIfName.raw());
    return szNetwork;
}

} // namespace

int Console::configNetworkHostTrunk(IHost *pHost, const com::Bstr &rBstrIfName, bool fBridged,
                                    com::Utf8Str &rStrTrunk, bool *pfWireless)
{
    NetHostTexts const &rTexts = fBridged ? g_NetBridgedTexts : g_NetHostOnlyTexts;
    *pfWireless = false;
    ComPtr<IHostNetworkInterface> pHostIf;
    HRESULT hrc = pHost->FindHostNetworkInterfaceByName(rBstrIfName.raw(), pHostIf.asOutParam());
    if (FAILED(hrc))
    {
        if (fBridged)
        {
            quilcLogRelAssertSuccess(VERR_NOT_FOUND, "hrc", __FILE__, __LINE__, __func__);
            quilcLogRel(rTexts.pszFindFailed, hrc, hrc);
        }
        else
            quilcLogRel(rTexts.pszFindFailed, hrc);
        return VMSetError(VMR3GetVM(mpUserVM), VERR_INTERNAL_ERROR, __FILE__, __LINE__, __func__,
                          "Nonexistent host networking interface, name '%ls'", rBstrIfName.raw());
    }
    HostNetworkInterfaceType enmType = HostNetworkInterfaceType_Null;
    hrc = pHostIf->get_InterfaceType(&enmType);
    if (FAILED(hrc))
    {
        quilcLogRel(rTexts.pszTypeFailed, hrc);
        return VERR_GENERAL_FAILURE;
    }
    if (enmType != (fBridged ? HostNetworkInterfaceType_Bridged : HostNetworkInterfaceType_HostOnly))
        return VMSetError(VMR3GetVM(mpUserVM), VERR_INTERNAL_ERROR, __FILE__, __LINE__, __func__, rTexts.pszWrongType,
                          rBstrIfName.raw());
    com::Bstr bstrId;
    hrc = pHostIf->get_Id(bstrId.asOutParam());
    if (FAILED(hrc))
    {
        quilcLogRel(rTexts.pszIdFailed, hrc);
        return VERR_GENERAL_FAILURE;
    }
    com::Guid const adapterGuid(bstrId);

    QuilNetCfg *pNetCfgRaw = nullptr;
    hrc = QuilNetCfgWinQueryINetCfg(&pNetCfgRaw, false, u"Quillstone", 10, nullptr);
    if (hrc != S_OK)
    {
        quilcLogRel(rTexts.pszNetCfgFailed, hrc, hrc);
        return VERR_GENERAL_FAILURE;
    }
    std::unique_ptr<QuilNetCfg, NetCfgRelease> pNetCfg(pNetCfgRaw);
    QuilNetCfgComponent *pComponent = nullptr;
    hrc = QuilNetCfgWinGetComponentByGuid(pNetCfg.get(), GUID_DEVCLASS_NET, adapterGuid.raw(), &pComponent);
    if (hrc != S_OK)
    {
        if (fBridged)
            quilcLogRel(rTexts.pszComponentFailed, hrc);
        else
            quilcLogRel(rTexts.pszComponentFailed, hrc, hrc);
        return VERR_GENERAL_FAILURE;
    }
    char16_t *pwszBindName = nullptr;
    hrc = QuilNetCfgWinGetBindName(pComponent, &pwszBindName);
    if (hrc != S_OK)
    {
        quilcLogRel(rTexts.pszBindNameFailed, hrc);
        return VERR_GENERAL_FAILURE;
    }
    // The limit counts UTF-16 units, as the buffer did where bind names were wide strings.
    size_t const cwcBindName = RTUtf16Len(pwszBindName);
    if (cwcBindName > g_cwcNetBindNameMax)
    {
        RTUtf16Free(pwszBindName);
        quilcLogRel(rTexts.pszNoSpace);
        return VERR_GENERAL_FAILURE; // E_FAIL
    }
    char *pszUtf8 = nullptr;
    int vrc = RTUtf16ToUtf8(pwszBindName, &pszUtf8);
    RTUtf16Free(pwszBindName);
    char *pszCurrentCP = nullptr;
    if (RT_SUCCESS(vrc))
        vrc = RTStrUtf8ToCurrentCP(&pszCurrentCP, pszUtf8);
    if (RT_FAILURE(vrc) || std::strlen(pszCurrentCP) + sizeof(g_szNetTrunkPrefix) > g_cbNetTrunkName)
    {
        // No system error of its own: the conversion's status stands in for it.
        quilcLogRel(rTexts.pszConvertFailed, E_FAIL, E_FAIL, static_cast<unsigned>(-vrc));
        RTStrFree(pszUtf8);
        RTStrFree(pszCurrentCP);
        return VERR_GENERAL_FAILURE;
    }
    rStrTrunk = com::Utf8StrFmt("%s%s", g_szNetTrunkPrefix, pszCurrentCP);

    if (fBridged)
    {
        bool fWireless = false;
        hrc = QuilHostNetIsWireless(pszUtf8, &fWireless);
        if (hrc == S_OK)
            *pfWireless = fWireless;
        else if (hrc == E_FAIL)
        {
            // The adapter could not be opened for the question.
            quilcLogRelAssertSuccess(VERR_NOT_FOUND, "hDevice", __FILE__, __LINE__, __func__);
            quilcLogRel("Console::configNetwork: CreateFile failed, err (0x%x), ignoring\n", 2u);
        }
        else
            quilcLogRel("Console::configNetwork: DeviceIoControl failed, err (0x%x), ignoring\n", hrc);
    }
    RTStrFree(pszUtf8);
    RTStrFree(pszCurrentCP);
    return VINF_SUCCESS;
}

int Console::configNetwork(const char *pszDevice, unsigned uInstance, unsigned uLun, INetworkAdapter *aNetworkAdapter,
                           CFGMNODE *pCfg, CFGMNODE *pLunL0, CFGMNODE *pInst, bool fAttachDetach,
                           bool fIgnoreConnectFailure)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return VERR_ACCESS_DENIED;
    util::AutoWriteLock alock(this); // mNetworkAttachmentTypes is written
    try
    {
        return configNetworkInner(pszDevice, uInstance, uLun, aNetworkAdapter, pCfg, pLunL0, pInst, fAttachDetach,
                                  fIgnoreConnectFailure);
    }
    catch (const ConfigError &rError)
    {
        return rError.status();
    }
}

int Console::configNetworkInner(const char *pszDevice, unsigned uInstance, unsigned uLun,
                                INetworkAdapter *aNetworkAdapter, CFGMNODE *pCfg, CFGMNODE *pLunL0, CFGMNODE *pInst,
                                bool fAttachDetach, bool fIgnoreConnectFailure)
{
    UVM *pUVM = mpUserVM;
    ComPtr<IQuillstone> pRoot;
    QUILC_CFG_READ(mSessionMachine->get_Parent(pRoot.asOutParam()));
    ComPtr<IHost> pHost;
    QUILC_CFG_READ(pRoot->get_Host(pHost.asOutParam()));

    BOOL fTraceEnabled = FALSE;
    QUILC_CFG_READ(aNetworkAdapter->get_TraceEnabled(&fTraceEnabled));
    NetworkAdapterPromiscModePolicy enmPolicy = NetworkAdapterPromiscModePolicy_Null;
    QUILC_CFG_READ(aNetworkAdapter->get_PromiscModePolicy(&enmPolicy));
    const char *pszPromiscPolicy = nullptr;
    switch (enmPolicy)
    {
        case NetworkAdapterPromiscModePolicy_Deny: pszPromiscPolicy = "deny"; break;
        case NetworkAdapterPromiscModePolicy_AllowNetwork: pszPromiscPolicy = "allow-network"; break;
        case NetworkAdapterPromiscModePolicy_AllowAll: pszPromiscPolicy = "allow-all"; break;
        default: return VERR_INTERNAL_ERROR_4;
    }

    auto const insertTraceDriver = [&]() {
        cfgInsertNode(pInst, "LUN#0", &pLunL0);
        cfgInsertString(pLunL0, "Driver", "NetSniffer");
        cfgInsertNode(pLunL0, "Config", &pCfg);
        com::Bstr bstrFile;
        if (FAILED(aNetworkAdapter->get_TraceFile(bstrFile.asOutParam())))
            return VERR_GENERAL_FAILURE;
        if (!bstrFile.isEmpty())
            cfgInsertString(pCfg, "File", bstrFile);
        return VINF_SUCCESS;
    };
    auto const detachStatus = [](int vrc) {
        if (vrc == VINF_PDM_NO_DRIVER_ATTACHED_TO_LUN)
            return VINF_SUCCESS;
        if (RT_FAILURE(vrc))
        {
            quilcLogRelAssertSuccess(vrc, "rc", __FILE__, __LINE__, __func__);
            quilcLogRel("%Rra\n", vrc);
        }
        return vrc;
    };

    if (!fAttachDetach)
    {
        if (fTraceEnabled)
            if (int const vrc = insertTraceDriver(); RT_FAILURE(vrc))
                return vrc;
    }
    else if (!fTraceEnabled)
    {
        if (int const vrc = detachStatus(PDMR3DeviceDetach(pUVM, pszDevice, uInstance, uLun, 0)); RT_FAILURE(vrc))
            return vrc;
        CFGMR3RemoveNode(CFGMR3GetChildF(pInst, "LUN#%u", uLun));
    }
    else
    {
        // Below the trace driver sits the driver of the attachment the last run built.
        com::Utf8Str strDriver("IntNet");
        if (mNetworkAttachmentTypes[uInstance] == NetworkAttachmentType_NAT)
            strDriver = "NAT";
        else if (mNetworkAttachmentTypes[uInstance] == NetworkAttachmentType_Generic)
        {
            com::Bstr bstrDriver;
            QUILC_CFG_READ(aNetworkAdapter->get_GenericDriver(bstrDriver.asOutParam()));
            strDriver = com::Utf8Str(bstrDriver);
        }
        int vrc = PDMR3DriverDetach(pUVM, pszDevice, uInstance, uLun, strDriver.c_str(), 0, 0);
        if (vrc = detachStatus(vrc); RT_FAILURE(vrc))
            return vrc;
        pLunL0 = CFGMR3GetChildF(pInst, "LUN#%u", uLun);
        if (CFGMNODE *pAttached = pLunL0 ? CFGMR3GetChild(pLunL0, "AttachedDriver") : nullptr)
            CFGMR3RemoveNode(pAttached);
        else
        {
            CFGMR3RemoveNode(pLunL0);
            if (vrc = insertTraceDriver(); RT_FAILURE(vrc))
                return vrc;
        }
    }

    auto const insertAttachment = [&]() {
        if (fTraceEnabled)
            cfgInsertNode(pLunL0, "AttachedDriver", &pLunL0);
        else
            cfgInsertNode(pInst, "LUN#0", &pLunL0);
    };

    com::Utf8Str strNetwork, strTrunk, strTrunkType;
    bool fChain = true; // a driver chain was written
    NetworkAttachmentType enmType = NetworkAttachmentType_Null;
    QUILC_CFG_READ(aNetworkAdapter->get_AttachmentType(&enmType));
    switch (enmType)
    {
        case NetworkAttachmentType_Null:
            fChain = false;
            break;

        case NetworkAttachmentType_NAT:
        {
            ComPtr<INATEngine> pEngine;
            QUILC_CFG_READ(aNetworkAdapter->get_NatDriver(pEngine.asOutParam()));
            insertAttachment();
            cfgInsertString(pLunL0, "Driver", "NAT");
            cfgInsertNode(pLunL0, "Config", &pCfg);

            com::Bstr bstrHome, bstrName;
            QUILC_CFG_READ(pRoot->get_HomeFolder(bstrHome.asOutParam()));
            if (!bstrHome.isEmpty())
                cfgInsertString(pCfg, "TFTPPrefix", com::Utf8StrFmt("%ls%c%s", bstrHome.raw(), '/', "TFTP"));
            QUILC_CFG_READ(mSessionMachine->get_Name(bstrName.asOutParam()));
            cfgInsertString(pCfg, "BootFile", com::Utf8StrFmt("%ls.pxe", bstrName.raw()));

            com::Bstr bstrValue;
            QUILC_CFG_READ(pEngine->get_Network(bstrValue.asOutParam()));
            if (!bstrValue.isEmpty())
                cfgInsertString(pCfg, "Network", bstrValue);
            else
            {
                ULONG uSlot = 0;
                QUILC_CFG_READ(aNetworkAdapter->get_Slot(&uSlot));
                cfgInsertString(pCfg, "Network", com::Utf8StrFmt("10.0.%d.0/24", static_cast<int>(uSlot) + 2));
            }
            QUILC_CFG_READ(pEngine->get_HostIP(bstrValue.asOutParam()));
            if (!bstrValue.isEmpty())
                cfgInsertString(pCfg, "BindIP", bstrValue);
            ULONG uMtu = 0, uSockSnd = 0, uSockRcv = 0, uTcpSnd = 0, uTcpRcv = 0;
            QUILC_CFG_READ(pEngine->GetNetworkSettings(&uMtu, &uSockSnd, &uSockRcv, &uTcpSnd, &uTcpRcv));
            for (auto const &[pszKey, uValue] : {std::pair{"SlirpMTU", uMtu}, std::pair{"SockRcv", uSockRcv},
                                                 std::pair{"SockSnd", uSockSnd}, std::pair{"TcpRcv", uTcpRcv},
                                                 std::pair{"TcpSnd", uTcpSnd}})
                if (uValue)
                    cfgInsertInteger(pCfg, pszKey, uValue);
            // The engine's own TFTP values replace the defaults written above.
            QUILC_CFG_READ(pEngine->get_TftpPrefix(bstrValue.asOutParam()));
            if (!bstrValue.isEmpty())
            {
                cfgRemoveValue(pCfg, "TFTPPrefix");
                cfgInsertString(pCfg, "TFTPPrefix", bstrValue);
            }
            QUILC_CFG_READ(pEngine->get_TftpBootFile(bstrValue.asOutParam()));
            if (!bstrValue.isEmpty())
            {
                cfgRemoveValue(pCfg, "BootFile");
                cfgInsertString(pCfg, "BootFile", bstrValue);
            }
            QUILC_CFG_READ(pEngine->get_TftpNextServer(bstrValue.asOutParam()));
            if (!bstrValue.isEmpty())
                cfgInsertString(pCfg, "NextServer", bstrValue);
            BOOL fPassDomain = FALSE, fDnsProxy = FALSE, fUseHostResolver = FALSE;
            QUILC_CFG_READ(pEngine->get_DnsPassDomain(&fPassDomain));
            cfgInsertInteger(pCfg, "PassDomain", fPassDomain ? 1 : 0);
            QUILC_CFG_READ(pEngine->get_DnsProxy(&fDnsProxy));
            cfgInsertInteger(pCfg, "DNSProxy", fDnsProxy ? 1 : 0);
            QUILC_CFG_READ(pEngine->get_DnsUseHostResolver(&fUseHostResolver));
            cfgInsertInteger(pCfg, "UseHostResolver", fUseHostResolver ? 1 : 0);
            ULONG uAliasMode = 0;
            QUILC_CFG_READ(pEngine->get_AliasMode(&uAliasMode));
            cfgInsertInteger(pCfg, "AliasMode", uAliasMode);

            com::SafeArray<BSTR> rules;
            QUILC_CFG_READ(pEngine->get_Redirects(rules.outParam()));
            for (size_t i = 0; i < rules.size(); i++)
            {
                NetNatRule const rule = netSplitNatRule(com::Utf8Str(rules[i]));
                uint32_t uProto = UINT32_MAX;
                if (RTStrToUInt32Full(rule.strProto.c_str(), 10, &uProto) != VINF_SUCCESS)
                    uProto = UINT32_MAX;
                const char *pszProto = uProto == NATProtocol_UDP   ? "UDP"
                                       : uProto == NATProtocol_TCP ? "TCP"
                                                                   : nullptr;
                if (!pszProto)
                    continue;
                CFGMNODE *pRule = nullptr;
                cfgInsertNode(pCfg, rule.strName.c_str(), &pRule);
                cfgInsertString(pRule, "Protocol", pszProto);
                if (!rule.strHostIp.isEmpty())
                    cfgInsertString(pRule, "BindIP", rule.strHostIp);
                if (!rule.strGuestIp.isEmpty())
                    cfgInsertString(pRule, "GuestIP", rule.strGuestIp);
                if (uint16_t const uPort = netRulePort(rule.strHostPort))
                    cfgInsertInteger(pRule, "HostPort", uPort);
                if (uint16_t const uPort = netRulePort(rule.strGuestPort))
                    cfgInsertInteger(pRule, "GuestPort", uPort);
            }
            break;
        }

        case NetworkAttachmentType_Bridged:
        {
            com::Bstr bstrIf;
            if (HRESULT const hrc = aNetworkAdapter->get_BridgedInterface(bstrIf.asOutParam()); FAILED(hrc))
            {
                quilcLogRel(g_NetBridgedTexts.pszNameFailed, hrc);
                return VERR_GENERAL_FAILURE;
            }
            bool fWireless = false;
            if (int const vrc = configNetworkHostTrunk(pHost, bstrIf, true, strTrunk, &fWireless); RT_FAILURE(vrc))
                return vrc;
            insertAttachment();
            cfgInsertString(pLunL0, "Driver", "IntNet");
            cfgInsertNode(pLunL0, "Config", &pCfg);
            cfgInsertString(pCfg, "Trunk", strTrunk);
            cfgInsertInteger(pCfg, "TrunkType", 3);
            cfgInsertInteger(pCfg, "IgnoreConnectFailure", fIgnoreConnectFailure ? 1 : 0);
            cfgInsertString(pCfg, "IfPolicyPromisc", pszPromiscPolicy);
            strNetwork = netHostNetworkName(bstrIf);
            cfgInsertString(pCfg, "Network", strNetwork);
            if (fWireless)
                cfgInsertInteger(pCfg, "SharedMacOnWire", 1);
            strTrunkType = "netflt";
            break;
        }

        case NetworkAttachmentType_Internal:
        {
            com::Bstr bstrName;
            QUILC_CFG_READ(aNetworkAdapter->get_InternalNetwork(bstrName.asOutParam()));
            if (bstrName.isEmpty())
            {
                fChain = false; // no network, no attachment
                break;
            }
            insertAttachment();
            cfgInsertString(pLunL0, "Driver", "IntNet");
            cfgInsertNode(pLunL0, "Config", &pCfg);
            strNetwork = com::Utf8Str(bstrName);
            cfgInsertString(pCfg, "Network", strNetwork);
            cfgInsertInteger(pCfg, "TrunkType", 2);
            cfgInsertString(pCfg, "IfPolicyPromisc", pszPromiscPolicy);
            strTrunkType = "whatever";
            break;
        }

        case NetworkAttachmentType_HostOnly:
        {
            insertAttachment();
            cfgInsertString(pLunL0, "Driver", "IntNet");
            cfgInsertNode(pLunL0, "Config", &pCfg);
            com::Bstr bstrIf;
            if (HRESULT const hrc = aNetworkAdapter->get_HostOnlyInterface(bstrIf.asOutParam()); FAILED(hrc))
            {
                quilcLogRel(g_NetHostOnlyTexts.pszNameFailed, hrc);
                return VERR_GENERAL_FAILURE;
            }
            bool fWireless = false;
            if (int const vrc = configNetworkHostTrunk(pHost, bstrIf, false, strTrunk, &fWireless); RT_FAILURE(vrc))
                return vrc;
            cfgInsertInteger(pCfg, "TrunkType", 4);
            cfgInsertString(pCfg, "Trunk", strTrunk);
            strNetwork = netHostNetworkName(bstrIf);
            cfgInsertString(pCfg, "Network", strNetwork);
            cfgInsertInteger(pCfg, "IgnoreConnectFailure", fIgnoreConnectFailure ? 1 : 0);
            cfgInsertString(pCfg, "IfPolicyPromisc", pszPromiscPolicy);
            strTrunkType = "netadp";
            break;
        }

        case NetworkAttachmentType_Generic:
        {
            // The monitor constructs only drivers it registered itself: no module is loaded for
            // the name, and an unknown one fails the attachment.
            com::Bstr bstrDriver;
            QUILC_CFG_READ(aNetworkAdapter->get_GenericDriver(bstrDriver.asOutParam()));
            com::SafeArray<BSTR> names, values;
            QUILC_CFG_READ(aNetworkAdapter->GetProperties(com::Bstr("").raw(), names.outParam(), values.outParam()));
            insertAttachment();
            cfgInsertString(pLunL0, "Driver", bstrDriver);
            cfgInsertNode(pLunL0, "Config", &pCfg);
            for (size_t i = 0; i < names.size() && i < values.size(); i++)
                if (values[i] && *values[i])
                    cfgInsertString(pCfg, com::Utf8Str(names[i]).c_str(), com::Bstr(values[i]));
            break;
        }

        default:
            return VERR_GENERAL_FAILURE;
    }

    if (fChain)
    {
        if (fAttachDetach)
        {
            // A card left without its driver must not be reported as rewired.
            if (int const vrc = PDMR3DriverAttach(pUVM, pszDevice, uInstance, uLun, 0, nullptr); RT_FAILURE(vrc))
                return vrc;
        }
        if (!strNetwork.isEmpty())
        {
            ComPtr<IDHCPServer> pDhcpServer;
            if (SUCCEEDED(pRoot->FindDHCPServerByNetworkName(com::Bstr(strNetwork).raw(), pDhcpServer.asOutParam()))
                && pDhcpServer)
            {
                BOOL fEnabled = FALSE;
                if (HRESULT const hrc = pDhcpServer->get_Enabled(&fEnabled); FAILED(hrc))
                {
                    quilcLogRel("DHCP svr: COMGETTER(Enabled) failed, hrc (%Rhrc)", hrc);
                    return VERR_GENERAL_FAILURE;
                }
                if (fEnabled)
                    pDhcpServer->Start(com::Bstr(strNetwork).raw(), com::Bstr(strTrunk).raw(),
                                       com::Bstr(strTrunkType).raw()); // a failed start is not the card's
            }
        }
    }
    mNetworkAttachmentTypes[uInstance] = enmType;
    return VINF_SUCCESS;
}
