// Reading tar archives through libarchive's tar reader (and nothing else of it: no
// decompression filters and no other formats).
//
// The archive is outside input. Opening walks every member header once, skipping the data by
// moving the input position (never past the file's end, so a cut archive is seen at once), and
// refuses what the appliance code must never meet: names that are empty, absolute or climb
// with "..", members that are not regular files, names seen twice, damaged or cut archives.
// Then a second reader starts from the beginning and serves the members in archive order; it
// checks each header again, since the file may have changed in between. A failure is kept and
// given for every later call.
#include "tar-archive-status.h"
#include "tar-internal.h"

#include <rt/string.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>

#include <archive.h>
#include <archive_entry.h>

namespace {

constexpr size_t kcbTarReadIn = 256 * 1024;
constexpr size_t kcbTarReadSkip = 64 * 1024;

class TarReader;

/** An open member of the archive being read: data read forward while it is the current one. */
class TarReadMember final : public RTTARFILEINTERNAL
{
public:
    TarReadMember(TarReader *pReader, uint64_t uMember, uint64_t cbMember) noexcept;

    int readAt(uint64_t off, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept override;
    int getSize(uint64_t *pcbSize) noexcept override
    {
        *pcbSize = m_cbMember;
        return VINF_SUCCESS;
    }

private:
    uint64_t const m_uMember;
    uint64_t const m_cbMember;
};

class TarReader final : public RTTARINTERNAL
{
public:
    explicit TarReader(RTFILEHANDLE hFile) noexcept : RTTARINTERNAL(hFile) {}
    ~TarReader() override
    {
        if (m_pArchive)
            archive_read_free(m_pArchive);
    }

    int init() noexcept
    {
        m_pbIn.reset(new (std::nothrow) uint8_t[kcbTarReadIn]);
        if (!m_pbIn)
            return VERR_NO_MEMORY;
        int rc = RTFileGetSize(m_hFile, &m_cbFile);
        if (RT_FAILURE(rc))
            return rc;
        try
        {
            // The first pass: every header, the data skipped.
            std::set<std::string> Names;
            rc = start();
            while (RT_SUCCESS(rc) && RT_SUCCESS(rc = nextHeader(Names)))
                ;
            if (rc != VERR_TAR_END_OF_FILE)
                return rc;
            // The second pass stands on the first member.
            m_Names.clear();
            rc = start();
            if (RT_SUCCESS(rc))
                rc = moveOn();
            return rc == VERR_TAR_END_OF_FILE ? VINF_SUCCESS : rc;
        }
        catch (const std::bad_alloc &)
        {
            return VERR_NO_MEMORY;
        }
    }

    int finish() noexcept override { return VINF_SUCCESS; }

    int currentFile(char **ppszFilename) noexcept override
    {
        *ppszFilename = nullptr;
        if (RT_FAILURE(m_rcFinal))
            return m_rcFinal;
        if (m_fEnd)
            return VERR_TAR_END_OF_FILE;
        *ppszFilename = RTStrDup(m_strName.c_str());
        return *ppszFilename ? VINF_SUCCESS : VERR_NO_STR_MEMORY;
    }

    int seekNextFile() noexcept override
    {
        if (RT_FAILURE(m_rcFinal))
            return m_rcFinal;
        if (m_fEnd)
            return VERR_TAR_END_OF_FILE;
        return moveOn();
    }

    int openCurrentFile(PRTTARFILE phFile, char **ppszFilename, uint32_t fOpen) noexcept override
    {
        if (ppszFilename)
            *ppszFilename = nullptr;
        if ((fOpen & RTFILE_O_ACCESS_MASK) != RTFILE_O_READ)
            return VERR_ACCESS_DENIED;
        if (RT_FAILURE(m_rcFinal))
            return m_rcFinal;
        if (m_fEnd)
            return VERR_TAR_END_OF_FILE;
        std::unique_ptr<TarReadMember> pMember(new (std::nothrow) TarReadMember(this, m_uMember, m_cbMember));
        if (!pMember)
            return VERR_NO_MEMORY;
        if (ppszFilename && !(*ppszFilename = RTStrDup(m_strName.c_str())))
            return VERR_NO_STR_MEMORY;
        *phFile = pMember.release();
        return VINF_SUCCESS;
    }

