// The support driver's core: the device extension, sessions, ring-0 objects and the operations
// the platform layer calls. Kernel-mode code only.
#pragma once

#include <sup/SUPDrvIDC.h>
#include <sup/SUPDrvIOC.h>

#include <rt/ctx/valid-ptr.h>
#include <rt/process.h>
#include <rt/r0/handletable.h>
#include <rt/r0/memobj.h>
#include <rt/r0/mpnotify.h>
#include <rt/r0/process.h>
#include <rt/r0/semmutex-r0.h>
#include <rt/semmutex.h>
#include <rt/spinlock.h>

#include <cstdint>

inline constexpr uint32_t SUPDRVOBJECT_MAGIC = 0x18900915;
inline constexpr uint32_t SUPDRVOBJECT_MAGIC_DEAD = 0x19760112;

/** Object kinds 1 to 6; the driver's own semaphores are 4 and 5, the rest belong to its clients. */
enum SUPDRVOBJTYPE : uint32_t
{
    SUPDRVOBJTYPE_INVALID = 0,
    SUPDRVOBJTYPE_VM = 1,
    SUPDRVOBJTYPE_VM_DEVICE = 2,
    SUPDRVOBJTYPE_INTERNAL_NETWORK = 3,
    SUPDRVOBJTYPE_SEM_EVENT = 4,
    SUPDRVOBJTYPE_SEM_EVENT_MULTI = 5,
    SUPDRVOBJTYPE_INTERNAL_NETWORK_INTERFACE = 6,
    SUPDRVOBJTYPE_END = 7,
};

struct SUPDRVSESSION;
using PSUPDRVSESSION = SUPDRVSESSION *;
using PFNSUPDRVDESTRUCTOR = void (*)(void *pvObj, void *pvUser1, void *pvUser2);

struct SUPDRVOBJECT
{
    uint32_t u32Magic;          // guarded by the device spinlock
    SUPDRVOBJTYPE enmType;
    SUPDRVOBJECT *pNext;
    PFNSUPDRVDESTRUCTOR pfnDestructor;
    void *pvUser1;
    void *pvUser2;
    uint32_t cUsage;
    uint32_t CreatorUid;
    uint32_t CreatorGid;
    RTPROCESSID CreatorProcess;
};

/** One session's references to one object. */
struct SUPDRVOBJUSE
{
    SUPDRVOBJUSE *pNext;
    SUPDRVOBJECT *pObj;
    uint32_t cUsage;
};

/** Memory record kinds of a bundle slot; a free slot has no memory object. */
enum SUPDRVMEMTYPE : uint32_t
{
    SUPDRVMEMTYPE_UNUSED = 0,
    SUPDRVMEMTYPE_LOCKED = 1,
    SUPDRVMEMTYPE_CONT = 2,
    SUPDRVMEMTYPE_LOW = 3,
    SUPDRVMEMTYPE_MEM = 4,
    SUPDRVMEMTYPE_PAGE = 5,
};

struct SUPDRVMEMREF
{
    RTR0MEMOBJ MemObj;
    RTR0MEMOBJ MapObjR3;
    SUPDRVMEMTYPE eType;
};

/** 64 memory records; the first bundle lives inside the session. */
struct SUPDRVBUNDLE
{
    SUPDRVBUNDLE *pNext;
    uint32_t cUsed;
    SUPDRVMEMREF aMem[64];
};

struct SUPDRVLDRIMAGE;
struct SUPDRVLDRUSAGE;

/** The device extension of the core (the platform layer may append fields of its own). */
struct SUPDRVDEVICE
{
    RTSPINLOCK Spinlock;
    SUPDRVOBJECT *pObjs;
    SUPDRVOBJUSE *pUsageFree;
    uint32_t u32Cookie;
    uint32_t cbSession;
    RTSEMMUTEX mtxLdr;
    void *pvVMMR0;
    void *pfnVMMR0EntryInt;
    void *pfnVMMR0EntryFast;
    void *pfnVMMR0EntryEx;
    SUPDRVLDRIMAGE *pLdrImages;
    // Global information page (SUPDrvGip.cpp).
    RTSEMMUTEX mtxGip;
    void *pGip;
    uint64_t HCPhysGip;
    uint32_t cGipUsers;
    RTR0MEMOBJ GipMemObj;
    void *pGipTimer;
    uint32_t u32SystemTimerGranularityGrant;
    uint32_t idGipMaster;
    // Component factories (SUPDrvFactory.cpp).
    RTSEMFASTMUTEX mtxComponentFactory;
    void *pComponentFactoryHead;
};
using PSUPDRVDEVICE = SUPDRVDEVICE *;

