// The plain-file and tar callback sets of the appliance, and reading or writing a whole file
// through any set.
//
// The tables are the disk library's I/O interface records: their layout is what the library
// reads, so it is pinned here.
#include <server/appliance/appliance-io.h>

#include "appliance-io-internal.h"

#include <ddu/vd-ifs.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/mem.h>
#include <rt/path.h>
#include <rt/string.h>
#include <rt/tar.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Builds tables of function pointers through which the disk library and the two whole-file helpers
// at the end reach a plain file or a tar member in the same way. An open callback allocates a
// small storage record and hands it out as an opaque pointer; the later calls take it back, and
// close frees it. The plain-file callbacks ignore the user pointer, while the tar set needs it at
// open as the archive handle. Tar reads move the archive's current position forward, so the order
// in which members are opened matters. Results travel as status codes, and the helpers close
// whatever they managed to open.
static_assert(sizeof(VDINTERFACE) == 48);
static_assert(offsetof(VDINTERFACE, pszInterfaceName) == 0 && offsetof(VDINTERFACE, cbSize) == 8
              && offsetof(VDINTERFACE, pNext) == 16 && offsetof(VDINTERFACE, enmInterface) == 24
              && offsetof(VDINTERFACE, pvUser) == 32 && offsetof(VDINTERFACE, pCallbacks) == 40);
static_assert(sizeof(VDINTERFACEIO) == 120);
// The size and the type take the first 8 bytes and fourteen 8-byte pointers follow, 8 + 14 * 8 =
// 120, so this builds only where pointers have 64 bits.
static_assert(offsetof(VDINTERFACEIO, cbSize) == 0 && offsetof(VDINTERFACEIO, enmInterface) == 4
              && offsetof(VDINTERFACEIO, pfnOpen) == 8 && offsetof(VDINTERFACEIO, pfnClose) == 16
              && offsetof(VDINTERFACEIO, pfnDelete) == 24 && offsetof(VDINTERFACEIO, pfnMove) == 32
              && offsetof(VDINTERFACEIO, pfnGetFreeSpace) == 40 && offsetof(VDINTERFACEIO, pfnGetModificationTime) == 48
              && offsetof(VDINTERFACEIO, pfnGetSize) == 56 && offsetof(VDINTERFACEIO, pfnSetSize) == 64
              && offsetof(VDINTERFACEIO, pfnWriteSync) == 72 && offsetof(VDINTERFACEIO, pfnReadSync) == 80
              && offsetof(VDINTERFACEIO, pfnFlushSync) == 88 && offsetof(VDINTERFACEIO, pfnReadAsync) == 96
              && offsetof(VDINTERFACEIO, pfnWriteAsync) == 104 && offsetof(VDINTERFACEIO, pfnFlushAsync) == 112);

