// The binary contract between the host's communication manager and a host-guest service
// library: the entry the library exports, the function table it fills and the helper record
// the host gives it. Libraries are built apart from the host, so every offset is fixed
// (64-bit processes, little-endian) and checked below.
#pragma once

#include <hgsvc/svc-parm.h>

#include <cstddef>
#include <cstdint>

struct SSMHANDLE;
using PSSMHANDLE = SSMHANDLE *;

/** A guest call as the service sees it; handed back to pfnCallComplete exactly once. */
struct QUILHGCMCALLHANDLEDATA;
using QUILHGCMCALLHANDLE = QUILHGCMCALLHANDLEDATA *;

/**
 * A host-side extension of a service. What the function number and the parameter block mean
 * is agreed between the host code that registers it and the service.
 */
using PFNHGCMEXTENSION = int (*)(void *pvExtension, uint32_t u32Function, void *pvParm, uint32_t cbParm);

/** What the host offers the library, kept by the host for the life of the service. */
struct QUILHGCMSVCHELPERS
{
    /** Reports the status of a guest call, at once or later, from any thread. */
    void (*pfnCallComplete)(QUILHGCMCALLHANDLE callHandle, int32_t rc);
    /** Passed back to pfnDisconnectClient. */
    void *pvInstance;
    /** The service drops one of its clients itself (any thread); pfnDisconnect is not called. */
    void (*pfnDisconnectClient)(void *pvInstance, uint32_t u32ClientID);
};
static_assert(sizeof(void *) != 8 || sizeof(QUILHGCMSVCHELPERS) == 24);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCHELPERS, pvInstance) == 8);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCHELPERS, pfnDisconnectClient) == 16);

/** The interface version the host sets: major 5 in the high half, minor 1 in the low. */
inline constexpr uint32_t QUIL_HGCM_SVC_VERSION = UINT32_C(0x00050001);
inline constexpr uint32_t QUIL_HGCM_SVC_VERSION_MAJOR_MASK = UINT32_C(0xFFFF0000);

/**
 * The function table. The host zeroes it and sets cbSize, u32Version and pHelpers; the
 * library's entry fills the rest. pfnUnload, pfnConnect, pfnDisconnect and pfnCall are
 * required; each function receives pvService first and runs on the service's own thread.
 */
struct QUILHGCMSVCFNTABLE
{
    uint32_t cbSize;
    uint32_t u32Version;
    QUILHGCMSVCHELPERS *pHelpers;
    /** Bytes of per-client data the host keeps for the service, zeroed per client (0: none). */
    uint32_t cbClient;
    uint32_t u32Padding;
    int (*pfnUnload)(void *pvService);
    int (*pfnConnect)(void *pvService, uint32_t u32ClientID, void *pvClient);
    int (*pfnDisconnect)(void *pvService, uint32_t u32ClientID, void *pvClient);
    /** The result goes back through pfnCallComplete, not through a return value. */
    void (*pfnCall)(void *pvService, QUILHGCMCALLHANDLE callHandle, uint32_t u32ClientID, void *pvClient,
                    uint32_t u32Function, uint32_t cParms, QUILHGCMSVCPARM paParms[]);
    int (*pfnHostCall)(void *pvService, uint32_t u32Function, uint32_t cParms, QUILHGCMSVCPARM paParms[]);
    int (*pfnSaveState)(void *pvService, uint32_t u32ClientID, void *pvClient, PSSMHANDLE pSSM);
    int (*pfnLoadState)(void *pvService, uint32_t u32ClientID, void *pvClient, PSSMHANDLE pSSM);
    /** Called with two nulls to remove the extension. */
    int (*pfnRegisterExtension)(void *pvService, PFNHGCMEXTENSION pfnExtension, void *pvExtension);
    void *pvService;
};
static_assert(sizeof(void *) != 8 || sizeof(QUILHGCMSVCFNTABLE) == 96);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCFNTABLE, pHelpers) == 8);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCFNTABLE, cbClient) == 16);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCFNTABLE, pfnUnload) == 24);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCFNTABLE, pfnConnect) == 32);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCFNTABLE, pfnDisconnect) == 40);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCFNTABLE, pfnCall) == 48);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCFNTABLE, pfnHostCall) == 56);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCFNTABLE, pfnSaveState) == 64);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCFNTABLE, pfnLoadState) == 72);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCFNTABLE, pfnRegisterExtension) == 80);
static_assert(sizeof(void *) != 8 || offsetof(QUILHGCMSVCFNTABLE, pvService) == 88);

/** The one export of a service library, called once per service instance. */
using PFNQUILHGCMSVCLOAD = int (*)(QUILHGCMSVCFNTABLE *ptable);
inline constexpr char QUIL_HGCM_SVC_LOAD_NAME[] = "QuilHGCMSvcLoad";
