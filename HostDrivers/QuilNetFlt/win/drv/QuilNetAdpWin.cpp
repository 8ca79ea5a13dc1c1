// The host-only adapter's image: a plain miniport whose adapters become trunk instances named
// after their network-configuration instance ids, with an address kept in the adapter's "MAC"
// parameter across restarts.
#include "QuilNetAdpWin.h"

#include <ndis/config.h>
#include <ndis/indicate.h>

#include <rt/err.h>
#include <rt/netaddr.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <nt/ex.h>
#include <nt/ob.h>
#include <nt/reg.h>
#include <nt/rtl.h>

#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

constexpr ULONG kNetAdpWinPoolTag = 0x414E4C51; // "QLNA"

/** What Initialize hands the attach step through the core. */
struct NETADPWINATTACH
{
    NDIS_HANDLE hMiniport;
    NDIS_HANDLE hConfig;                   ///< the adapter's configuration context
    NDIS_STATUS rcNdis;
};

void netAdpWinMiniportChars(PNDIS_MINIPORT_CHARACTERISTICS pChars);

int netAdpWinHexDigit(char16_t wc) noexcept
{
    if (wc >= u'0' && wc <= u'9')
        return wc - u'0';
    if (wc >= u'a' && wc <= u'f')
        return wc - u'a' + 10;
    if (wc >= u'A' && wc <= u'F')
        return wc - u'A' + 10;
    return -1;
}

/** The suite's prefix, 0, and the low 16 bits of the nanosecond clock, low byte first. */
void netAdpWinGenerateMac(uint8_t *pabMac) noexcept
{
    uint64_t const ns = RTTimeSystemNanoTS();
    memcpy(pabMac, RTNETADDR_MAC_PREFIX, 3);
    pabMac[3] = 0;
    pabMac[4] = uint8_t(ns);
    pabMac[5] = uint8_t(ns >> 8);
}

/** The address from the "MAC" parameter, or a new one written back there. */
void netAdpWinEstablishMac(NETADPWINLINK *pLink, NDIS_HANDLE hConfigContext) noexcept
{
    NDIS_HANDLE hConfig = nullptr;
    NDIS_STATUS rc = NDIS_STATUS_FAILURE;
    NdisOpenConfiguration(&rc, &hConfig, hConfigContext);
    if (rc != NDIS_STATUS_SUCCESS)
    {
        netAdpWinGenerateMac(pLink->mac);
        return;
    }
    NDIS_STRING Keyword;
    RtlInitUnicodeString(&Keyword, u"MAC");
    PNDIS_CONFIGURATION_PARAMETER pParam = nullptr;
    NdisReadConfiguration(&rc, &pParam, hConfig, &Keyword, NdisParameterString);
    bool fValid = rc == NDIS_STATUS_SUCCESS && pParam->ParameterData.StringData.Length >= 12 * sizeof(WCHAR);
    for (unsigned i = 0; fValid && i < 6; i++)
    {
        int const iHi = netAdpWinHexDigit(pParam->ParameterData.StringData.Buffer[2 * i]);
        int const iLo = netAdpWinHexDigit(pParam->ParameterData.StringData.Buffer[2 * i + 1]);
        fValid = iHi >= 0 && iLo >= 0;
        pLink->mac[i] = uint8_t(iHi << 4 | iLo);
    }
    if (!fValid)
    {
        netAdpWinGenerateMac(pLink->mac);
        static const char s_szHex[] = "0123456789abcdef";
        WCHAR wszMac[13];
        for (unsigned i = 0; i < 6; i++)
        {
            wszMac[2 * i] = s_szHex[pLink->mac[i] >> 4];
            wszMac[2 * i + 1] = s_szHex[pLink->mac[i] & 0xf];
        }
        wszMac[12] = 0;
        NDIS_CONFIGURATION_PARAMETER Param{};
        Param.ParameterType = NdisParameterString;
        Param.ParameterData.StringData = NDIS_STRING{24, 26, wszMac};
        NdisWriteConfiguration(&rc, hConfig, &Keyword, &Param);
    }
    NdisCloseConfiguration(hConfig);
}

