// The handle functions shared by every kind of object: counting, kinds, information,
// conversions, and the reading rules of streams and files.
#include "vfs-internal.h"

#include <cstring>

namespace rt::vfs {

// Builds the answer in a local copy and stores it only at the end, so an unknown enmAddAttr leaves
// *pObjInfo untouched.
int queryInfoFromUnix(const RTFSOBJINFO &rInfo, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept
{
    if (!pObjInfo)
        return VERR_INVALID_POINTER;
    RTFSOBJINFO Info = rInfo;
    RTFSOBJATTRUNIX const Unix = rInfo.Attr.u.Unix;
    // The attribute forms share one union. Clearing all of it keeps leftovers of the Unix form
    // from showing through the smaller owner and group forms, and leaves their names empty.
    std::memset(&Info.Attr.u, 0, sizeof(Info.Attr.u));
    switch (enmAddAttr)
    {
        case RTFSOBJATTRADD_NOTHING:
        case RTFSOBJATTRADD_EASIZE:
            break;
        case RTFSOBJATTRADD_UNIX:
            Info.Attr.u.Unix = Unix;
            break;
        case RTFSOBJATTRADD_UNIX_OWNER:
            Info.Attr.u.UnixOwner.uid = Unix.uid;
            break;
        case RTFSOBJATTRADD_UNIX_GROUP:
            Info.Attr.u.UnixGroup.gid = Unix.gid;
            break;
        default:
            return VERR_INVALID_PARAMETER;
    }
    Info.Attr.additionalKind = enmAddAttr;
    *pObjInfo = Info;
    return VINF_SUCCESS;
}

} // namespace rt::vfs

namespace {

/** p with a new reference for the caller (every handle kind is an object). */
template <class T>
T *vfsNewRef(T *p) noexcept
{
    // Null passes through, so converting a nil handle gives a nil handle.
    if (p)
        p->retain();
    return p;
}

// A file is also a stream, as RTVFSFILEINTERNAL derives from RTVFSIOSTREAMINTERNAL; both kinds may
// therefore be cast to the stream class.
bool vfsObjIsStream(RTVFSOBJTYPE enmType) noexcept
{
    return enmType == RTVFSOBJTYPE_IO_STREAM || enmType == RTVFSOBJTYPE_FILE;
}

/** The exact and the counted reading rules over a stream's read. */
int vfsReadStream(RTVFSIOSTREAMINTERNAL *pIos, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
{
    if (pcbRead)
        *pcbRead = 0;
    if (!pIos)
        return VERR_INVALID_HANDLE;
    if (!pvBuf && cbToRead)
        return VERR_INVALID_POINTER;
    auto *pb = static_cast<uint8_t *>(pvBuf);
    size_t cbDone = 0;
    int rc = VINF_SUCCESS;
    // Without pcbRead this repeats until the request is filled, the stream ends or a read fails;
    // with it, one read is enough. A request for 0 bytes never reaches the stream and succeeds.
    while (cbDone < cbToRead)
    {
        size_t cbNow = 0;
        rc = pIos->read(pb + cbDone, cbToRead - cbDone, &cbNow);
        // Bytes from earlier rounds may already be in pvBuf, but no count is given for them.
        if (RT_FAILURE(rc))
            return rc;
        cbDone += cbNow;
        if (rc == VINF_EOF)
            break;
        if (pcbRead)
            break;          // the counted form hands out what one read brought
    }
    if (pcbRead)
    {
        *pcbRead = cbDone;
        return rc;
    }
    // The exact form turns an early end into an error. Asked for 100 bytes with 60 left, it
    // returns VERR_EOF, whereas the counted form returns VINF_EOF and a count of 60. An end that
    // arrives with the last wanted byte is success here.
    return cbDone < cbToRead ? VERR_EOF : VINF_SUCCESS;
}

} // namespace

// ---- Objects --------------------------------------------------------------------------------

uint32_t RTVfsObjRetain(RTVFSOBJ hVfsObj) noexcept
{
    // Otherwise the result is the new count; UINT32_MAX marks a nil handle.
    return hVfsObj ? hVfsObj->retain() : UINT32_MAX;
}

uint32_t RTVfsObjRelease(RTVFSOBJ hVfsObj) noexcept
{
    // A result of 0 means either that the last reference went and the object was deleted, or that
    // the handle was nil.
    return hVfsObj ? hVfsObj->release() : 0;
}

RTVFSOBJTYPE RTVfsObjGetType(RTVFSOBJ hVfsObj) noexcept
{
    return hVfsObj ? hVfsObj->m_enmType : RTVFSOBJTYPE_INVALID;
}

int RTVfsObjQueryInfo(RTVFSOBJ hVfsObj, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept
{
    if (!hVfsObj)
        return VERR_INVALID_HANDLE;
    if (!pObjInfo)
        return VERR_INVALID_POINTER;
    return hVfsObj->queryInfo(pObjInfo, enmAddAttr);
}

RTVFSIOSTREAM RTVfsObjToIoStream(RTVFSOBJ hVfsObj) noexcept
{
    // The kind has to be checked before the static_cast, which tests nothing itself; a stream of
    // members would otherwise be treated as a class it is not.
    if (!hVfsObj || !vfsObjIsStream(hVfsObj->m_enmType))
        return NIL_RTVFSIOSTREAM;
    // The result carries its own reference. The caller still owns hVfsObj and has to release both.
    return vfsNewRef(static_cast<RTVFSIOSTREAM>(hVfsObj));
}

RTVFSFILE RTVfsObjToFile(RTVFSOBJ hVfsObj) noexcept
{
    // Stricter than the stream conversion: a plain I/O stream has no seek or querySize, so it
    // gives nil.
    if (!hVfsObj || hVfsObj->m_enmType != RTVFSOBJTYPE_FILE)
        return NIL_RTVFSFILE;
    return vfsNewRef(static_cast<RTVFSFILE>(hVfsObj));
}

RTVFSOBJ RTVfsObjFromFile(RTVFSFILE hVfsFile) noexcept
{
    // Naming the base class converts the pointer upwards, which needs no look at the kind.
    return vfsNewRef<RTVFSOBJINTERNAL>(hVfsFile);
}

// ---- I/O streams ----------------------------------------------------------------------------

uint32_t RTVfsIoStrmRetain(RTVFSIOSTREAM hVfsIos) noexcept
{
    return RTVfsObjRetain(hVfsIos);
}

uint32_t RTVfsIoStrmRelease(RTVFSIOSTREAM hVfsIos) noexcept
{
    return RTVfsObjRelease(hVfsIos);
}

int RTVfsIoStrmRead(RTVFSIOSTREAM hVfsIos, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
{
    return vfsReadStream(hVfsIos, pvBuf, cbToRead, pcbRead);
}

int RTVfsIoStrmQueryInfo(RTVFSIOSTREAM hVfsIos, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept
{
    return RTVfsObjQueryInfo(hVfsIos, pObjInfo, enmAddAttr);
}

RTVFSFILE RTVfsIoStrmToFile(RTVFSIOSTREAM hVfsIos) noexcept
{
    // Succeeds only if the stream was made as a file, for example by RTVfsMemorizeIoStreamAsFile;
    // a gzip stream gives nil.
    return RTVfsObjToFile(hVfsIos);
}

// ---- Files ----------------------------------------------------------------------------------

uint32_t RTVfsFileRetain(RTVFSFILE hVfsFile) noexcept
{
    return RTVfsObjRetain(hVfsFile);
}

uint32_t RTVfsFileRelease(RTVFSFILE hVfsFile) noexcept
{
    return RTVfsObjRelease(hVfsFile);
}

int RTVfsFileRead(RTVFSFILE hVfsFile, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
{
    return vfsReadStream(hVfsFile, pvBuf, cbToRead, pcbRead);
}

int RTVfsFileSeek(RTVFSFILE hVfsFile, int64_t offSeek, unsigned uMethod, uint64_t *poffActual) noexcept
{
    if (!hVfsFile)
        return VERR_INVALID_HANDLE;
    // Implementations rely on this test: VfsMemFile::seek takes whatever is neither current nor
    // end as counted from the start.
    if (uMethod > RTFILE_SEEK_END)
        return VERR_INVALID_PARAMETER;
    return hVfsFile->seek(offSeek, uMethod, poffActual);
}

int RTVfsFileQuerySize(RTVFSFILE hVfsFile, uint64_t *pcbSize) noexcept
{
    if (!hVfsFile)
        return VERR_INVALID_HANDLE;
    if (!pcbSize)
        return VERR_INVALID_POINTER;
    // poffActual of a seek may be null, but the size pointer may not, since VfsMemFile::querySize
    // writes through it unchecked.
    return hVfsFile->querySize(pcbSize);
}

int RTVfsFileQueryInfo(RTVFSFILE hVfsFile, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept
{
    return RTVfsObjQueryInfo(hVfsFile, pObjInfo, enmAddAttr);
}

RTVFSIOSTREAM RTVfsFileToIoStream(RTVFSFILE hVfsFile) noexcept
{
    return vfsNewRef<RTVFSIOSTREAMINTERNAL>(hVfsFile);
}

// ---- Streams of members ---------------------------------------------------------------------

uint32_t RTVfsFsStrmRetain(RTVFSFSSTREAM hVfsFss) noexcept
{
    return RTVfsObjRetain(hVfsFss);
}

uint32_t RTVfsFsStrmRelease(RTVFSFSSTREAM hVfsFss) noexcept
{
    return RTVfsObjRelease(hVfsFss);
}

int RTVfsFsStrmNext(RTVFSFSSTREAM hVfsFss, char **ppszName, PRTVFSOBJTYPE penmType, PRTVFSOBJ phVfsObj) noexcept
{
    // The outputs are optional, and those given are cleared before the handle is tested, so even a
    // nil handle leaves them with defined values.
    if (ppszName)
        *ppszName = nullptr;
    if (penmType)
        *penmType = RTVFSOBJTYPE_INVALID;
    if (phVfsObj)
        *phVfsObj = NIL_RTVFSOBJ;
    if (!hVfsFss)
        return VERR_INVALID_HANDLE;
    return hVfsFss->next(ppszName, penmType, phVfsObj);
}
