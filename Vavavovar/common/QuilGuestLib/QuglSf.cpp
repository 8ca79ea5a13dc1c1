// The shared-folders client: call records built on the stack in the parameter form of the build
// (12-byte parameters in the 32-bit build, 16-byte ones in the 64-bit build) and sent through the
// guest library's host-guest call.
#include <qugl/QuglSf.h>

#include <QuilDev/HGCM.h>

#include <rt/err.h>
#include <rt/mem.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace {

#if UINTPTR_MAX == UINT32_MAX
using SfParm = HGCMFunctionParameter32;
#else
using SfParm = HGCMFunctionParameter;
#endif

constexpr uint32_t kcbSfPage = 0x1000;
constexpr uint32_t kuSfPathDelimiter = 0x5C;

/** A call record of N parameters. */
template <uint32_t N>
struct SfCall
{
    QuilGuestHGCMCallInfo hdr;
    SfParm a[N > 0 ? N : 1];
};

/** The record size of N parameters: the header alone when there are none. */
template <uint32_t N>
constexpr uint32_t sfCallSize() noexcept
{
    return uint32_t(sizeof(QuilGuestHGCMCallInfo) + N * sizeof(SfParm));
}

#if UINTPTR_MAX == UINT32_MAX
// The record sizes the host sees from 32-bit guests.
static_assert(sfCallSize<0>() == 16 && sfCallSize<1>() == 28 && sfCallSize<2>() == 40);
static_assert(sfCallSize<3>() == 52 && sfCallSize<4>() == 64 && sfCallSize<5>() == 76);
static_assert(sfCallSize<8>() == 112);
static_assert(sizeof(SfCall<5>) == 76 && sizeof(SfCall<8>) == 112);
#endif

template <uint32_t N>
void sfCallInit(SfCall<N> &call, const SfClient *pClient, uint32_t uFunction) noexcept
{
    std::memset(&call, 0, sizeof(call));
    call.hdr.result = 0;
    call.hdr.u32ClientID = pClient->idClient;
    call.hdr.u32Function = uFunction;
    call.hdr.cParms = N;
}

void sfSetU32(SfParm &parm, uint32_t u32) noexcept
{
    parm.type = HGCM_PT_U32;
    parm.u.value32 = u32;
}

void sfSetU64(SfParm &parm, uint64_t u64) noexcept
{
    parm.type = HGCM_PT_U64;
    parm.u.value64 = u64;
}

void sfSetBuf(SfParm &parm, uint32_t uType, uint32_t cb, const void *pv) noexcept
{
    parm.type = uType;
    parm.u.Pointer.size = pv ? cb : 0;
    parm.u.Pointer.linearAddr = static_cast<decltype(parm.u.Pointer.linearAddr)>(reinterpret_cast<uintptr_t>(pv));
}

/** A string buffer: the counts and the characters; an absent string as size 0, address 0. */
void sfSetString(SfParm &parm, uint32_t uType, const SfString *pString) noexcept
{
    sfSetBuf(parm, uType, pString ? pString->BufferSize() : 0, pString);
}

template <uint32_t N>
int sfSubmit(SfClient *pClient, SfCall<N> &call, uint32_t cb = sfCallSize<N>()) noexcept
{
    int rc = QuglHGCMCall(pClient->handle, &call.hdr, cb);
    return RT_SUCCESS(rc) ? call.hdr.result : rc;
}

/** A function without parameters. */
int sfBareCall(SfClient *pClient, uint32_t uFunction) noexcept
{
    SfCall<0> call;
    sfCallInit(call, pClient, uFunction);
    return sfSubmit(pClient, call);
}

/** A function on one open object: root and handle. */
int sfRootHandleCall(SfClient *pClient, uint32_t uFunction, SfRoot root, SfHandle hFile) noexcept
{
    SfCall<2> call;
    sfCallInit(call, pClient, uFunction);
    sfSetU32(call.a[0], root);
    sfSetU64(call.a[1], hFile);
    return sfSubmit(pClient, call);
}

int sfMapFolderWith(SfClient *pClient, uint32_t uFunction, const SfString *pName, SfRoot *pRoot) noexcept
{
    SfCall<4> call;
    sfCallInit(call, pClient, uFunction);
    sfSetString(call.a[0], HGCM_PT_LIN, pName);
    sfSetU32(call.a[1], 0);
    sfSetU32(call.a[2], kuSfPathDelimiter);
    int rc;
    if (uFunction == SF_FN_MAP_FOLDER)
    {
        sfSetU32(call.a[3], 0);   // case-insensitive
        rc = QuglHGCMCall(pClient->handle, &call.hdr, sfCallSize<4>());
    }
    else
    {
        call.hdr.cParms = 3;
        rc = QuglHGCMCall(pClient->handle, &call.hdr, sfCallSize<3>());
    }
    if (RT_FAILURE(rc))
        return rc;
    *pRoot = call.a[1].u.value32;
    return call.hdr.result;
}