namespace {

/** Reading: read access, an existing file, others may do anything. */
constexpr uint32_t kfApplianceOpenRead = RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_NONE;
/** Writing: write access, a new file (never one that exists), others may neither read nor write. */
constexpr uint32_t kfApplianceOpenWrite = RTFILE_O_WRITE | RTFILE_O_CREATE | RTFILE_O_DENY_ALL;
static_assert(kfApplianceOpenRead == 0x781 && kfApplianceOpenWrite == 0x232);

/** Chunks of readFileIntoMemory, and the largest file it reads (descriptors and manifests are small). */
constexpr size_t kcbApplianceReadChunk = 1024 * 1024;
// The limit itself is still allowed: both checks in readFileIntoMemory use "greater than", so a
// file of exactly 67108864 bytes is read.
constexpr size_t kcbApplianceReadMax = 64 * 1024 * 1024;

// No callback at all is fine, and both helpers below pass none; one that is given must at least
// look like a usable address.
bool applianceCompletionOk(PFNVDCOMPLETED pfnCompleted) noexcept
{
    return !pfnCompleted || RT_VALID_PTR(reinterpret_cast<const void *>(pfnCompleted));
}

int applianceNotImplemented() noexcept
{
    return VERR_NOT_IMPLEMENTED;
}

// ---- Plain files ----------------------------------------------------------------------------

/** One open file; the completion callback is kept and never called (all I/O is synchronous). */
struct FileIoStorage
{
    // Records come zeroed from RTMemAllocZ, which runs no constructor, so this default does not
    // apply to them; the handle means something only after a successful open.
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    PFNVDCOMPLETED pfnCompleted = nullptr;
};

FileIoStorage *fileIoStorage(void *pvStorage) noexcept
{
    return static_cast<FileIoStorage *>(pvStorage);
}

// On success the caller owns the record in *ppStorage until fileIoClose; on failure *ppStorage is
// left untouched and nothing stays allocated.
int fileIoOpen(void *, const char *pszLocation, uint32_t fOpen, PFNVDCOMPLETED pfnCompleted, void **ppStorage)
{
    if (!pszLocation || !ppStorage)
        return VERR_INVALID_POINTER;
    if (!applianceCompletionOk(pfnCompleted))
        return VERR_INVALID_PARAMETER;
    auto *pStorage = static_cast<FileIoStorage *>(RTMemAllocZ(sizeof(FileIoStorage)));
    if (!pStorage)
        return VERR_NO_MEMORY;
    pStorage->pfnCompleted = pfnCompleted;
    int rc = RTFileOpen(&pStorage->hFile, pszLocation, fOpen);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pStorage);
        return rc;
    }
    *ppStorage = pStorage;
    return VINF_SUCCESS;
}

/**
 * A read of a package's file: the file itself, or nothing. The last name is not followed when
 * it is a link, and the open does not wait on a FIFO; anything but a plain file is refused.
 */
