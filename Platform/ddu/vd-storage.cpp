// The storage layer: POSIX files or the caller's I/O interface.
//
// Linux notes:
// - A read-write open takes an exclusive flock on the file, so a second read-write open of the
//   same image, from this or another process, fails with VERR_SHARING_VIOLATION. Read-only opens
//   take no lock: a snapshot reads images that a running machine is writing. A shareable
//   read-write open takes a shared flock: shareable writers coexist, an exclusive writer does not.
//   Storage reached
//   through the caller's I/O interface is not locked; the caller owns it.
// - New image files are created with mode 0600: an image holds a whole disk.
// - Fixed images are preallocated with posix_fallocate; where the file system cannot, the file
//   only gets its size.
// - Format detection opens with O_NONBLOCK and refuses anything but regular files and block
//   devices, so a FIFO or a terminal never makes it wait.
#include "vd-storage.h"

#include "vd-hooks-internal.h"

#include <rt/err.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

VDStorage::~VDStorage()
{
    close();
}

int VDStorage::open(const Access &Acc, const char *pszPath, Mode enmMode, std::unique_ptr<VDStorage> *ppStorage)
{
    int rc = vdHookCheck(VDTestCall::Open);
    if (RT_FAILURE(rc))
        return rc;
    std::unique_ptr<VDStorage> pStorage(new VDStorage(Acc));
    if (Acc.pIo)
    {
        uint32_t fOpen = 0;
        switch (enmMode)
        {
            case Mode::ReadOnly: fOpen = RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_NONE; break;
            case Mode::ReadWrite: fOpen = RTFILE_O_READWRITE | RTFILE_O_OPEN | RTFILE_O_DENY_WRITE; break;
            case Mode::CreateNew: fOpen = RTFILE_O_READWRITE | RTFILE_O_CREATE | RTFILE_O_DENY_ALL; break;
            case Mode::CreateSequential: fOpen = RTFILE_O_WRITE | RTFILE_O_CREATE | RTFILE_O_DENY_ALL; break;
        }
        rc = Acc.pIo->pfnOpen(Acc.pvIoUser, pszPath, fOpen, nullptr, &pStorage->m_pvStorage);
    }
    else
    {
        uint64_t fOpen = 0;
        switch (enmMode)
        {
            case Mode::ReadOnly: fOpen = RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_NONE; break;
            case Mode::ReadWrite: fOpen = RTFILE_O_READWRITE | RTFILE_O_OPEN | RTFILE_O_DENY_NONE; break;
            case Mode::CreateNew:
                fOpen = RTFILE_O_READWRITE | RTFILE_O_CREATE | RTFILE_O_DENY_NONE
                      | (uint64_t(0600) << RTFILE_O_CREATE_MODE_SHIFT);
                break;
            case Mode::CreateSequential:
                fOpen = RTFILE_O_WRITE | RTFILE_O_CREATE | RTFILE_O_DENY_NONE
                      | (uint64_t(0600) << RTFILE_O_CREATE_MODE_SHIFT);
                break;
        }
        rc = RTFileOpen(&pStorage->m_hFile, pszPath, fOpen);
    }
    if (RT_SUCCESS(rc))
    {
        pStorage->m_fSequential = enmMode == Mode::CreateSequential;
        *ppStorage = std::move(pStorage);
    }
    return rc;
}

int VDStorage::openProbe(const Access &Acc, const char *pszPath, std::unique_ptr<VDStorage> *ppStorage)
{
    if (Acc.pIo)
        return open(Acc, pszPath, Mode::ReadOnly, ppStorage);
    int rc = vdHookCheck(VDTestCall::Open);
    if (RT_FAILURE(rc))
        return rc;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int const fd = ::open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return RTErrConvertFromErrno(unsigned(errno));
    struct stat St;
    if (fstat(fd, &St) != 0 || !(S_ISREG(St.st_mode) || S_ISBLK(St.st_mode)))
    {
        ::close(fd);
        return VERR_NOT_A_FILE;
    }
    std::unique_ptr<VDStorage> pStorage(new VDStorage(Acc));
    rc = RTFileFromNative(&pStorage->m_hFile, fd);
    if (RT_FAILURE(rc))
    {
        ::close(fd);
        return rc;
    }
    *ppStorage = std::move(pStorage);
    return VINF_SUCCESS;
}

int VDStorage::remove(const Access &Acc, const char *pszPath)
{
    int const rc = vdHookCheck(VDTestCall::Delete);
    if (RT_FAILURE(rc))
        return rc;
    if (Acc.pIo)
        return Acc.pIo->pfnDelete(Acc.pvIoUser, pszPath);
    return RTFileDelete(pszPath);
}