/** The data parameters of read and write: root, handle, offset, count; the data goes last. */
template <uint32_t N>
void sfSetIo(SfCall<N> &call, SfRoot root, SfHandle hFile, uint64_t off, uint32_t cb) noexcept
{
    sfSetU32(call.a[0], root);
    sfSetU64(call.a[1], hFile);
    sfSetU64(call.a[2], off);
    sfSetU32(call.a[3], cb);
}

/** Read or write with the data in a buffer of the given kind; the count comes back in *pcb
 *  whenever the call went through. */
int sfIoCall(SfClient *pClient, uint32_t uFunction, SfRoot root, SfHandle hFile, uint64_t off, uint32_t *pcb,
             uint32_t uDataType, const void *pvData) noexcept
{
    SfCall<5> call;
    sfCallInit(call, pClient, uFunction);
    sfSetIo(call, root, hFile, off, *pcb);
    sfSetBuf(call.a[4], uDataType, *pcb, pvData);
    int rc = QuglHGCMCall(pClient->handle, &call.hdr, sfCallSize<5>());
    if (RT_FAILURE(rc))
        return rc;
    *pcb = call.a[3].u.value32;
    return call.hdr.result;
}

} // namespace

SfString *SfStringInitBuffer(void *pvBuffer, uint32_t cb) noexcept
{
    if (!pvBuffer || cb < kcbSfStringMin || cb > kcbSfStringMax)
        return nullptr;
    auto *pString = static_cast<SfString *>(pvBuffer);
    pString->u16Size = uint16_t(cb - sizeof(SfString));
    pString->u16Length = 0;
    return pString;
}

int QuglR0SfInit() noexcept
{
    return QuglInit();
}

void QuglR0SfTerm() noexcept
{
    QuglTerminate();
}

int QuglR0SfConnect(SfClient *pClient) noexcept
{
    pClient->handle = nullptr;
    QuilGuestHGCMConnectInfo info;
    std::memset(&info, 0, sizeof(info));
    info.result = 0;
    info.loc.type = HGCM_SERVICE_LOCATION_EXISTING;
    std::memcpy(info.loc.szName, kszSfServiceName, sizeof(kszSfServiceName));
    int rc = QuglHGCMConnect(&pClient->handle, &info);
    if (RT_FAILURE(rc))
        return rc;
    if (RT_SUCCESS(info.result))
        pClient->idClient = info.u32ClientID;
    return info.result;
}

void QuglR0SfDisconnect(SfClient *pClient) noexcept
{
    if (!pClient->handle)
        return;
    QuilGuestHGCMDisconnectInfo info;
    info.result = 0;
    info.u32ClientID = pClient->idClient;
    QuglHGCMDisconnect(pClient->handle, &info);
}

int QuglR0SfQueryMappings(SfClient *pClient, SfMapping *paMappings, uint32_t *pcMappings) noexcept
{
    SfCall<3> call;
    sfCallInit(call, pClient, SF_FN_QUERY_MAPPINGS);
    sfSetU32(call.a[0], 0);
    sfSetU32(call.a[1], *pcMappings);
    sfSetBuf(call.a[2], HGCM_PT_LIN, *pcMappings * uint32_t(sizeof(SfMapping)), paMappings);
    int rc = QuglHGCMCall(pClient->handle, &call.hdr, sfCallSize<3>());
    if (RT_SUCCESS(rc) && RT_SUCCESS(call.hdr.result))
        *pcMappings = call.a[1].u.value32;
    return RT_SUCCESS(rc) ? call.hdr.result : rc;
}

int QuglR0SfQueryMapName(SfClient *pClient, SfRoot root, SfString *pString, uint32_t cbString) noexcept
{
    SfCall<2> call;
    sfCallInit(call, pClient, SF_FN_QUERY_MAP_NAME);
    sfSetU32(call.a[0], root);
    sfSetBuf(call.a[1], HGCM_PT_LIN, cbString, pString);
    return sfSubmit(pClient, call);
}

int QuglR0SfMapFolder(SfClient *pClient, const SfString *pName, SfRoot *pRoot) noexcept
{
    int rc = sfMapFolderWith(pClient, SF_FN_MAP_FOLDER, pName, pRoot);
    if (rc == VERR_NOT_IMPLEMENTED)
        rc = sfMapFolderWith(pClient, SF_FN_MAP_FOLDER_OLD, pName, pRoot);
    return rc;
}