int packageFileIoOpen(void *pvUser, const char *pszLocation, uint32_t fOpen, PFNVDCOMPLETED pfnCompleted,
                      void **ppStorage)
{
    // Only a pure read takes the strict path below. Opens that write, alone or with reading,
    // behave as in the plain-file set.
    if ((fOpen & RTFILE_O_ACCESS_MASK) != RTFILE_O_READ)
        return fileIoOpen(pvUser, pszLocation, fOpen, pfnCompleted, ppStorage);
    if (!pszLocation || !ppStorage)
        return VERR_INVALID_POINTER;
    if (!applianceCompletionOk(pfnCompleted))
        return VERR_INVALID_PARAMETER;
    // O_NOFOLLOW covers the last name only, so links among the directories before it are still
    // followed. O_CLOEXEC keeps the descriptor out of programs started later.
    int const fd = ::open(pszLocation, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // ELOOP is how the system reports a link refused by O_NOFOLLOW, so it becomes the same status
    // as any other object that is not a plain file.
    if (fd < 0)
        return errno == ELOOP ? VERR_UNEXPECTED_FS_OBJ_TYPE : RTErrConvertFromErrno(errno);
    struct stat st;
    // The type is asked of the open descriptor and not of the path, so the object checked is the
    // one that will be read, even if the name is replaced meanwhile.
    int rc = ::fstat(fd, &st) != 0 ? RTErrConvertFromErrno(errno) : VINF_SUCCESS;
    if (RT_SUCCESS(rc) && !S_ISREG(st.st_mode))
        rc = VERR_UNEXPECTED_FS_OBJ_TYPE;
    // Non-blocking mode was wanted for the open alone; it is taken off again while the other
    // status flags are kept.
    if (RT_SUCCESS(rc) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        rc = RTErrConvertFromErrno(errno);
    // From here each step runs only while rc is a success, so all failures meet in the one cleanup
    // below.
    auto *pStorage = RT_SUCCESS(rc) ? static_cast<FileIoStorage *>(RTMemAllocZ(sizeof(FileIoStorage))) : nullptr;
    if (RT_SUCCESS(rc) && !pStorage)
        rc = VERR_NO_MEMORY;
    // Once this succeeds the handle owns the descriptor, and RTFileClose will close it. Until then
    // the descriptor belongs to this function, which is why the failure branch closes it directly.
    if (RT_SUCCESS(rc))
        rc = RTFileFromNative(&pStorage->hFile, fd);
    if (RT_FAILURE(rc))
    {
        ::close(fd);
        // The pointer is null when the failure came before the allocation, which RTMemFree
        // accepts.
        RTMemFree(pStorage);
        return rc;
    }
    pStorage->pfnCompleted = pfnCompleted;
    *ppStorage = pStorage;
    return VINF_SUCCESS;
}

int fileIoClose(void *, void *pvStorage)
{
    if (!pvStorage)
        return VERR_INVALID_POINTER;
    // The record is freed even when closing the file fails, so the caller must not use or close
    // pvStorage again whatever status comes back.
    int rc = RTFileClose(fileIoStorage(pvStorage)->hFile);
    RTMemFree(pvStorage);
    return rc;
}

int fileIoDelete(void *, const char *pszLocation)
{
    return pszLocation ? RTFileDelete(pszLocation) : VERR_INVALID_POINTER;
}

int fileIoMove(void *, const char *pszSrc, const char *pszDst, unsigned fMove)
{
    return pszSrc && pszDst ? RTFileMove(pszSrc, pszDst, fMove) : VERR_INVALID_POINTER;
}

int fileIoGetSize(void *, void *pvStorage, uint64_t *pcbSize)
{
    if (!pvStorage || !pcbSize)
        return VERR_INVALID_POINTER;
    return RTFileGetSize(fileIoStorage(pvStorage)->hFile, pcbSize);
}

int fileIoSetSize(void *, void *pvStorage, uint64_t cbSize)
{
    return pvStorage ? RTFileSetSize(fileIoStorage(pvStorage)->hFile, cbSize) : VERR_INVALID_POINTER;
}

int fileIoWriteSync(void *, void *pvStorage, uint64_t off, const void *pvBuf, size_t cbWrite, size_t *pcbWritten)
{
    // A null buffer is accepted only together with a length of zero; the read and the tar
    // callbacks keep the same rule.
    if (!pvStorage || (!pvBuf && cbWrite))
        return VERR_INVALID_POINTER;
    return RTFileWriteAt(fileIoStorage(pvStorage)->hFile, static_cast<int64_t>(off), pvBuf, cbWrite, pcbWritten);
}

int fileIoReadSync(void *, void *pvStorage, uint64_t off, void *pvBuf, size_t cbRead, size_t *pcbRead)
{
    if (!pvStorage || (!pvBuf && cbRead))
        return VERR_INVALID_POINTER;
    return RTFileReadAt(fileIoStorage(pvStorage)->hFile, static_cast<int64_t>(off), pvBuf, cbRead, pcbRead);
}

int fileIoFlushSync(void *, void *pvStorage)
{
    return pvStorage ? RTFileFlush(fileIoStorage(pvStorage)->hFile) : VERR_INVALID_POINTER;
}

// ---- Members of a tar archive ---------------------------------------------------------------

/** One open member; the completion callback is kept and never called. */
struct TarIoStorage
{
    RTTARFILE hMember = NIL_RTTARFILE;
    PFNVDCOMPLETED pfnCompleted = nullptr;
};

TarIoStorage *tarIoStorage(void *pvStorage) noexcept
{
    return static_cast<TarIoStorage *>(pvStorage);
}

/** Opens the member named like the location's last component, searching forward from the current one. */
int tarIoOpenForReading(RTTAR hTar, const char *pszName, uint32_t fOpen, RTTARFILE *phMember) noexcept
{
    // The current member is compared before any move, and the search never goes back. With members
    // a, b, c and b current, asking for c steps once, while asking for a runs to the end and
    // returns the status of the call that failed there.
    for (;;)
    {
        char *pszCurrent = nullptr;
        int rc = RTTarCurrentFile(hTar, &pszCurrent);
        if (RT_FAILURE(rc))
            return rc;
        // The whole stored name must match, case included. As tarIoOpen passes only a last
        // component, a member stored as "dir/x" is not found by "x".
        bool const fFound = std::strcmp(pszCurrent, pszName) == 0;
        // The name is a copy made for this pass, so it is freed before either way out of the loop
        // body.
        RTStrFree(pszCurrent);
        if (fFound)
            return RTTarFileOpenCurrentFile(hTar, phMember, nullptr, fOpen);
        rc = RTTarSeekNextFile(hTar);
        if (RT_FAILURE(rc))
            return rc;
    }
}

int tarIoOpen(void *pvUser, const char *pszLocation, uint32_t fOpen, PFNVDCOMPLETED pfnCompleted, void **ppStorage)
{
    if (!pvUser || !pszLocation || !ppStorage)
        return VERR_INVALID_POINTER;
    if (!applianceCompletionOk(pfnCompleted))
        return VERR_INVALID_PARAMETER;
    // "/tmp/pkg/disk1.vmdk" looks for "disk1.vmdk"; a location that ends in a slash has no file
    // name and is refused.
    const char *pszName = RTPathFilename(pszLocation);
    if (!pszName)
        return VERR_INVALID_PARAMETER;
    auto *pStorage = static_cast<TarIoStorage *>(RTMemAllocZ(sizeof(TarIoStorage)));
    if (!pStorage)
        return VERR_NO_MEMORY;
    pStorage->pfnCompleted = pfnCompleted;
    auto hTar = static_cast<RTTAR>(pvUser);
    // Only a pure read searches from the current member; an open that writes, or does not ask to
    // read, goes to the archive by name.
    int rc = !(fOpen & RTFILE_O_READ) || (fOpen & RTFILE_O_WRITE)
           ? RTTarFileOpen(hTar, &pStorage->hMember, pszName, fOpen)
           : tarIoOpenForReading(hTar, pszName, fOpen, &pStorage->hMember);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pStorage);
        return rc;
    }
    *ppStorage = pStorage;
    return VINF_SUCCESS;
}