    /** Reads data of member uMember at off; see RTTarFileReadAt. */
    int readData(uint64_t uMember, uint64_t cbMember, uint64_t off, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
    {
        if (RT_FAILURE(m_rcFinal))
            return m_rcFinal;
        if (uMember != m_uMember || m_fEnd)
            return VERR_INVALID_STATE;
        if (off < m_offData)
            return VERR_INVALID_PARAMETER;

        // Up to off the data is read and dropped.
        while (m_offData < off && m_offData < cbMember)
        {
            if (!m_pbSkip)
            {
                m_pbSkip.reset(new (std::nothrow) uint8_t[kcbTarReadSkip]);
                if (!m_pbSkip)
                    return VERR_NO_MEMORY;
            }
            size_t const cbSkip = static_cast<size_t>(std::min<uint64_t>({off, cbMember}) - m_offData);
            int rc = readExactly(m_pbSkip.get(), std::min(cbSkip, kcbTarReadSkip));
            if (RT_FAILURE(rc))
                return rc;
        }
        size_t const cbHere = off >= cbMember ? 0 : static_cast<size_t>(std::min<uint64_t>(cbToRead, cbMember - off));
        int rc = readExactly(pvBuf, cbHere);
        if (RT_FAILURE(rc))
            return rc;
        if (pcbRead)
            *pcbRead = cbHere;
        else if (cbHere < cbToRead)
            return VERR_EOF;
        return VINF_SUCCESS;
    }

private:
    /** A fresh libarchive reader at the start of the file. */
    int start() noexcept
    {
        if (m_pArchive)
            archive_read_free(m_pArchive);
        m_offIn = 0;
        m_rcInput = VINF_SUCCESS;
        m_pArchive = archive_read_new();
        if (!m_pArchive || archive_read_support_format_tar(m_pArchive) != ARCHIVE_OK
            || archive_read_set_callback_data(m_pArchive, this) != ARCHIVE_OK
            || archive_read_set_read_callback(m_pArchive, readCallback) != ARCHIVE_OK
            || archive_read_set_skip_callback(m_pArchive, skipCallback) != ARCHIVE_OK)
            return VERR_NO_MEMORY;
        if (archive_read_open1(m_pArchive) != ARCHIVE_OK)
            return archiveFailure();
        return VINF_SUCCESS;
    }

    /** The next header, checked against the rules and the names in rNames. */
    int nextHeader(std::set<std::string> &rNames)
    {
        archive_entry *pEntry = nullptr;
        int const rcArchive = archive_read_next_header(m_pArchive, &pEntry);
        if (rcArchive == ARCHIVE_EOF)
            return VERR_TAR_END_OF_FILE;
        // A warning (a name that does not convert to the locale's character set, say) leaves
        // the member whole; anything else, a retry included, ends the archive.
        if (rcArchive != ARCHIVE_OK && rcArchive != ARCHIVE_WARN)
            return archiveFailure();

        const char *pszName = archive_entry_pathname(pEntry);
        int rc = rt::tar::checkMemberName(pszName);
        if (RT_FAILURE(rc))
            return rc;
        if (archive_entry_hardlink(pEntry) || archive_entry_filetype(pEntry) != AE_IFREG)
            return VERR_UNEXPECTED_FS_OBJ_TYPE;
        if (!rNames.insert(pszName).second)
            return VERR_DUPLICATE;
        if (!archive_entry_size_is_set(pEntry) || archive_entry_size(pEntry) < 0)
            return VERR_TAR_BAD_NUM_FIELD;
        m_strName = pszName;
        m_cbMember = static_cast<uint64_t>(archive_entry_size(pEntry));
        return VINF_SUCCESS;
    }

    /** The next member of the second pass becomes the current one (or the end is reached). */
    int moveOn() noexcept
    {
        m_uMember++;                // members of the old one stop reading here
        m_offData = 0;
        int rc;
        try
        {
            rc = nextHeader(m_Names);
        }
        catch (const std::bad_alloc &)
        {
            rc = VERR_NO_MEMORY;
        }
        if (rc == VERR_TAR_END_OF_FILE)
            m_fEnd = true;
        else if (RT_FAILURE(rc))
            m_rcFinal = rc;
        return rc;
    }

    /** Exactly cb bytes of the current member's data. */
    int readExactly(void *pvBuf, size_t cb) noexcept
    {
        auto *pb = static_cast<uint8_t *>(pvBuf);
        while (cb > 0)
        {
            la_ssize_t const cbRead = archive_read_data(m_pArchive, pb, cb);
            if (cbRead <= 0)
                return m_rcFinal = cbRead == 0 ? VERR_TAR_UNEXPECTED_EOS : archiveFailure();
            pb += cbRead;
            cb -= static_cast<size_t>(cbRead);
            m_offData += static_cast<uint64_t>(cbRead);
        }
        return VINF_SUCCESS;
    }

    static la_ssize_t readCallback(archive *pArchive, void *pvUser, const void **ppvBuf) noexcept
    {
        auto *pThis = static_cast<TarReader *>(pvUser);
        *ppvBuf = pThis->m_pbIn.get();
        size_t cbRead = 0;
        int rc = RTFileReadAt(pThis->m_hFile, static_cast<int64_t>(pThis->m_offIn), pThis->m_pbIn.get(), kcbTarReadIn,
                              &cbRead);
        if (RT_FAILURE(rc))
        {
            pThis->m_rcInput = rc;
            archive_set_error(pArchive, EIO, "reading the archive failed (%d)", rc);
            return -1;
        }
        pThis->m_offIn += cbRead;
        return static_cast<la_ssize_t>(cbRead);
    }

    /** Moves the input on, but never past the file's end: libarchive then reads and finds it cut. */
    static la_int64_t skipCallback(archive *, void *pvUser, la_int64_t cbRequest) noexcept
    {
        auto *pThis = static_cast<TarReader *>(pvUser);
        uint64_t const cbLeft = pThis->m_cbFile > pThis->m_offIn ? pThis->m_cbFile - pThis->m_offIn : 0;
        uint64_t const cbSkip = cbRequest > 0 ? std::min<uint64_t>(static_cast<uint64_t>(cbRequest), cbLeft) : 0;
        pThis->m_offIn += cbSkip;
        return static_cast<la_int64_t>(cbSkip);
    }

    /** The status for a failure libarchive reported. */
    int archiveFailure() const noexcept
    {
        // libarchive says "Damaged" of a header whose checksum does not fit.
        const char *pszError = archive_error_string(m_pArchive);
        return rt::tar::archiveReadFailure(m_pArchive, m_rcInput,
                                           pszError && strstr(pszError, "Damaged") ? VERR_TAR_CHKSUM_MISMATCH
                                                                                   : VERR_TAR_NOT_USTAR_V00);
    }

    std::unique_ptr<uint8_t[]> m_pbIn;
    std::unique_ptr<uint8_t[]> m_pbSkip;
    archive *m_pArchive = nullptr;
    uint64_t m_cbFile = 0;
    uint64_t m_offIn = 0;               ///< where libarchive's next read of the file starts
    int m_rcInput = VINF_SUCCESS;       ///< the file's failure, kept for libarchive's report
    std::set<std::string> m_Names;      ///< the second pass's names
    uint64_t m_uMember = 0;             ///< number of the current member, counted from 1
    std::string m_strName;
    uint64_t m_cbMember = 0;
    uint64_t m_offData = 0;             ///< bytes of the current member's data read so far
    bool m_fEnd = false;
    int m_rcFinal = VINF_SUCCESS;
};

TarReadMember::TarReadMember(TarReader *pReader, uint64_t uMember, uint64_t cbMember) noexcept
    : RTTARFILEINTERNAL(pReader), m_uMember(uMember), m_cbMember(cbMember)
{
}

int TarReadMember::readAt(uint64_t off, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
{
    return static_cast<TarReader *>(m_pTar)->readData(m_uMember, m_cbMember, off, pvBuf, cbToRead, pcbRead);
}

} // namespace

int rt::tar::openReader(RTFILEHANDLE hFile, PRTTAR phTar) noexcept
{
    std::unique_ptr<TarReader> pReader(new (std::nothrow) TarReader(hFile));
    if (!pReader)
    {
        RTFileClose(hFile);
        return VERR_NO_MEMORY;
    }
    int rc = pReader->init();
    if (RT_FAILURE(rc))
        return rc;
    *phTar = pReader.release();
    return VINF_SUCCESS;
}
