// The shared-folders client: a connection to the host's "QuilSharedFolders" service and one
// operation per service function. Each fills a call record on the caller's stack (the page-list
// write takes its record from temporary memory), sends it through QuglHGCMCall and returns the
// transport's failure, else the host's status. Any number of threads may share one client.
#pragma once

#include <qugl/QuglIdc.h>
#include <qugl/QuglSfRecords.h>

#include <cstdint>

/** A connection; a null handle means not connected. */
struct SfClient
{
    uint32_t idClient;
    QuglHGCMHandle handle;
};

/** The service's function numbers (10 is not used). */
inline constexpr uint32_t SF_FN_QUERY_MAPPINGS = 1;
inline constexpr uint32_t SF_FN_QUERY_MAP_NAME = 2;
inline constexpr uint32_t SF_FN_CREATE = 3;
inline constexpr uint32_t SF_FN_CLOSE = 4;
inline constexpr uint32_t SF_FN_READ = 5;
inline constexpr uint32_t SF_FN_WRITE = 6;
inline constexpr uint32_t SF_FN_LOCK = 7;
inline constexpr uint32_t SF_FN_LIST = 8;
inline constexpr uint32_t SF_FN_INFORMATION = 9;
inline constexpr uint32_t SF_FN_REMOVE = 11;
inline constexpr uint32_t SF_FN_MAP_FOLDER_OLD = 12;
inline constexpr uint32_t SF_FN_UNMAP_FOLDER = 13;
inline constexpr uint32_t SF_FN_RENAME = 14;
inline constexpr uint32_t SF_FN_FLUSH = 15;
inline constexpr uint32_t SF_FN_SET_UTF8 = 16;
inline constexpr uint32_t SF_FN_MAP_FOLDER = 17;
inline constexpr uint32_t SF_FN_READLINK = 18;
inline constexpr uint32_t SF_FN_SYMLINK = 19;
inline constexpr uint32_t SF_FN_SET_SYMLINKS = 20;

/** The service the client connects to. */
inline constexpr char kszSfServiceName[] = "QuilSharedFolders";

int QuglR0SfInit() noexcept;
void QuglR0SfTerm() noexcept;
int QuglR0SfConnect(SfClient *pClient) noexcept;
/** Sends nothing for a client that is not connected; leaves the client's fields as they were. */
void QuglR0SfDisconnect(SfClient *pClient) noexcept;

/** *pcMappings: in the capacity of paMappings, out the entries returned (on success only). */
int QuglR0SfQueryMappings(SfClient *pClient, SfMapping *paMappings, uint32_t *pcMappings) noexcept;
/** pString is a buffer of cbString bytes. */
int QuglR0SfQueryMapName(SfClient *pClient, SfRoot root, SfString *pString, uint32_t cbString) noexcept;
/** Tries the current form and, when the host does not know it, the older one. */
int QuglR0SfMapFolder(SfClient *pClient, const SfString *pName, SfRoot *pRoot) noexcept;
int QuglR0SfUnmapFolder(SfClient *pClient, SfRoot root) noexcept;
int QuglR0SfSetUtf8(SfClient *pClient) noexcept;
int QuglR0SfSetSymlinks(SfClient *pClient) noexcept;

int QuglR0SfCreate(SfClient *pClient, SfRoot root, const SfString *pPath, SfCreateParms *pParms) noexcept;
int QuglR0SfClose(SfClient *pClient, SfRoot root, SfHandle hFile) noexcept;
int QuglR0SfRemove(SfClient *pClient, SfRoot root, const SfString *pPath, uint32_t fFlags) noexcept;
int QuglR0SfRename(SfClient *pClient, SfRoot root, const SfString *pSrc, const SfString *pDst,
                   uint32_t fFlags) noexcept;
int QuglR0SfFlush(SfClient *pClient, SfRoot root, SfHandle hFile) noexcept;
int QuglR0SfLock(SfClient *pClient, SfRoot root, SfHandle hFile, uint64_t off, uint64_t cb, uint32_t fLock) noexcept;

/** *pcb: in the bytes wanted, out the bytes read; fLocked: pvBuffer is locked kernel memory. */
int QuglR0SfRead(SfClient *pClient, SfRoot root, SfHandle hFile, uint64_t off, uint32_t *pcb, void *pvBuffer,
                 bool fLocked) noexcept;
int QuglR0SfWrite(SfClient *pClient, SfRoot root, SfHandle hFile, uint64_t off, uint32_t *pcb,
                  const void *pvBuffer, bool fLocked) noexcept;
/** The data lies in physically contiguous memory at PhysBuffer. */
int QuglR0SfWritePhysCont(SfClient *pClient, SfRoot root, SfHandle hFile, uint64_t off, uint32_t *pcb,
                          uint64_t PhysBuffer) noexcept;

/** *pcbBuffer and *pcEntries are written back whatever happens; pPattern may be null. */
int QuglR0SfList(SfClient *pClient, SfRoot root, SfHandle hFile, uint32_t fFlags, const SfString *pPattern,
                 uint32_t *pcbBuffer, void *pvBuffer, uint32_t iResume, uint32_t *pcEntries) noexcept;
/** *pcbInfo: in the size of the record at pvInfo, out the size the host answered. */
int QuglR0SfInformation(SfClient *pClient, SfRoot root, SfHandle hFile, uint32_t fFlags, uint32_t *pcbInfo,
                        void *pvInfo) noexcept;

int QuglR0SfReadLink(SfClient *pClient, SfRoot root, const SfString *pPath, uint32_t cbBuffer,
                     void *pvBuffer) noexcept;
int QuglR0SfSymlink(SfClient *pClient, SfRoot root, const SfString *pNewPath, const SfString *pTarget,
                    SfObjInfo *pInfo) noexcept;