int tarIoClose(void *, void *pvStorage)
{
    if (!pvStorage)
        return VERR_INVALID_POINTER;
    // As with plain files, the record is gone after this call even if the archive reports an
    // error.
    int rc = RTTarFileClose(tarIoStorage(pvStorage)->hMember);
    RTMemFree(pvStorage);
    return rc;
}

int tarIoGetSize(void *, void *pvStorage, uint64_t *pcbSize)
{
    if (!pvStorage || !pcbSize)
        return VERR_INVALID_POINTER;
    return RTTarFileGetSize(tarIoStorage(pvStorage)->hMember, pcbSize);
}

int tarIoSetSize(void *, void *pvStorage, uint64_t cbSize)
{
    return pvStorage ? RTTarFileSetSize(tarIoStorage(pvStorage)->hMember, cbSize) : VERR_INVALID_POINTER;
}

int tarIoWriteSync(void *, void *pvStorage, uint64_t off, const void *pvBuf, size_t cbWrite, size_t *pcbWritten)
{
    if (!pvStorage || (!pvBuf && cbWrite))
        return VERR_INVALID_POINTER;
    return RTTarFileWriteAt(tarIoStorage(pvStorage)->hMember, off, pvBuf, cbWrite, pcbWritten);
}

int tarIoReadSync(void *, void *pvStorage, uint64_t off, void *pvBuf, size_t cbRead, size_t *pcbRead)
{
    if (!pvStorage || (!pvBuf && cbRead))
        return VERR_INVALID_POINTER;
    return RTTarFileReadAt(tarIoStorage(pvStorage)->hMember, off, pvBuf, cbRead, pcbRead);
}

} // namespace