int QuglR0SfUnmapFolder(SfClient *pClient, SfRoot root) noexcept
{
    SfCall<1> call;
    sfCallInit(call, pClient, SF_FN_UNMAP_FOLDER);
    sfSetU32(call.a[0], root);
    return sfSubmit(pClient, call);
}

int QuglR0SfSetUtf8(SfClient *pClient) noexcept
{
    return sfBareCall(pClient, SF_FN_SET_UTF8);
}

int QuglR0SfSetSymlinks(SfClient *pClient) noexcept
{
    return sfBareCall(pClient, SF_FN_SET_SYMLINKS);
}

int QuglR0SfCreate(SfClient *pClient, SfRoot root, const SfString *pPath, SfCreateParms *pParms) noexcept
{
    SfCall<3> call;
    sfCallInit(call, pClient, SF_FN_CREATE);
    sfSetU32(call.a[0], root);
    sfSetString(call.a[1], HGCM_PT_LIN, pPath);
    sfSetBuf(call.a[2], HGCM_PT_LIN, sizeof(SfCreateParms), pParms);
    return sfSubmit(pClient, call);
}

int QuglR0SfClose(SfClient *pClient, SfRoot root, SfHandle hFile) noexcept
{
    return sfRootHandleCall(pClient, SF_FN_CLOSE, root, hFile);
}

int QuglR0SfRemove(SfClient *pClient, SfRoot root, const SfString *pPath, uint32_t fFlags) noexcept
{
    SfCall<3> call;
    sfCallInit(call, pClient, SF_FN_REMOVE);
    sfSetU32(call.a[0], root);
    sfSetString(call.a[1], HGCM_PT_LIN_IN, pPath);
    sfSetU32(call.a[2], fFlags);
    return sfSubmit(pClient, call);
}

int QuglR0SfRename(SfClient *pClient, SfRoot root, const SfString *pSrc, const SfString *pDst,
                   uint32_t fFlags) noexcept
{
    SfCall<4> call;
    sfCallInit(call, pClient, SF_FN_RENAME);
    sfSetU32(call.a[0], root);
    sfSetString(call.a[1], HGCM_PT_LIN_IN, pSrc);
    sfSetString(call.a[2], HGCM_PT_LIN_IN, pDst);
    sfSetU32(call.a[3], fFlags);
    return sfSubmit(pClient, call);
}

int QuglR0SfFlush(SfClient *pClient, SfRoot root, SfHandle hFile) noexcept
{
    return sfRootHandleCall(pClient, SF_FN_FLUSH, root, hFile);
}

int QuglR0SfLock(SfClient *pClient, SfRoot root, SfHandle hFile, uint64_t off, uint64_t cb, uint32_t fLock) noexcept
{
    SfCall<5> call;
    sfCallInit(call, pClient, SF_FN_LOCK);
    sfSetU32(call.a[0], root);
    sfSetU64(call.a[1], hFile);
    sfSetU64(call.a[2], off);
    sfSetU64(call.a[3], cb);
    sfSetU32(call.a[4], fLock);
    return sfSubmit(pClient, call);
}

int QuglR0SfRead(SfClient *pClient, SfRoot root, SfHandle hFile, uint64_t off, uint32_t *pcb, void *pvBuffer,
                 bool fLocked) noexcept
{
    return sfIoCall(pClient, SF_FN_READ, root, hFile, off, pcb, fLocked ? HGCM_PT_LOCKED_OUT : HGCM_PT_LIN_OUT,
                    pvBuffer);
}

int QuglR0SfWrite(SfClient *pClient, SfRoot root, SfHandle hFile, uint64_t off, uint32_t *pcb,
                  const void *pvBuffer, bool fLocked) noexcept
{
    return sfIoCall(pClient, SF_FN_WRITE, root, hFile, off, pcb, fLocked ? HGCM_PT_LOCKED_IN : HGCM_PT_LIN_IN,
                    pvBuffer);
}

