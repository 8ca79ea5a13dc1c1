// Device modules: the registration record a module hands over through QuilDevicesRegister,
// the instance record and the helper table a constructed device receives. The monitor's own
// devices register through the same record. Layouts are fixed: modules built elsewhere read
// them by offset.
#pragma once

#include <vmm/cfgm.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdmifs.h>

#include <cstdarg>
#include <cstddef>

struct PDMDEVINS;
using PPDMDEVINS = PDMDEVINS *;
struct PDMDEVREG;

inline constexpr uint32_t PDM_DEVREG_VERSION = UINT32_C(0xF0F90010);
inline constexpr uint32_t PDM_DEVINS_VERSION = UINT32_C(0xF0F80010);
inline constexpr uint32_t PDM_DEVHLPR3_VERSION = UINT32_C(0xF0F70010);
inline constexpr uint32_t PDM_DEVREG_CB_VERSION = UINT32_C(0xF0F60010);

/** The registration record of a device (160 bytes). */
struct PDMDEVREG
{
    uint32_t u32Version;
    char szName[32];
    uint32_t fFlags;
    uint32_t fClass;
    uint32_t cMaxInstances;
    /** LUNs 0..cLuns-1 exist without configuration (ports, drives); others only where configured. */
    uint32_t cLuns;
    uint32_t cbInstance;
    const char *pszDescription;
    int (*pfnConstruct)(PPDMDEVINS pDevIns, int iInstance, PCFGMNODE pCfg);
    void (*pfnDestruct)(PPDMDEVINS pDevIns);
    void (*pfnReset)(PPDMDEVINS pDevIns);
    /** What a LUN's base interface answers beyond PDMIBASE; null for nothing. */
    void *(*pfnQueryLunInterface)(PPDMDEVINS pDevIns, unsigned iLun, const char *pszIID);
    /** Called once every device and its LUNs' drivers are built; a failure fails creation. */
    int (*pfnInitComplete)(PPDMDEVINS pDevIns);
    void (*apfnReserved[6])();
    uint32_t u32VersionEnd;
    uint32_t u32Padding;
};
static_assert(sizeof(PDMDEVREG) == 160 && offsetof(PDMDEVREG, pfnConstruct) == 64
              && offsetof(PDMDEVREG, pfnQueryLunInterface) == 88 && offsetof(PDMDEVREG, u32VersionEnd) == 152);

/** The table QuilDevicesRegister receives. */
struct PDMDEVREGCB
{
    uint32_t u32Version;
    int (*pfnRegister)(const PDMDEVREGCB *pCallbacks, const PDMDEVREG *pReg);
};
static_assert(offsetof(PDMDEVREGCB, pfnRegister) == 8);
using PFNPDMQUILDEVICESREGISTER = int (*)(const PDMDEVREGCB *pCallbacks, uint32_t u32Version);

/** What a device may ask of the monitor. */
struct PDMDEVHLPR3
{
    uint32_t u32Version;
    int (*pfnVMSetErrorV)(PPDMDEVINS pDevIns, int rc, const char *pszFile, unsigned iLine,
                          const char *pszFunction, const char *pszFormat, va_list va);
    int (*pfnVMSetRuntimeErrorV)(PPDMDEVINS pDevIns, uint32_t fFlags, const char *pszErrorId,
                                 const char *pszFormat, va_list va);
    PVM (*pfnGetVM)(PPDMDEVINS pDevIns);
    /** The base interface of the top driver on one of the device's LUNs, or null. */
    PPDMIBASE (*pfnQueryLunBelow)(PPDMDEVINS pDevIns, unsigned iLun);
    /** Starts a thread that lives until the device is destroyed (stopped before its destructor). */
    int (*pfnThreadCreate)(PPDMDEVINS pDevIns, PPDMTHREAD *ppThread, void *pvUser, PFNPDMTHREAD pfnThread,
                           PFNPDMTHREADWAKEUP pfnWakeUp, const char *pszName);
    uint32_t u32TheEnd;
};
using PCPDMDEVHLPR3 = const PDMDEVHLPR3 *;

/** A device instance; the instance data follows at offset 128. */
struct PDMDEVINS
{
    uint32_t u32Version;
    uint32_t iInstance;
    const PDMDEVREG *pReg;
    PCFGMNODE pCfg;             ///< "Devices/<name>/<instance>/Config"
    void *pvInstanceDataR3;     ///< points at achInstanceData
    PCPDMDEVHLPR3 pHlpR3;
    void *pvInternal;           ///< the monitor's own record of this instance
    void *apvReserved[10];
    alignas(64) char achInstanceData[64];
};
static_assert(offsetof(PDMDEVINS, pHlpR3) == 32 && offsetof(PDMDEVINS, achInstanceData) == 128);

template <typename T>
inline T *PDMDEVINS_2_DATA(PPDMDEVINS pDevIns)
{
    return static_cast<T *>(pDevIns->pvInstanceDataR3);
}

inline int PDMDevHlpVMSetError(PPDMDEVINS pDevIns, int rc, const char *pszFile, unsigned iLine,
                               const char *pszFunction, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    rc = pDevIns->pHlpR3->pfnVMSetErrorV(pDevIns, rc, pszFile, iLine, pszFunction, pszFormat, va);
    va_end(va);
    return rc;
}
