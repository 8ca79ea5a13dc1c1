// Writing tar archives through libarchive: POSIX ustar headers, with pax records only where a
// member needs them (a name over 100 bytes, a size of 8 GiB or more).
//
// libarchive wants a member's size before its data, and the appliance learns the size of a
// stream-optimized disk image only at its end. So a member's writes go to an unlinked
// temporary file in the archive's folder (same file system, the same space), and closing the
// member writes its header and copies the data behind it. The spool holds what the caller
// writes, compressed image data for disks, so the extra copy is small beside the compression.
//
// Linux notes:
// - The spool is an O_TMPFILE file, which has no name at any time; on a file system without
//   O_TMPFILE it is a uniquely named file that is unlinked at once.
// - Members carry mode 0600, owner and group 0 and no owner names: they hold whole disks, and
//   the archive tells nothing about the machine that wrote it.
#include "tar-internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <set>
#include <string>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kcbTarCopy = 1024 * 1024;

int tarErrnoStatus() noexcept
{
    return RTErrConvertFromErrno(static_cast<unsigned>(errno));
}

/** Owns a POSIX file descriptor. */
class TarSpoolFd
{
public:
    TarSpoolFd() noexcept = default;
    ~TarSpoolFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TarSpoolFd(const TarSpoolFd &) = delete;
    TarSpoolFd &operator=(const TarSpoolFd &) = delete;
    void reset(int fd) noexcept
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const noexcept { return m_fd; }

private:
    int m_fd = -1;
};