/** Attaches the instance to its adapter: pools, address, attributes, edge up. */
int netAdpWinAttachLocked(PNETFLTINSTANCE pThis, NETADPWINATTACH *pCtx, bool fRediscovery) noexcept
{
    NETADPWINLINK *pLink = quilNetAdpWinLink(pThis);
    if (__atomic_load_n(&pLink->attachState, __ATOMIC_ACQUIRE) != NETFLTWIN_ATTACH_DETACHED)
        return VERR_GENERAL_FAILURE;
    memset(pLink, 0, offsetof(NETADPWINLINK, activeFrames));
    NDIS_STATUS const rcNdis = quilNetFltWinPoolsInit(&pLink->pools);
    if (rcNdis != NDIS_STATUS_SUCCESS)
    {
        pLink->attachState = NETFLTWIN_ATTACH_DETACHED;
        pCtx->rcNdis = rcNdis;
        return VERR_GENERAL_FAILURE;
    }
    pLink->miniportEdge = NETFLTEDGE{NETFLTWIN_OP_DEINITIALIZED, 4, 0};
    __atomic_store_n(&pLink->attachState, NETFLTWIN_ATTACH_ATTACHING, __ATOMIC_RELEASE);
    pLink->miniportHandle = pCtx->hMiniport;
    __atomic_store_n(&pLink->miniportEdge.opState, NETFLTWIN_OP_INITIALIZING, __ATOMIC_RELEASE);
    netAdpWinEstablishMac(pLink, pCtx->hConfig);
    NdisMSetAttributesEx(pCtx->hMiniport, pThis, 0, NETADPWIN_MP_ATTRIBUTES, NdisInterfaceInternal);
    __atomic_store_n(&pLink->miniportEdge.powerState, NETFLTWIN_POWER_D0, __ATOMIC_RELEASE);
    __atomic_store_n(&pLink->miniportEdge.opState, NETFLTWIN_OP_INITIALIZED, __ATOMIC_RELEASE);
    if (!fRediscovery)
    {
        quilNetFltWinCtlDevAddUser();
        pLink->fCtlDevUser = true;
    }
    __atomic_store_n(&pLink->attachState, NETFLTWIN_ATTACH_ATTACHED, __ATOMIC_RELEASE);
    NetFltSpinGuard Guard(pThis);
    __atomic_store_n(&pThis->fDisconnectedFromHost, false, __ATOMIC_RELEASE);
    return VINF_SUCCESS;
}

int netAdpWinLinkAdapter(PNETFLTINSTANCE pThis, NETADPWINATTACH *pCtx, bool fRediscovery) noexcept
{
    int rc;
    {
        NetFltWinAttachGuard Guard(pThis, quilNetAdpWinLink(pThis)->attachMutex);
        if (RT_FAILURE(Guard.status()))
            return Guard.status();
        pCtx->rcNdis = NDIS_STATUS_SUCCESS;
        rc = netAdpWinAttachLocked(pThis, pCtx, fRediscovery);
    }
    if (RT_SUCCESS(rc))
        quilNetAdpWinReportToSwitch(pThis);   // the adapter's reference keeps the instance
    return rc;
}

