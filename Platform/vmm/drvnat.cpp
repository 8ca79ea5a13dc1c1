// The "NAT" driver: no network is translated here; it keeps the port-forwarding rules it is
// given so that the console's rule changes can be seen.
#include "pdm-internal.h"
#include "testhooks-internal.h"

#include <rt/err.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Records port-forwarding rules as lines of text and changes no traffic. The console adds or
// removes a rule through the interface, and VMMTestNatRules reads the list back as one string. The
// mutex guards the list on both paths. The mutex and the list are heap objects held by pointer,
// because the instance data is used without running a constructor on it; natConstruct makes both
// and natDestruct frees them.
struct DrvNAT
{
    PDMINATCONFIG INatConfig;
    std::mutex *pLock;                  ///< rules change on the console's threads
    std::vector<std::string> *pRules;   ///< "tcp|udp host-ip:port -> guest-ip:port"
};

DrvNAT *thisOf(PDMINATCONFIG *pInterface)
{
    // Relies on INatConfig being the first member.
    return reinterpret_cast<DrvNAT *>(pInterface);
}

void *natQueryInterface(PPDMIBASE pInterface, const char *pszIID)
{
    PPDMDRVINS pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return pInterface;
    if (!std::strcmp(pszIID, PDMINATCONFIG_IID))
        return &PDMINS_2_DATA<DrvNAT>(pDrvIns)->INatConfig;
    return nullptr;
}

int natRedirectRuleCommand(PDMINATCONFIG *pInterface, bool fRemove, bool fUdp, const char *pszHostIp,
                           uint16_t uHostPort, const char *pszGuestIp, uint16_t uGuestPort)
{
    DrvNAT *pThis = thisOf(pInterface);
    // The text is also the key for removal. A TCP rule from port 8080 to 80 with null addresses
    // becomes "tcp :8080 -> :80", so a null address and an empty one are the same rule.
    std::string rule = std::string(fUdp ? "udp " : "tcp ") + (pszHostIp ? pszHostIp : "") + ":"
                     + std::to_string(uHostPort) + " -> " + (pszGuestIp ? pszGuestIp : "") + ":"
                     + std::to_string(uGuestPort);
    std::lock_guard<std::mutex> guard(*pThis->pLock);
    auto &rules = *pThis->pRules;
    if (!fRemove)
    {
        // Duplicates are kept: a rule added twice must be removed twice.
        rules.push_back(rule);
        return VINF_SUCCESS;
    }
    for (auto it = rules.begin(); it != rules.end(); ++it)
        if (*it == rule)
        {
            rules.erase(it);
            return VINF_SUCCESS;
        }
    // Removal needs an exact match of protocol, addresses and ports; a miss leaves the list
    // unchanged.
    return VERR_NOT_FOUND;
}

int natConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t)
{
    DrvNAT *pThis = PDMINS_2_DATA<DrvNAT>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = natQueryInterface;
    pThis->INatConfig.pfnRedirectRuleCommand = natRedirectRuleCommand;
    pThis->pLock = new (std::nothrow) std::mutex;
    pThis->pRules = new (std::nothrow) std::vector<std::string>;
    // If one allocation fails, the other pointer stays set for natDestruct, and deleting the null
    // one does nothing.
    return pThis->pLock && pThis->pRules ? VINF_SUCCESS : VERR_NO_MEMORY;
}

void natDestruct(PPDMDRVINS pDrvIns)
{
    DrvNAT *pThis = PDMINS_2_DATA<DrvNAT>(pDrvIns);
    delete pThis->pRules;
    delete pThis->pLock;
}

PDMDRVREG makeNatReg()
{
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    std::strcpy(reg.szName, "NAT");
    reg.pszDescription = "NAT network back end (records port-forwarding rules).";
    reg.cMaxInstances = UINT32_MAX;
    reg.cbInstance = sizeof(DrvNAT);
    reg.pfnConstruct = natConstruct;
    reg.pfnDestruct = natDestruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}

} // namespace

const PDMDRVREG g_DrvNAT = makeNatReg();

int VMMTestNatRules(PPDMIBASE pNatBase, char *pszBuf, size_t cbBuf)
{
    auto *pNat = PDMIBASE_QUERY_INTERFACE<PDMINATCONFIG>(pNatBase, PDMINATCONFIG_IID);
    if (!pNat || !pszBuf || !cbBuf)
        return VERR_INVALID_PARAMETER;
    DrvNAT *pThis = thisOf(pNat);
    std::string text;
    {
        std::lock_guard<std::mutex> guard(*pThis->pLock);
        for (const auto &rule : *pThis->pRules)
            text += rule + "\n";
    }
    // The added 1 is for the terminator. The rule "tcp :8080 -> :80" has 16 characters, so with
    // its newline it needs 18 bytes; an empty list needs 1. When the buffer is too small, nothing
    // is written to it.
    if (text.size() + 1 > cbBuf)
        return VERR_BUFFER_OVERFLOW;
    std::memcpy(pszBuf, text.c_str(), text.size() + 1);
    return VINF_SUCCESS;
}