// The table starts zeroed, so entries a caller does not fill, such as the three asynchronous ones,
// stay null. It belongs to the caller, and is null when memory runs out.
VDINTERFACEIO *applianceNewIoTable() noexcept
{
    auto *pIo = static_cast<VDINTERFACEIO *>(RTMemAllocZ(sizeof(VDINTERFACEIO)));
    if (pIo)
    {
        pIo->cbSize = sizeof(VDINTERFACEIO);
        pIo->enmInterface = VDINTERFACETYPE_IO;
    }
    return pIo;
}

VDINTERFACEIO *createFileIoCallbacks() noexcept
{
    VDINTERFACEIO *pIo = applianceNewIoTable();
    if (pIo)
    {
        pIo->pfnOpen = fileIoOpen;
        pIo->pfnClose = fileIoClose;
        pIo->pfnDelete = fileIoDelete;
        pIo->pfnMove = fileIoMove;
        // Unsupported operations get a function that returns a status instead of a null entry, so
        // calling them fails in an orderly way.
        pIo->pfnGetFreeSpace = [](void *, const char *, int64_t *) { return applianceNotImplemented(); };
        pIo->pfnGetModificationTime = [](void *, const char *, void *) { return applianceNotImplemented(); };
        pIo->pfnGetSize = fileIoGetSize;
        pIo->pfnSetSize = fileIoSetSize;
        pIo->pfnWriteSync = fileIoWriteSync;
        pIo->pfnReadSync = fileIoReadSync;
        pIo->pfnFlushSync = fileIoFlushSync;
    }
    return pIo;
}

VDINTERFACEIO *createPackageFileIoCallbacks() noexcept
{
    VDINTERFACEIO *pIo = createFileIoCallbacks();
    // Replacing the open alone is enough because packageFileIoOpen makes the same FileIoStorage
    // record that the other plain-file callbacks expect.
    if (pIo)
        pIo->pfnOpen = packageFileIoOpen;
    return pIo;
}

VDINTERFACEIO *createTarIoCallbacks() noexcept
{
    VDINTERFACEIO *pIo = applianceNewIoTable();
    if (pIo)
    {
        pIo->pfnOpen = tarIoOpen;
        pIo->pfnClose = tarIoClose;
        pIo->pfnDelete = [](void *, const char *) { return applianceNotImplemented(); };
        pIo->pfnMove = [](void *, const char *, const char *, unsigned) { return applianceNotImplemented(); };
        pIo->pfnGetFreeSpace = [](void *, const char *, int64_t *) { return applianceNotImplemented(); };
        pIo->pfnGetModificationTime = [](void *, const char *, void *) { return applianceNotImplemented(); };
        pIo->pfnGetSize = tarIoGetSize;
        pIo->pfnSetSize = tarIoSetSize;
        pIo->pfnWriteSync = tarIoWriteSync;
        pIo->pfnReadSync = tarIoReadSync;
        // Flushing a tar member reports "not implemented", so code that works with either set must
        // not take that status for lost data.
        pIo->pfnFlushSync = [](void *, void *) { return applianceNotImplemented(); };
    }
    return pIo;
}