/** The network-configuration instance id of the adapter's driver key, as "\DEVICE\<id>" in ANSI. */
NDIS_STATUS netAdpWinInstanceName(NDIS_HANDLE hMiniport, ANSI_STRING *pName) noexcept
{
    PDEVICE_OBJECT pPdo = nullptr;
    NdisMGetDeviceProperty(hMiniport, &pPdo, nullptr, nullptr, nullptr, nullptr);
    static const char16_t s_wszClass[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";
    size_t const cwcClass = std::size(s_wszClass) - 1;
    WCHAR wszPath[256];                    // 512 bytes
    memcpy(wszPath, s_wszClass, cwcClass * sizeof(WCHAR));
    ULONG cbKey = 0;
    NTSTATUS rc = pPdo ? IoGetDeviceProperty(pPdo, DevicePropertyDriverKeyName, 398, &wszPath[cwcClass], &cbKey)
                       : STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(rc))
        return rc;
    wszPath[cwcClass + cbKey / sizeof(WCHAR)] = 0;
    UNICODE_STRING Path;
    RtlInitUnicodeString(&Path, wszPath);
    OBJECT_ATTRIBUTES Attrs;
    InitializeObjectAttributes(&Attrs, &Path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE hKey = nullptr;
    rc = ZwOpenKey(&hKey, KEY_READ, &Attrs);
    if (!NT_SUCCESS(rc))
        return rc;
    alignas(8) uint8_t abInfo[512];
    auto *pInfo = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(abInfo);
    UNICODE_STRING ValueName;
    RtlInitUnicodeString(&ValueName, u"NetCfgInstanceId");
    ULONG cbResult = 0;
    rc = ZwQueryValueKey(hKey, &ValueName, KeyValuePartialInformation, pInfo, sizeof(abInfo), &cbResult);
    ZwClose(hKey);
    if (!NT_SUCCESS(rc))
        return rc;
    if (pInfo->Type != REG_SZ || pInfo->DataLength <= 2)
        return NDIS_STATUS_FAILURE;
    // "\DEVICE\" and the id, without the id's own terminator if it has one.
    ULONG cbId = pInfo->DataLength;
    auto const *pwszId = reinterpret_cast<const WCHAR *>(pInfo->Data);
    while (cbId >= sizeof(WCHAR) && pwszId[cbId / sizeof(WCHAR) - 1] == 0)
        cbId -= sizeof(WCHAR);
    ULONG const cbName = cbId + 18;
    auto *pwszName = static_cast<WCHAR *>(ExAllocatePoolWithTag(NonPagedPool, cbName, kNetAdpWinPoolTag));
    if (!pwszName)
        return NDIS_STATUS_RESOURCES;
    memcpy(pwszName, u"\\DEVICE\\", 16);
    memcpy(&pwszName[8], pwszId, cbId);
    UNICODE_STRING Name{USHORT(16 + cbId), USHORT(cbName), pwszName};
    rc = RtlUnicodeStringToAnsiString(pName, &Name, TRUE);
    ExFreePoolWithTag(pwszName, kNetAdpWinPoolTag);
    return NT_SUCCESS(rc) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_RESOURCES;
}

NDIS_STATUS netAdpWinMpInitialize(PNDIS_STATUS prcOpenError, PUINT piSelectedMedium, PNDIS_MEDIUM paMedia, UINT cMedia,
                                  NDIS_HANDLE hMiniportHandle, NDIS_HANDLE hConfig) noexcept
{
    UINT i = 0;
    while (i < cMedia && paMedia[i] != NdisMedium802_3)
        i++;
    NDIS_STATUS rc = NDIS_STATUS_UNSUPPORTED_MEDIA;
    if (i < cMedia)
    {
        *piSelectedMedium = i;
        ANSI_STRING Name{};
        rc = netAdpWinInstanceName(hMiniportHandle, &Name);
        if (rc == NDIS_STATUS_SUCCESS)
        {
            NETADPWINATTACH Ctx{hMiniportHandle, hConfig, NDIS_STATUS_SUCCESS};
            PNETFLTINSTANCE pThis = nullptr;
            int rcRt = quilNetFltFindOrCreateInstance(&g_QuilNetFltGlobals, Name.Buffer, &pThis, &Ctx);
            if (rcRt == VINF_ALREADY_INITIALIZED)
            {
                rcRt = netAdpWinLinkAdapter(pThis, &Ctx, true);
                if (RT_FAILURE(rcRt))
                    quilNetFltDropRef(pThis, false);
            }
            RtlFreeAnsiString(&Name);
            if (RT_FAILURE(rcRt))
                rc = Ctx.rcNdis != NDIS_STATUS_SUCCESS ? Ctx.rcNdis : NDIS_STATUS_FAILURE;
        }
    }
    *prcOpenError = rc;
    return rc;
}

void netAdpWinMpHalt(NDIS_HANDLE hMiniportContext) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hMiniportContext);
    NETADPWINLINK *pLink = quilNetAdpWinLink(pThis);
    NetFltWinAttachGuard AttachGuard(pThis, pLink->attachMutex);
    if (RT_FAILURE(AttachGuard.status()))
        return;
    if (__atomic_load_n(&pLink->attachState, __ATOMIC_ACQUIRE) != NETFLTWIN_ATTACH_ATTACHED)
    {
        __atomic_store_n(&pLink->miniportEdge.opState, NETFLTWIN_OP_DEINITIALIZED, __ATOMIC_RELEASE);
        return;
    }
    __atomic_store_n(&pLink->attachState, NETFLTWIN_ATTACH_DETACHING, __ATOMIC_RELEASE);
    uint64_t const nsNow = RTTimeSystemNanoTS();
    {
        NetFltSpinGuard Guard(pThis);
        __atomic_store_n(&pThis->fDisconnectedFromHost, true, __ATOMIC_RELEASE);
        pThis->fRediscoveryPending = false;
        __atomic_store_n(&pThis->nsLastRediscovery, nsNow, __ATOMIC_RELEASE);
        __atomic_store_n(&pLink->miniportEdge.opState, NETFLTWIN_OP_DEINITIALIZING, __ATOMIC_RELEASE);
    }
    while (__atomic_load_n(&pLink->miniportEdge.refs, __ATOMIC_ACQUIRE))
        RTThreadSleep(2);
    __atomic_store_n(&pLink->miniportEdge.opState, NETFLTWIN_OP_DEINITIALIZED, __ATOMIC_RELEASE);
    __atomic_store_n(&pLink->attachState, NETFLTWIN_ATTACH_DETACHED, __ATOMIC_RELEASE);
    quilNetFltWinPoolsTerm(&pLink->pools);
    quilNetFltDropRef(pThis, false);       // the one held since Initialize; the guard's keeps it alive
}