/** A session: one per open of the device or per kernel client. */
struct SUPDRVSESSION
{
    PSUPDRVDEVICE pDevExt;
    uint32_t u32Cookie;
    void *pVM;
    RTHANDLETABLE hHandleTable;
    SUPDRVLDRUSAGE *volatile pLdrUsage;
    RTSPINLOCK Spinlock;
    RTR0MEMOBJ GipMapObjR3;
    bool fGipReferenced;
    SUPDRVBUNDLE Bundle;
    SUPDRVOBJUSE *volatile pUsage;
    uint32_t Uid;
    uint32_t Gid;
    RTPROCESSID Process;
    RTR0PROCESS R0Process;
};

/** A session pointer is acceptable when it is plausible and carries the session cookie. */
bool SUP_IS_SESSION_VALID(PSUPDRVSESSION pSession) noexcept;

// Device and sessions.
int supdrvDeviceInit(PSUPDRVDEVICE pDevExt, uint32_t cbSession) noexcept;
void supdrvDeviceTerm(PSUPDRVDEVICE pDevExt) noexcept;
int supdrvSessionCreate(PSUPDRVDEVICE pDevExt, bool fUser, PSUPDRVSESSION *ppSession) noexcept;
void supdrvSessionCleanup(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession) noexcept;
void supdrvSessionClose(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession) noexcept;

// Requests.
int supdrvRequestDispatch(uintptr_t uIOCtl, PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession,
                          SUPIOCTLHDR *pReqHdr) noexcept;
int supdrvFastRequestDispatch(uintptr_t uIOCtl, uint32_t idCpu, PSUPDRVDEVICE pDevExt,
                              PSUPDRVSESSION pSession) noexcept;
/** The cookie exchange; the header's cookie and sizes were checked by the dispatcher. */
int supdrvIOCtlCookie(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPCOOKIE *pReq) noexcept;

// Platform hooks.
void supdrvOSObjInitCreator(SUPDRVOBJECT *pObj, PSUPDRVSESSION pSession) noexcept;
bool supdrvOSObjCanAccess(SUPDRVOBJECT *pObj, PSUPDRVSESSION pSession, const char *pszObjName, int *prc) noexcept;

// Exported services of this layer.
int SUPR0Printf(const char *pszFormat, ...) noexcept;

/** Whether a pointer from a caller can be a valid address at all. */
inline bool supdrvIsValidPtr(const void *pv) noexcept
{
    return RT_VALID_PTR(reinterpret_cast<uintptr_t>(pv));
}
void *SUPR0ObjRegister(PSUPDRVSESSION pSession, SUPDRVOBJTYPE enmType, PFNSUPDRVDESTRUCTOR pfnDestructor,
                       void *pvUser1, void *pvUser2) noexcept;
int SUPR0ObjAddRef(void *pvObj, PSUPDRVSESSION pSession) noexcept;
int SUPR0ObjAddRefEx(void *pvObj, PSUPDRVSESSION pSession, bool fNoBlocking) noexcept;
int SUPR0ObjRelease(void *pvObj, PSUPDRVSESSION pSession) noexcept;
int SUPR0ObjVerifyAccess(void *pvObj, PSUPDRVSESSION pSession, const char *pszObjName) noexcept;

// Shared between the core's files.
void supdrvSessionReleaseObjects(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession) noexcept;
void supdrvFreeObjectRecords(PSUPDRVDEVICE pDevExt) noexcept;

/** The runtime-to-NT status table of the create and driver-entry results (NT layer). */
int32_t supdrvErrConvertToNt(int rc) noexcept;

