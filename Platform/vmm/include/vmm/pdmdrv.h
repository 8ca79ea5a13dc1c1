// Driver modules: the registration record a module hands over, the instance record and the
// helper table a constructed driver receives. Layouts are fixed: modules built elsewhere
// read them by offset.
#pragma once

#include <vmm/cfgm.h>
#include <vmm/pdmifs.h>
#include <vmm/pdmthread.h>

#include <cstdarg>
#include <cstddef>

struct PDMDRVINS;
using PPDMDRVINS = PDMDRVINS *;
struct PDMDRVHLPR3;
struct PDMDRVREG;

inline constexpr uint32_t PDM_DRVREG_VERSION = UINT32_C(0xF0FF0010);
inline constexpr uint32_t PDM_DRVINS_VERSION = UINT32_C(0xF0FE0010);
inline constexpr uint32_t PDM_DRVHLPR3_VERSION = UINT32_C(0xF0FB0020);
inline constexpr uint32_t PDM_DRVREG_CB_VERSION = UINT32_C(0xF0FA0010);
/** The version QuilDriversRegister receives; modules refuse others. */
inline constexpr uint32_t QUIL_VMM_INTERFACE_VERSION = UINT32_C(0x40001);

/** Equal, or newer within the same major (low 4 bits are the minor version). */
constexpr bool PDM_VERSION_ARE_COMPATIBLE(uint32_t uVerMine, uint32_t uVerWanted)
{
    return uVerMine == uVerWanted || (uVerMine > uVerWanted && (uVerMine & ~UINT32_C(0xf)) == (uVerWanted & ~UINT32_C(0xf)));
}

/** The registration record (232 bytes). */
struct PDMDRVREG
{
    uint32_t u32Version;
    char szName[32];
    char szRCMod[32];
    char szR0Mod[32];
    uint32_t u32Padding0;
    const char *pszDescription;
    uint32_t fFlags;
    uint32_t fClass;
    uint32_t cMaxInstances;
    uint32_t cbInstance;
    int (*pfnConstruct)(PPDMDRVINS pDrvIns, PCFGMNODE pCfg, uint32_t fFlags);
    void (*pfnDestruct)(PPDMDRVINS pDrvIns);
    void (*apfnReserved1[3])();
    void (*pfnReset)(PPDMDRVINS pDrvIns);
    void (*apfnReserved2[6])();
    uint32_t u32VersionEnd;
    uint32_t u32Padding1;
};
static_assert(sizeof(PDMDRVREG) == 232 && offsetof(PDMDRVREG, pfnReset) == 168
              && offsetof(PDMDRVREG, u32VersionEnd) == 224 && offsetof(PDMDRVREG, pfnConstruct) == 128);

/** The table QuilDriversRegister receives. */
struct PDMDRVREGCB
{
    uint32_t u32Version;
    int (*pfnRegister)(const PDMDRVREGCB *pCallbacks, const PDMDRVREG *pReg);
};
static_assert(offsetof(PDMDRVREGCB, pfnRegister) == 8);
using PFNPDMQUILDRIVERSREGISTER = int (*)(const PDMDRVREGCB *pCallbacks, uint32_t u32Version);

using PFNSSMDRVSAVEEXEC = int (*)(PPDMDRVINS pDrvIns, void *pSSM);
using PFNSSMDRVLOADEXEC = int (*)(PPDMDRVINS pDrvIns, void *pSSM, uint32_t uVersion, uint32_t uPass);

/** What a driver may ask of the monitor. */
struct PDMDRVHLPR3
{
    uint32_t u32Version;
    /** Constructs the driver configured below this one ("AttachedDriver"). */
    int (*pfnAttach)(PPDMDRVINS pDrvIns, uint32_t fFlags, PPDMIBASE *ppBaseInterface);
    /** Destroys the drivers below this one. */
    int (*pfnDetach)(PPDMDRVINS pDrvIns, uint32_t fFlags);
    /** Registers the driver's saved-state unit. */
    int (*pfnSSMRegister)(PPDMDRVINS pDrvIns, uint32_t uVersion, size_t cbGuess,
                          PFNSSMDRVSAVEEXEC pfnSaveExec, PFNSSMDRVLOADEXEC pfnLoadExec);
    int (*pfnVMSetErrorV)(PPDMDRVINS pDrvIns, int rc, const char *pszFile, unsigned iLine,
                          const char *pszFunction, const char *pszFormat, va_list va);
    int (*pfnVMSetRuntimeErrorV)(PPDMDRVINS pDrvIns, uint32_t fFlags, const char *pszErrorId,
                                 const char *pszFormat, va_list va);
    PVM (*pfnGetVM)(PPDMDRVINS pDrvIns);
    /** Starts a thread that lives until the driver is destroyed (stopped before its destructor). */
    int (*pfnThreadCreate)(PPDMDRVINS pDrvIns, PPDMTHREAD *ppThread, void *pvUser, PFNPDMTHREAD pfnThread,
                           PFNPDMTHREADWAKEUP pfnWakeUp, const char *pszName);
    uint32_t u32TheEnd;
};
using PCPDMDRVHLPR3 = const PDMDRVHLPR3 *;

/** A driver instance; the instance data follows at offset 192. */
struct PDMDRVINS
{
    uint32_t u32Version;
    uint32_t iInstance;
    const PDMDRVREG *pReg;
    PCFGMNODE pCfg;
    void *pvInstanceDataR3;     ///< points at achInstanceData
    PCPDMDRVHLPR3 pHlpR3;
    void *pvInternal;           ///< the monitor's own record of this instance
    void *apvReserved0[2];
    PPDMIBASE pUpBase;          ///< the base interface of the device or driver above
    PPDMIBASE pDownBase;        ///< the base interface of the driver below, once attached
    PDMIBASE IBase;             ///< set by the driver's constructor
    void *apvReserved1[13];
    alignas(64) char achInstanceData[64];
};
static_assert(offsetof(PDMDRVINS, pHlpR3) == 32 && offsetof(PDMDRVINS, pUpBase) == 64
              && offsetof(PDMDRVINS, IBase) == 80 && offsetof(PDMDRVINS, achInstanceData) == 192);

template <typename T>
inline T *PDMINS_2_DATA(PPDMDRVINS pDrvIns)
{
    return static_cast<T *>(pDrvIns->pvInstanceDataR3);
}

/** Recovers the instance from its base interface. */
inline PPDMDRVINS PDMIBASE_2_PDMDRV(PPDMIBASE pInterface)
{
    return reinterpret_cast<PPDMDRVINS>(reinterpret_cast<char *>(pInterface) - offsetof(PDMDRVINS, IBase));
}

inline int PDMDrvHlpVMSetError(PPDMDRVINS pDrvIns, int rc, const char *pszFile, unsigned iLine,
                               const char *pszFunction, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    rc = pDrvIns->pHlpR3->pfnVMSetErrorV(pDrvIns, rc, pszFile, iLine, pszFunction, pszFormat, va);
    va_end(va);
    return rc;
}