int readFileIntoMemory(const char *pszFilename, void **ppvBuf, size_t *pcbSize, VDINTERFACEIO *pCallbacks,
                       void *pvUser) noexcept
{
    // Past this check both outputs are cleared, so any later failure leaves null and 0. An empty
    // file succeeds with the same null and 0; otherwise the caller frees the buffer with
    // RTMemFree.
    if (!pszFilename || !ppvBuf || !pcbSize || !pCallbacks)
        return VERR_INVALID_POINTER;
    *ppvBuf = nullptr;
    *pcbSize = 0;
    void *pvStorage = nullptr;
    int rc = pCallbacks->pfnOpen(pvUser, pszFilename, kfApplianceOpenRead, nullptr, &pvStorage);
    if (RT_FAILURE(rc))
        return rc;

    // A size the file reports beyond the limit is refused before anything is read; the reads
    // keep to the limit whatever the size said.
    uint64_t cbFile = 0;
    // A failed size query is not an error here, since the loop counts the bytes itself.
    if (RT_SUCCESS(pCallbacks->pfnGetSize(pvUser, pvStorage, &cbFile)) && cbFile > kcbApplianceReadMax)
        rc = VERR_FILE_TOO_BIG;
    void *pvChunk = RT_SUCCESS(rc) ? RTMemAlloc(kcbApplianceReadChunk) : nullptr;
    if (RT_SUCCESS(rc) && !pvChunk)
        rc = VERR_NO_MEMORY;
    void *pvResult = nullptr;
    size_t cbResult = 0;
    while (RT_SUCCESS(rc))
    {
        size_t cbRead = 0;
        rc = pCallbacks->pfnReadSync(pvUser, pvStorage, cbResult, pvChunk, kcbApplianceReadChunk, &cbRead);
        // End of file is a normal end: bytes delivered along with it are still kept, and a count
        // of zero leaves the loop.
        if (rc == VERR_EOF)
            rc = VINF_SUCCESS;
        if (RT_FAILURE(rc) || cbRead == 0)
            break;
        // The subtraction cannot wrap because cbResult never passes the limit. At 63 MiB a full 1
        // MiB chunk still fits; at 64 MiB a single further byte is too much.
        if (cbRead > kcbApplianceReadMax - cbResult)
        {
            rc = VERR_FILE_TOO_BIG;
            break;
        }
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated, and the cleanup below must still free it.
        void *pvNew = RTMemRealloc(pvResult, cbResult + cbRead);
        if (!pvNew)
        {
            rc = VERR_NO_MEMORY;
            break;
        }
        pvResult = pvNew;
        std::memcpy(static_cast<uint8_t *>(pvResult) + cbResult, pvChunk, cbRead);
        cbResult += cbRead;
    }
    // The close runs on every path after a successful open. Its status counts only if reading went
    // well, and a failed close then discards the data read.
    int const rcClose = pCallbacks->pfnClose(pvUser, pvStorage);
    if (RT_SUCCESS(rc))
        rc = rcClose;
    RTMemFree(pvChunk);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pvResult);
        return rc;
    }
    *ppvBuf = pvResult;
    *pcbSize = cbResult;
    return rc;
}

int writeBufferToFile(const char *pszFilename, const void *pvBuf, size_t cbSize, VDINTERFACEIO *pCallbacks,
                      void *pvUser) noexcept
{
    if (!pszFilename || !pvBuf || !pCallbacks)
        return VERR_INVALID_POINTER;
    // An empty buffer is refused before the open, so no empty file is created.
    if (cbSize == 0)
        return VERR_INVALID_PARAMETER;
    void *pvStorage = nullptr;
    int rc = pCallbacks->pfnOpen(pvUser, pszFilename, kfApplianceOpenWrite, nullptr, &pvStorage);
    if (RT_FAILURE(rc))
        return rc;
    size_t cbDone = 0;
    // A callback may take less than offered: if 4 of 10 bytes are taken, the next call offers the
    // remaining 6 at offset 4.
    while (cbDone < cbSize)
    {
        size_t cbWritten = 0;
        rc = pCallbacks->pfnWriteSync(pvUser, pvStorage, cbDone, static_cast<const uint8_t *>(pvBuf) + cbDone,
                                      cbSize - cbDone, &cbWritten);
        if (RT_FAILURE(rc))
            break;
        // A write that takes nothing would never end.
        if (cbWritten == 0)
        {
            rc = VERR_WRITE_ERROR;
            break;
        }
        cbDone += cbWritten;
    }
    // Through the SHA-1 set the bytes reach the file only when the close drains the ring: its
    // failure is the write's failure.
    int const rcClose = pCallbacks->pfnClose(pvUser, pvStorage);
    // The first error wins: a failed write hides the status of the close. The file is not removed
    // here after a failure.
    return RT_SUCCESS(rc) ? rcClose : rc;
}