// Memory services.
struct SUPPAGEENTRY
{
    uint64_t Phys;
    uint64_t uReserved;
};
int SUPR0LockMem(PSUPDRVSESSION pSession, RTR3PTR pvR3, uint32_t cPages, uint64_t *paPages) noexcept;
int SUPR0UnlockMem(PSUPDRVSESSION pSession, RTR3PTR pvR3) noexcept;
int SUPR0ContAlloc(PSUPDRVSESSION pSession, uint32_t cPages, void **ppvR0, RTR3PTR *ppvR3, RTHCPHYS *pHCPhys) noexcept;
int SUPR0ContFree(PSUPDRVSESSION pSession, uintptr_t uPtr) noexcept;
int SUPR0LowAlloc(PSUPDRVSESSION pSession, uint32_t cPages, void **ppvR0, RTR3PTR *ppvR3, uint64_t *paPages) noexcept;
int SUPR0LowFree(PSUPDRVSESSION pSession, uintptr_t uPtr) noexcept;
int SUPR0MemAlloc(PSUPDRVSESSION pSession, uint32_t cb, void **ppvR0, RTR3PTR *ppvR3) noexcept;
int SUPR0MemGetPhys(PSUPDRVSESSION pSession, uintptr_t uPtr, SUPPAGEENTRY *paPages) noexcept;
int SUPR0MemFree(PSUPDRVSESSION pSession, uintptr_t uPtr) noexcept;
int SUPR0PageAllocEx(PSUPDRVSESSION pSession, uint32_t cPages, uint32_t fFlags, RTR3PTR *ppvR3, void **ppvR0,
                     uint64_t *paPages) noexcept;
int SUPR0PageMapKernel(PSUPDRVSESSION pSession, RTR3PTR pvR3, uint32_t offSub, uint32_t cbSub, uint32_t fFlags,
                       void **ppvR0) noexcept;
int SUPR0PageProtect(PSUPDRVSESSION pSession, RTR3PTR pvR3, void *pvR0, uint32_t offSub, uint32_t cbSub,
                     uint32_t fProt) noexcept;
int SUPR0PageFree(PSUPDRVSESSION pSession, RTR3PTR pvR3) noexcept;
SUPPAGINGMODE SUPR0GetPagingMode() noexcept;
int SUPR0QueryVTCaps(PSUPDRVSESSION pSession, uint32_t *pfCaps) noexcept;
int SUPR0EnableVTx(bool fEnable) noexcept;

// Driver semaphores: a handle of the session's handle table in a pointer-sized value.
using SUPSEMEVENT = uintptr_t;
using PSUPSEMEVENT = SUPSEMEVENT *;
using SUPSEMEVENTMULTI = uintptr_t;
using PSUPSEMEVENTMULTI = SUPSEMEVENTMULTI *;
int SUPSemEventCreate(PSUPDRVSESSION pSession, PSUPSEMEVENT phEvent) noexcept;
int SUPSemEventClose(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent) noexcept;
int SUPSemEventSignal(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent) noexcept;
int SUPSemEventWait(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint32_t cMillies) noexcept;
int SUPSemEventWaitNoResume(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint32_t cMillies) noexcept;
int SUPSemEventWaitNsAbsIntr(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint64_t uNsTimeout) noexcept;
int SUPSemEventWaitNsRelIntr(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint64_t cNsTimeout) noexcept;
uint32_t SUPSemEventGetResolution(PSUPDRVSESSION pSession) noexcept;
int SUPSemEventMultiCreate(PSUPDRVSESSION pSession, PSUPSEMEVENTMULTI phEventMulti) noexcept;
int SUPSemEventMultiClose(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti) noexcept;
int SUPSemEventMultiSignal(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti) noexcept;
int SUPSemEventMultiReset(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti) noexcept;
int SUPSemEventMultiWait(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti, uint32_t cMillies) noexcept;
int SUPSemEventMultiWaitNoResume(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti, uint32_t cMillies) noexcept;
int SUPSemEventMultiWaitNsAbsIntr(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti, uint64_t uNsTimeout) noexcept;
int SUPSemEventMultiWaitNsRelIntr(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti, uint64_t cNsTimeout) noexcept;
uint32_t SUPSemEventMultiGetResolution(PSUPDRVSESSION pSession) noexcept;

// The module loader.
inline constexpr uint32_t SUPDRVLDRIMAGE_STATE_OPENED = SUP_IOCTL_LDR_OPEN;
inline constexpr uint32_t SUPDRVLDRIMAGE_STATE_LOADED = SUP_IOCTL_LDR_LOAD;
inline constexpr uint32_t SUPDRVLDRIMAGE_STATE_FREED = SUP_IOCTL_LDR_FREE;

