// A file object over an open runtime file: reads, seeks and information go to the file.
#include "vfs-internal.h"

#include <new>

namespace {

// Adapts a runtime file handle to the file object interface and hands it out as an I/O stream. The
// factory checks its arguments and creates the object, whose methods then pass the calls on to the
// handle. Access flags and the close decision are fixed at creation.
class VfsStdFile final : public RTVFSFILEINTERNAL
{
public:
    VfsStdFile(RTFILEHANDLE hFile, uint64_t fOpen, bool fLeaveOpen) noexcept
        : m_hFile(hFile), m_fOpen(fOpen), m_fLeaveOpen(fLeaveOpen) {}
    ~VfsStdFile() override
    {
        // With fLeaveOpen set the handle outlives this object, and closing it remains the caller's
        // job.
        if (!m_fLeaveOpen)
            RTFileClose(m_hFile);
    }

    int queryInfo(PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept override
    {
        return RTFileQueryInfo(m_hFile, pObjInfo, enmAddAttr);
    }

    int read(void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept override
    {
        *pcbRead = 0;
        // The decision rests on the flags given at creation; the handle itself is not asked.
        if (!(m_fOpen & RTFILE_O_READ))
            return VERR_ACCESS_DENIED;
        // The file reads at most 4 GiB at a time; a larger request gets a part.
        size_t const cbNow = cbToRead > UINT32_MAX ? UINT32_MAX : cbToRead;
        int rc = RTFileRead(m_hFile, pvBuf, cbNow, pcbRead);
        // VINF_EOF is a success status, so callers must compare for it to notice the end.
        if (RT_SUCCESS(rc) && *pcbRead == 0)
            rc = VINF_EOF;
        return rc;
    }

    int seek(int64_t offSeek, unsigned uMethod, uint64_t *poffActual) noexcept override
    {
        return RTFileSeek(m_hFile, offSeek, uMethod, poffActual);
    }

    int querySize(uint64_t *pcbSize) noexcept override
    {
        return RTFileGetSize(m_hFile, pcbSize);
    }

private:
    RTFILEHANDLE const m_hFile;
    uint64_t const m_fOpen;
    bool const m_fLeaveOpen;
};

} // namespace

// Ownership of hFile passes only on success: after an error the caller still has to close it, even
// with fLeaveOpen false.
int RTVfsIoStrmFromRTFile(RTFILEHANDLE hFile, uint64_t fOpen, bool fLeaveOpen, PRTVFSIOSTREAM phVfsIos) noexcept
{
    if (!phVfsIos)
        return VERR_INVALID_POINTER;
    *phVfsIos = NIL_RTVFSIOSTREAM;
    if (!RTFileIsValid(hFile))
        return VERR_INVALID_HANDLE;
    if (!(fOpen & RTFILE_O_ACCESS_MASK))
        return VERR_INVALID_PARAMETER;
    auto *pFile = new (std::nothrow) VfsStdFile(hFile, fOpen, fLeaveOpen);
    if (!pFile)
        return VERR_NO_MEMORY;
    *phVfsIos = pFile;
    return VINF_SUCCESS;
}