int VDStorage::readAt(uint64_t off, void *pv, size_t cb)
{
    int rc = vdHookCheck(VDTestCall::Read);
    if (RT_FAILURE(rc))
        return rc;
    if (off > uint64_t(INT64_MAX) - cb)
        return VERR_EOF;
    size_t cbRead = 0;
    if (m_Acc.pIo)
        rc = m_Acc.pIo->pfnReadSync(m_Acc.pvIoUser, m_pvStorage, off, pv, cb, &cbRead);
    else
        rc = RTFileReadAt(m_hFile, int64_t(off), pv, cb, &cbRead);
    if (RT_SUCCESS(rc) && cbRead != cb)
        rc = VERR_EOF;
    if (RT_SUCCESS(rc))
        vdHookCountRead(cb);
    return rc;
}

int VDStorage::writeAt(uint64_t off, const void *pv, size_t cb)
{
    int rc = vdHookCheck(VDTestCall::Write);
    if (RT_FAILURE(rc))
        return rc;
    if (off > uint64_t(INT64_MAX) - cb)
        return VERR_FILE_TOO_BIG;
    size_t cbWritten = 0;
    if (m_Acc.pIo)
        rc = m_Acc.pIo->pfnWriteSync(m_Acc.pvIoUser, m_pvStorage, off, pv, cb, &cbWritten);
    else
        rc = RTFileWriteAt(m_hFile, int64_t(off), pv, cb, &cbWritten);
    if (RT_SUCCESS(rc) && cbWritten != cb)
        rc = VERR_DISK_FULL;
    if (RT_SUCCESS(rc))
        vdHookCountWrite(cb);
    return rc;
}

int VDStorage::flush()
{
    int const rc = vdHookCheck(VDTestCall::Flush);
    if (RT_FAILURE(rc))
        return rc;
    if (m_Acc.pIo)
    {
        // Forward-only sinks (an archive being written) have nothing to flush and may say so.
        int const rcFlush = m_Acc.pIo->pfnFlushSync(m_Acc.pvIoUser, m_pvStorage);
        return m_fSequential && rcFlush == VERR_NOT_IMPLEMENTED ? VINF_SUCCESS : rcFlush;
    }
    return RTFileFlush(m_hFile);
}

int VDStorage::getSize(uint64_t *pcb)
{
    if (m_Acc.pIo)
        return m_Acc.pIo->pfnGetSize(m_Acc.pvIoUser, m_pvStorage, pcb);
    return RTFileGetSize(m_hFile, pcb);
}

int VDStorage::setSize(uint64_t cb)
{
    int const rc = vdHookCheck(VDTestCall::SetSize);
    if (RT_FAILURE(rc))
        return rc;
    if (m_Acc.pIo)
        return m_Acc.pIo->pfnSetSize(m_Acc.pvIoUser, m_pvStorage, cb);
    return RTFileSetSize(m_hFile, cb);
}

int VDStorage::allocate(uint64_t off, uint64_t cb)
{
    if (m_Acc.pIo)
    {
        static const uint8_t s_abZero[65536] = {};
        while (cb > 0)
        {
            size_t const cbThis = cb < sizeof(s_abZero) ? size_t(cb) : sizeof(s_abZero);
            int const rc = writeAt(off, s_abZero, cbThis);
            if (RT_FAILURE(rc))
                return rc;
            off += cbThis;
            cb -= cbThis;
        }
        return VINF_SUCCESS;
    }
    int const rc = vdHookCheck(VDTestCall::SetSize);
    if (RT_FAILURE(rc))
        return rc;
    int const iErr = posix_fallocate(int(RTFileToNative(m_hFile)), off_t(off), off_t(cb));
    if (iErr == 0)
        return VINF_SUCCESS;
    // File systems without preallocation still get the size.
    if (iErr == EOPNOTSUPP || iErr == EINVAL)
        return RTFileSetSize(m_hFile, off + cb);
    return RTErrConvertFromErrno(unsigned(iErr));
}

int VDStorage::lock(bool fShared)
{
    if (m_Acc.pIo)
        return VINF_SUCCESS;
    int const fd = int(RTFileToNative(m_hFile));
    while (flock(fd, (fShared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
    {
        if (errno == EWOULDBLOCK)
            return VERR_SHARING_VIOLATION;
        if (errno != EINTR)
            return RTErrConvertFromErrno(unsigned(errno));
    }
    return VINF_SUCCESS;
}

int VDStorage::close()
{
    int rc = VINF_SUCCESS;
    if (m_Acc.pIo && m_pvStorage)
        rc = m_Acc.pIo->pfnClose(m_Acc.pvIoUser, m_pvStorage);
    else if (m_hFile != NIL_RTFILEHANDLE)
        rc = RTFileClose(m_hFile);
    m_pvStorage = nullptr;
    m_hFile = NIL_RTFILEHANDLE;
    return rc;
}