int QuglR0SfWritePhysCont(SfClient *pClient, SfRoot root, SfHandle hFile, uint64_t off, uint32_t *pcb,
                          uint64_t PhysBuffer) noexcept
{
    uint32_t const offFirst = uint32_t(PhysBuffer & (kcbSfPage - 1));
    uint32_t const cPages = uint32_t((uint64_t(offFirst) + *pcb + kcbSfPage - 1) >> 12);
    uint32_t const offPageList = sfCallSize<5>();
    uint32_t const cbRecord = offPageList + uint32_t(sizeof(HGCMPageList)) + cPages * uint32_t(sizeof(uint64_t));
    void *pvRecord = RTMemTmpAllocTag(cbRecord, "QuglR0SfWritePhysCont");
    if (!pvRecord)
        return VERR_NO_TMP_MEMORY;
    std::memset(pvRecord, 0, cbRecord);
    auto *pCall = new (pvRecord) SfCall<5>;
    sfCallInit(*pCall, pClient, SF_FN_WRITE);
    sfSetIo(*pCall, root, hFile, off, *pcb);
    pCall->a[4].type = HGCM_PT_PAGELIST;
    pCall->a[4].u.Pointer.size = *pcb;
    pCall->a[4].u.Pointer.linearAddr = offPageList;   // the page-list offset shares the address's place

    auto *pbRecord = static_cast<uint8_t *>(pvRecord);
    HGCMPageList list{};
    list.flags = HGCM_PAGELIST_TO_HOST;
    list.offFirstPage = uint16_t(offFirst);
    list.cPages = uint16_t(cPages);
    std::memcpy(pbRecord + offPageList, &list, sizeof(list));
    uint64_t const PhysFirstPage = PhysBuffer & ~uint64_t(kcbSfPage - 1);
    for (uint32_t iPage = 0; iPage < cPages; iPage++)
    {
        uint64_t const PhysPage = PhysFirstPage + uint64_t(kcbSfPage) * iPage;
        std::memcpy(pbRecord + offPageList + sizeof(list) + iPage * sizeof(uint64_t), &PhysPage, sizeof(PhysPage));
    }

    int rc = QuglHGCMCall(pClient->handle, &pCall->hdr, cbRecord);
    if (RT_SUCCESS(rc))
    {
        *pcb = pCall->a[3].u.value32;
        rc = pCall->hdr.result;
    }
    RTMemTmpFree(pvRecord);
    return rc;
}

int QuglR0SfList(SfClient *pClient, SfRoot root, SfHandle hFile, uint32_t fFlags, const SfString *pPattern,
                 uint32_t *pcbBuffer, void *pvBuffer, uint32_t iResume, uint32_t *pcEntries) noexcept
{
    SfCall<8> call;
    sfCallInit(call, pClient, SF_FN_LIST);
    sfSetU32(call.a[0], root);
    sfSetU64(call.a[1], hFile);
    sfSetU32(call.a[2], fFlags);
    sfSetU32(call.a[3], *pcbBuffer);
    sfSetString(call.a[4], HGCM_PT_LIN_IN, pPattern);
    sfSetBuf(call.a[5], HGCM_PT_LIN_OUT, *pcbBuffer, pvBuffer);
    sfSetU32(call.a[6], iResume);
    sfSetU32(call.a[7], 0);
    int rc = sfSubmit(pClient, call);
    // Written back whatever happened: a failed submission leaves the values as they were sent.
    *pcbBuffer = call.a[3].u.value32;
    *pcEntries = call.a[7].u.value32;
    return rc;
}

int QuglR0SfInformation(SfClient *pClient, SfRoot root, SfHandle hFile, uint32_t fFlags, uint32_t *pcbInfo,
                        void *pvInfo) noexcept
{
    SfCall<5> call;
    sfCallInit(call, pClient, SF_FN_INFORMATION);
    sfSetU32(call.a[0], root);
    sfSetU64(call.a[1], hFile);
    sfSetU32(call.a[2], fFlags);
    sfSetU32(call.a[3], *pcbInfo);
    sfSetBuf(call.a[4], HGCM_PT_LIN, *pcbInfo, pvInfo);
    int rc = QuglHGCMCall(pClient->handle, &call.hdr, sfCallSize<5>());
    if (RT_FAILURE(rc))
        return rc;
    *pcbInfo = call.a[3].u.value32;
    return call.hdr.result;
}

int QuglR0SfReadLink(SfClient *pClient, SfRoot root, const SfString *pPath, uint32_t cbBuffer,
                     void *pvBuffer) noexcept
{
    SfCall<3> call;
    sfCallInit(call, pClient, SF_FN_READLINK);
    sfSetU32(call.a[0], root);
    sfSetString(call.a[1], HGCM_PT_LIN_IN, pPath);
    sfSetBuf(call.a[2], HGCM_PT_LIN_OUT, cbBuffer, pvBuffer);
    return sfSubmit(pClient, call);
}

int QuglR0SfSymlink(SfClient *pClient, SfRoot root, const SfString *pNewPath, const SfString *pTarget,
                    SfObjInfo *pInfo) noexcept
{
    SfCall<4> call;
    sfCallInit(call, pClient, SF_FN_SYMLINK);
    sfSetU32(call.a[0], root);
    sfSetString(call.a[1], HGCM_PT_LIN_IN, pNewPath);
    sfSetString(call.a[2], HGCM_PT_LIN_IN, pTarget);
    sfSetBuf(call.a[3], HGCM_PT_LIN_OUT, sizeof(SfObjInfo), pInfo);
    return sfSubmit(pClient, call);
}