void netAdpWinMiniportChars(PNDIS_MINIPORT_CHARACTERISTICS pChars)
{
    pChars->HaltHandler = netAdpWinMpHalt;
    pChars->InitializeHandler = netAdpWinMpInitialize;
    pChars->QueryInformationHandler = quilNetAdpWinMpQueryInformation;
    pChars->SetInformationHandler = quilNetAdpWinMpSetInformation;
    pChars->TransferDataHandler = quilNetAdpWinMpTransferData;
    pChars->ReturnPacketHandler = quilNetAdpWinMpReturnPacket;
    pChars->SendPacketsHandler = quilNetAdpWinMpSendPackets;
}

/** The connect job's check: the edge must be usable. */
int netAdpWinCheckEdge(PNETFLTINSTANCE pThis)
{
    if (!quilNetAdpWinRefEdge(pThis))
        return VERR_INTNET_FLT_IF_NOT_FOUND;
    quilNetAdpWinUnrefEdge(pThis);
    return VINF_SUCCESS;
}

} // namespace

void quilNetAdpWinReportToSwitch(PNETFLTINSTANCE pThis) noexcept
{
    PNETTRUNKSWPORT pSwitchPort = quilNetFltSwitchPort(pThis);
    if (!pSwitchPort || !quilNetFltGrabBusyIfConnected(pThis))
        return;
    NETTRUNKMAC Mac;
    memcpy(Mac.ab, quilNetAdpWinLink(pThis)->mac, sizeof(Mac.ab));
    pSwitchPort->ReportMacAddress(pSwitchPort, &Mac);
    pSwitchPort->ReportPromiscuousMode(pSwitchPort, true);
    pSwitchPort->ReportOffloadCapabilities(pSwitchPort, 0, NETTRUNK_DST_WIRE | NETTRUNK_DST_HOST);
    pSwitchPort->ReportNoPreemptDestinations(pSwitchPort, 0);
    quilNetFltDropRef(pThis, true);
}

const NETFLTWINIDENTITY g_QuilNetFltWinIdentity = {"QuilNetAdp",        u"\\Device\\QuilNetAdp",
                                                   u"\\DosDevices\\Global\\QuilNetAdp", kNetAdpWinPoolTag,
                                                   false,               netAdpWinMiniportChars,
                                                   nullptr};

const size_t g_cbQuilNetFltOsPart = sizeof(NETADPWINLINK);

int quilNetFltOsPreInit(PNETFLTINSTANCE pThis) noexcept
{
    NETADPWINLINK *pLink = quilNetAdpWinLink(pThis);
    pLink->activeFrames = pLink->passthruFrames = 0;
    pLink->attachState = NETFLTWIN_ATTACH_DETACHED;
    pLink->miniportEdge.opState = NETFLTWIN_OP_DEINITIALIZED;
    return VINF_SUCCESS;
}

int quilNetFltOsInit(PNETFLTINSTANCE pThis, void *pvContext) noexcept
{
    NETADPWINLINK *pLink = quilNetAdpWinLink(pThis);
    int rc = RTSemMutexCreate(&pLink->attachMutex);
    if (RT_FAILURE(rc))
        return rc;
    rc = netAdpWinLinkAdapter(pThis, static_cast<NETADPWINATTACH *>(pvContext), false);
    if (RT_FAILURE(rc))
    {
        RTSemMutexDestroy(pLink->attachMutex);
        pLink->attachMutex = NIL_RTSEMMUTEX;
    }
    return rc;
}

void quilNetFltOsDelete(PNETFLTINSTANCE pThis) noexcept
{
    NETADPWINLINK *pLink = quilNetAdpWinLink(pThis);
    RTSemMutexDestroy(pLink->attachMutex);
    pLink->attachMutex = NIL_RTSEMMUTEX;
    if (pLink->fCtlDevUser)
        quilNetFltWinCtlDevRemoveUser();
}

int quilNetFltOsConnect(PNETFLTINSTANCE pThis) noexcept
{
    return quilNetFltWinConnectOnWorker(pThis, netAdpWinCheckEdge, quilNetAdpWinReportToSwitch);
}

void quilNetFltOsSetActive(PNETFLTINSTANCE pThis, bool fActive) noexcept
{
    quilNetAdpWinSetActive(pThis, fActive);
}

int quilNetFltOsTransmit(PNETFLTINSTANCE pThis, void *, NETSGBUF *pSG, uint32_t fDst) noexcept
{
    return quilNetAdpWinTransmit(pThis, pSG, fDst);
}