struct SUPDRVLDRIMAGE
{
    SUPDRVLDRIMAGE *pNext;
    void *pvImage;              ///< where the bits live
    void *pvImageAlloc;         ///< the own loader's executable allocation, null for native images
    uint32_t cbImageWithTabs;
    uint32_t cbImageBits;
    uint32_t cSymbols;
    SUPLDRSYM *paSymbols;
    char *pachStrTab;
    uint32_t cbStrTab;
    int (*pfnModuleInit)();
    void (*pfnModuleTerm)();
    void *pfnServiceReqHandler;
    uint32_t uState;
    uint32_t cUsage;
    void *pvNtSectionObj;       ///< native: the kernel's section object
    RTR0MEMOBJ hMemLock;        ///< native: the lock of the image's pages
    bool fNative;
    char szName[32];
};

struct SUPDRVLDRUSAGE
{
    SUPDRVLDRUSAGE *pNext;
    SUPDRVLDRIMAGE *pImage;
    uint32_t cUsage;
};

/** Fills the absolute entries and the addresses of the exported function table. */
void supdrvInitFunctionTable() noexcept;
/** The inter-driver symbol lookup: the function table (no module, or "SupDrv") or a loaded
 *  image, whose use the session then holds. */
int supdrvIdcLdrGetSymbol(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, const char *pszModule,
                          const char *pszSymbol, uintptr_t *puValue) noexcept;
/** The inter-driver requests; 0 when handled (status in the header's rc). */
int supdrvIdcDispatch(uintptr_t uReq, PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, void *pvReq) noexcept;
/** Step 6 of the session clean-up: drops the session's image uses (loader mutex taken inside). */
void supdrvSessionCleanupImages(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession) noexcept;

// Platform loader hooks.
int supdrvOSImageOpen(PSUPDRVDEVICE pDevExt, SUPDRVLDRIMAGE *pImage, const char *pszFilename) noexcept;
int supdrvOSImageLoad(PSUPDRVDEVICE pDevExt, SUPDRVLDRIMAGE *pImage, const uint8_t *pbImageBits) noexcept;
void supdrvOSImageUnload(PSUPDRVDEVICE pDevExt, SUPDRVLDRIMAGE *pImage) noexcept;
/** The tolerant comparison of a natively loaded image with the prepared bits (PE32+ imports). */
int supdrvNtCompareImage(SUPDRVLDRIMAGE *pImage, const uint8_t *pbNative, const uint8_t *pbOurs) noexcept;

/** The information page pointer that ring-0 modules import (null until the page exists). */
extern void *g_pSUPGlobalInfoPage __asm__("QuilR0_g_pSUPGlobalInfoPage");
void *SUPGetGIP() noexcept;

// Component factories.
int SUPR0ComponentRegisterFactory(PSUPDRVSESSION pSession, PCSUPDRVCOMPONENTFACTORY pFactory) noexcept;
int SUPR0ComponentDeregisterFactory(PSUPDRVSESSION pSession, PCSUPDRVCOMPONENTFACTORY pFactory) noexcept;
int SUPR0ComponentQueryFactory(PSUPDRVSESSION pSession, const char *pszName, const char *pszInterfaceUuid,
                               void **ppvFactoryIf) noexcept;
/** Step 5 of the session clean-up: the registrations the session made. */
void supdrvSessionCleanupFactories(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession) noexcept;

// The global information page.
struct SUPGlobalInfoPage;
int supdrvGipCreate(PSUPDRVDEVICE pDevExt) noexcept;
/** supdrvGipCreate with the processor array size given (tests ask for more than the kernel has). */
int supdrvGipCreateEx(PSUPDRVDEVICE pDevExt, uint32_t cCpus) noexcept;
void supdrvGipTeardown(PSUPDRVDEVICE pDevExt) noexcept;
/** The processor online and offline handler; runs on the processor concerned. */
void supdrvGipMpEvent(RTMPEVENT enmEvent, uint32_t idCpu, void *pvUser) noexcept;
/** One update of the page (sync: record 0; async: the master's own record, with the frequency). */
void supdrvGipTick(SUPGlobalInfoPage *pGip, uint64_t u64NanoTS, uint64_t u64Tsc, uint32_t idCpu,
                   uint64_t iTick) noexcept;
void supdrvGipTickCpu(SUPGlobalInfoPage *pGip, uint64_t u64NanoTS, uint64_t u64Tsc, uint32_t idCpu, uint8_t idApic,
                      uint64_t iTick) noexcept;
int SUPR0GipMap(PSUPDRVSESSION pSession, RTR3PTR *ppGipR3, RTHCPHYS *pHCPhysGip) noexcept;
int SUPR0GipUnmap(PSUPDRVSESSION pSession) noexcept;