/** A nameless file in the folder pszDir, for a member's data. */
int tarCreateSpool(const std::string &strDir, TarSpoolFd &rFd)
{
    int fd = ::open(strDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    {
        std::string strTemplate = strDir + "/.tar-member-XXXXXX";
        fd = ::mkostemp(strTemplate.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(strTemplate.c_str());
    }
    if (fd < 0)
        return tarErrnoStatus();
    rFd.reset(fd);
    return VINF_SUCCESS;
}

class TarWriter;

/** A member being written: its data in the spool until it is closed. */
class TarWriteMember final : public RTTARFILEINTERNAL
{
public:
    TarWriteMember(TarWriter *pWriter, std::string strName) noexcept;

    int finish() noexcept override;
    int writeAt(uint64_t off, const void *pvBuf, size_t cbToWrite) noexcept override
    {
        if (off > static_cast<uint64_t>(INT64_MAX) - cbToWrite)
            return VERR_OUT_OF_RANGE;
        auto const *pb = static_cast<const uint8_t *>(pvBuf);
        size_t cbLeft = cbToWrite;
        uint64_t offAt = off;
        while (cbLeft > 0)
        {
            ssize_t const cbDone = ::pwrite(m_Spool.get(), pb, cbLeft, static_cast<off_t>(offAt));
            if (cbDone < 0)
            {
                if (errno == EINTR)
                    continue;
                return tarErrnoStatus();
            }
            pb += cbDone;
            cbLeft -= static_cast<size_t>(cbDone);
            offAt += static_cast<uint64_t>(cbDone);
        }
        m_cbSize = std::max(m_cbSize, off + cbToWrite);
        return VINF_SUCCESS;
    }
    int getSize(uint64_t *pcbSize) noexcept override
    {
        *pcbSize = m_cbSize;
        return VINF_SUCCESS;
    }
    int setSize(uint64_t cbSize) noexcept override
    {
        if (cbSize > static_cast<uint64_t>(INT64_MAX))
            return VERR_OUT_OF_RANGE;
        if (::ftruncate(m_Spool.get(), static_cast<off_t>(cbSize)) != 0)
            return tarErrnoStatus();
        m_cbSize = cbSize;
        return VINF_SUCCESS;
    }

    TarSpoolFd m_Spool;
    std::string const m_strName;
    uint64_t m_cbSize = 0;
};

class TarWriter final : public RTTARINTERNAL
{
public:
    TarWriter(RTFILEHANDLE hFile, std::string strDir) noexcept : RTTARINTERNAL(hFile), m_strDir(std::move(strDir)) {}
    ~TarWriter() override
    {
        if (m_pArchive)
            archive_write_free(m_pArchive);
    }

    int init() noexcept
    {
        m_pArchive = archive_write_new();
        // Unblocked output: each write goes straight to the file, and the archive ends right
        // after its two end blocks instead of being padded to a record.
        if (!m_pArchive || archive_write_set_format_pax_restricted(m_pArchive) != ARCHIVE_OK
            || archive_write_set_bytes_per_block(m_pArchive, 0) != ARCHIVE_OK)
            return VERR_NO_MEMORY;
        if (archive_write_open(m_pArchive, this, nullptr, writeCallback, nullptr) != ARCHIVE_OK)
            return archiveFailure();
        return VINF_SUCCESS;
    }

    int finish() noexcept override
    {
        int rc = m_rcFinal;
        if (archive_write_close(m_pArchive) != ARCHIVE_OK && RT_SUCCESS(rc))
            rc = archiveFailure();
        archive_write_free(m_pArchive);
        m_pArchive = nullptr;
        int const rcClose = RTFileClose(m_hFile);
        m_hFile = NIL_RTFILEHANDLE;
        return RT_SUCCESS(rc) ? rcClose : rc;
    }

    int fileOpen(PRTTARFILE phFile, const char *pszFilename, uint32_t fOpen) noexcept override
    {
        if (!(fOpen & RTFILE_O_WRITE))
            return VERR_INVALID_PARAMETER;
        if (RT_FAILURE(m_rcFinal))
            return m_rcFinal;
        if (m_cOpenMembers)
            return VERR_INVALID_STATE;
        int rc = rt::tar::checkMemberName(pszFilename);
        if (RT_FAILURE(rc))
            return rc;
        try
        {
            if (m_Names.count(pszFilename))
                return VERR_DUPLICATE;
            std::unique_ptr<TarWriteMember> pMember(new TarWriteMember(this, pszFilename));
            rc = tarCreateSpool(m_strDir, pMember->m_Spool);
            if (RT_FAILURE(rc))
                return rc;
            m_Names.insert(pszFilename);
            *phFile = pMember.release();
            return VINF_SUCCESS;
        }
        catch (const std::bad_alloc &)
        {
            return VERR_NO_MEMORY;
        }
    }

    /** Adds the closed member: its header, then its data from the spool. A failure is kept. */
    int addMember(TarWriteMember &rMember) noexcept
    {
        if (RT_FAILURE(m_rcFinal))
            return m_rcFinal;
        int rc = writeMember(rMember);
        if (RT_FAILURE(rc))
            m_rcFinal = rc;
        return rc;
    }

private:
    int writeMember(TarWriteMember &rMember) noexcept
    {
        std::unique_ptr<archive_entry, void (*)(archive_entry *)> pEntry(archive_entry_new(), archive_entry_free);
        std::unique_ptr<uint8_t[]> pbCopy(new (std::nothrow) uint8_t[kcbTarCopy]);
        if (!pEntry || !pbCopy)
            return VERR_NO_MEMORY;
        archive_entry_copy_pathname(pEntry.get(), rMember.m_strName.c_str());
        archive_entry_set_size(pEntry.get(), static_cast<la_int64_t>(rMember.m_cbSize));
        archive_entry_set_filetype(pEntry.get(), AE_IFREG);
        archive_entry_set_perm(pEntry.get(), 0600);
        archive_entry_set_mtime(pEntry.get(), ::time(nullptr), 0);
        int const rcHeader = archive_write_header(m_pArchive, pEntry.get());
        if (rcHeader != ARCHIVE_OK && rcHeader != ARCHIVE_WARN)
            return archiveFailure();

        uint64_t off = 0;
        while (off < rMember.m_cbSize)
        {
            size_t const cbChunk = static_cast<size_t>(std::min<uint64_t>(kcbTarCopy, rMember.m_cbSize - off));
            ssize_t const cbRead = ::pread(rMember.m_Spool.get(), pbCopy.get(), cbChunk, static_cast<off_t>(off));
            if (cbRead < 0 && errno == EINTR)
                continue;
            if (cbRead <= 0)
                return cbRead == 0 ? VERR_EOF : tarErrnoStatus();
            la_ssize_t const cbWritten = archive_write_data(m_pArchive, pbCopy.get(), static_cast<size_t>(cbRead));
            if (cbWritten != cbRead)
                return archiveFailure();
            off += static_cast<uint64_t>(cbRead);
        }
        if (archive_write_finish_entry(m_pArchive) != ARCHIVE_OK)
            return archiveFailure();
        return VINF_SUCCESS;
    }

    static la_ssize_t writeCallback(archive *pArchive, void *pvUser, const void *pvBuf, size_t cb) noexcept
    {
        auto *pThis = static_cast<TarWriter *>(pvUser);
        int rc = RTFileWrite(pThis->m_hFile, pvBuf, cb, nullptr);
        if (RT_FAILURE(rc))
        {
            pThis->m_rcOutput = rc;
            archive_set_error(pArchive, EIO, "writing the archive failed (%d)", rc);
            return -1;
        }
        return static_cast<la_ssize_t>(cb);
    }

    int archiveFailure() const noexcept
    {
        if (RT_FAILURE(m_rcOutput))
            return m_rcOutput;
        return archive_errno(m_pArchive) == ENOMEM ? VERR_NO_MEMORY : VERR_WRITE_ERROR;
    }

    std::string const m_strDir;
    archive *m_pArchive = nullptr;
    std::set<std::string> m_Names;
    int m_rcOutput = VINF_SUCCESS;      ///< the file's failure, kept for libarchive's report
    int m_rcFinal = VINF_SUCCESS;       ///< the first failure, which ends the archive
};

TarWriteMember::TarWriteMember(TarWriter *pWriter, std::string strName) noexcept
    : RTTARFILEINTERNAL(pWriter), m_strName(std::move(strName))
{
}

int TarWriteMember::finish() noexcept
{
    return static_cast<TarWriter *>(m_pTar)->addMember(*this);
}

} // namespace

int rt::tar::openWriter(RTFILEHANDLE hFile, const char *pszTarball, PRTTAR phTar) noexcept
{
    std::unique_ptr<TarWriter> pWriter;
    try
    {
        std::string strDir(pszTarball);
        size_t const offSlash = strDir.rfind('/');
        strDir = offSlash == std::string::npos ? "." : offSlash == 0 ? "/" : strDir.substr(0, offSlash);
        pWriter.reset(new TarWriter(hFile, std::move(strDir)));
    }
    catch (const std::bad_alloc &)
    {
        RTFileClose(hFile);
        return VERR_NO_MEMORY;
    }
    int rc = pWriter->init();
    if (RT_FAILURE(rc))
        return rc;
    *phTar = pWriter.release();
    return VINF_SUCCESS;
}
