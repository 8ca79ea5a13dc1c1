// Writing tar archives: POSIX ustar headers, with pax records only where a member needs them (a
// name over 100 bytes, a size of 8 GiB or more), formatted by libarchive.
//
// A member's data goes straight into the archive, behind a header written when the member opens
// with its size still 0: the appliance learns the size of a stream-optimized disk image only at
// its end, and copying a spooled image into the archive took half of an export. Closing the
// member writes its header again, with the size, over the first one: the same length, unless the
// size needs a pax record that the first had no room for (8 GiB or more), and then the data moves
// up behind the longer header first. Only one member is open at a time, so its data is one
// stretch of the file from behind its header to the end, where the caller may write anywhere
// (the disk writer goes back to its own header at the end).
//
// Linux notes:
// - Moving a member's data keeps its holes: a stretch that SEEK_DATA finds empty is punched out
//   where it lands instead of copied (or written as zeros where punching is not supported).
// - Members carry mode 0600, owner and group 0 and no owner names: they hold whole disks, and
//   the archive tells nothing about the machine that wrote it.
#include "tar-internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kcbTarBlock = 512;
constexpr size_t kcbTarMove = 1024 * 1024;

int tarErrnoStatus() noexcept
{
    return RTErrConvertFromErrno(static_cast<unsigned>(errno));
}

uint64_t tarBlocksUp(uint64_t cb) noexcept
{
    return (cb + kcbTarBlock - 1) / kcbTarBlock * kcbTarBlock;
}

/** Writes all of the bytes at the offset. */
int tarWriteAt(int fd, uint64_t off, const void *pv, size_t cb) noexcept
{
    auto const *pb = static_cast<const uint8_t *>(pv);
    while (cb > 0)
    {
        ssize_t const cbDone = ::pwrite(fd, pb, cb, static_cast<off_t>(off));
        if (cbDone < 0)
        {
            if (errno == EINTR)
                continue;
            return tarErrnoStatus();
        }
        pb += cbDone;
        cb -= static_cast<size_t>(cbDone);
        off += static_cast<uint64_t>(cbDone);
    }
    return VINF_SUCCESS;
}

/** Reads all of the bytes at the offset (a hole reads as zeros; the file's end is VERR_EOF). */
int tarReadAt(int fd, uint64_t off, void *pv, size_t cb) noexcept
{
    auto *pb = static_cast<uint8_t *>(pv);
    while (cb > 0)
    {
        ssize_t const cbDone = ::pread(fd, pb, cb, static_cast<off_t>(off));
        if (cbDone < 0 && errno == EINTR)
            continue;
        if (cbDone <= 0)
            return cbDone == 0 ? VERR_EOF : tarErrnoStatus();
        pb += cbDone;
        cb -= static_cast<size_t>(cbDone);
        off += static_cast<uint64_t>(cbDone);
    }
    return VINF_SUCCESS;
}

/** Zeros the cb bytes at off: a hole punched, or zeros written where holes cannot be punched. */
int tarZero(int fd, uint64_t off, uint64_t cb, uint8_t *pbBuf) noexcept
{
    if (!cb || ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(off), static_cast<off_t>(cb)) == 0)
        return VINF_SUCCESS;
    std::memset(pbBuf, 0, kcbTarMove);
    for (uint64_t offAt = off; offAt < off + cb;)
    {
        size_t const cbPart = static_cast<size_t>(std::min<uint64_t>(kcbTarMove, off + cb - offAt));
        int const rc = tarWriteAt(fd, offAt, pbBuf, cbPart);
        if (RT_FAILURE(rc))
            return rc;
        offAt += cbPart;
    }
    return VINF_SUCCESS;
}

/**
 * Moves the cb bytes at offFrom up by cbBy (onto the end of the file, which grows). Only the
 * stretches that hold data are copied, the last first and each from its end down, so that
 * nothing is read after it has been written over; where the holes land, the bytes are zeroed.
 */
int tarMoveUp(int fd, uint64_t offFrom, uint64_t cb, uint64_t cbBy) noexcept
{
    struct Extent
    {
        uint64_t off, cb;
    };
    std::unique_ptr<uint8_t[]> pbBuf(new (std::nothrow) uint8_t[kcbTarMove]);
    std::vector<Extent> aData;
    uint64_t const offEnd = offFrom + cb;
    try
    {
        // Where the data lies, found before anything moves (a file system that finds no holes
        // gives it all as one stretch).
        for (uint64_t off = offFrom; off < offEnd;)
        {
            off_t const offData = ::lseek(fd, static_cast<off_t>(off), SEEK_DATA);
            if (offData < 0 && errno == ENXIO)
                break;
            if (offData < 0 || static_cast<uint64_t>(offData) >= offEnd)
            {
                if (offData < 0)
                    aData.push_back({off, offEnd - off});
                break;
            }
            off_t const offHole = ::lseek(fd, offData, SEEK_HOLE);
            uint64_t const offStop = offHole < 0 ? offEnd : std::min(static_cast<uint64_t>(offHole), offEnd);
            aData.push_back({static_cast<uint64_t>(offData), offStop - static_cast<uint64_t>(offData)});
            off = offStop;
        }
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
    if (!pbBuf)
        return VERR_NO_MEMORY;
    for (size_t i = aData.size(); i-- > 0;)
        for (uint64_t offStop = aData[i].off + aData[i].cb; offStop > aData[i].off;)
        {
            size_t const cbPart = static_cast<size_t>(std::min<uint64_t>(kcbTarMove, offStop - aData[i].off));
            uint64_t const offPart = offStop - cbPart;
            int rc = tarReadAt(fd, offPart, pbBuf.get(), cbPart);
            if (RT_SUCCESS(rc))
                rc = tarWriteAt(fd, offPart + cbBy, pbBuf.get(), cbPart);
            if (RT_FAILURE(rc))
                return rc;
            offStop = offPart;
        }
    // The holes where they land: before the first stretch, between stretches, after the last.
    uint64_t offHole = offFrom;
    for (size_t i = 0; i <= aData.size(); i++)
    {
        uint64_t const offStop = i < aData.size() ? aData[i].off : offEnd;
        int const rc = tarZero(fd, offHole + cbBy, offStop - offHole, pbBuf.get());
        if (RT_FAILURE(rc))
            return rc;
        if (i < aData.size())
            offHole = aData[i].off + aData[i].cb;
    }
    return VINF_SUCCESS;
}

/** Where libarchive writes a header: the bytes until the header is whole, and no byte after it. */
struct TarHeaderSink
{
    std::string &rstrHeader;
    bool fWhole = false;
};

la_ssize_t tarAppendHeader(archive *, void *pvUser, const void *pvBuf, size_t cb) noexcept
{
    auto *pSink = static_cast<TarHeaderSink *>(pvUser);
    if (pSink->fWhole)
        return -1;   // the member's data and the end blocks are not this archive's to write
    try
    {
        pSink->rstrHeader.append(static_cast<const char *>(pvBuf), cb);
        return static_cast<la_ssize_t>(cb);
    }
    catch (const std::bad_alloc &)
    {
        return -1;
    }
}

/** The header blocks of a member as libarchive writes them: pax records where needed, then ustar. */
int tarFormatHeader(const std::string &strName, uint64_t cbSize, std::string &rstrHeader) noexcept
{
    rstrHeader.clear();
    TarHeaderSink Sink{rstrHeader};
    std::unique_ptr<archive, int (*)(archive *)> pArchive(archive_write_new(), archive_write_free);
    std::unique_ptr<archive_entry, void (*)(archive_entry *)> pEntry(archive_entry_new(), archive_entry_free);
    // Unblocked output: the header reaches the sink as it is written.
    if (!pArchive || !pEntry || archive_write_set_format_pax_restricted(pArchive.get()) != ARCHIVE_OK
        || archive_write_set_bytes_per_block(pArchive.get(), 0) != ARCHIVE_OK
        || archive_write_open(pArchive.get(), &Sink, nullptr, tarAppendHeader, nullptr) != ARCHIVE_OK)
        return VERR_NO_MEMORY;
    archive_entry_copy_pathname(pEntry.get(), strName.c_str());
    archive_entry_set_size(pEntry.get(), static_cast<la_int64_t>(cbSize));
    archive_entry_set_filetype(pEntry.get(), AE_IFREG);
    archive_entry_set_perm(pEntry.get(), 0600);
    archive_entry_set_mtime(pEntry.get(), ::time(nullptr), 0);
    int const rcHeader = archive_write_header(pArchive.get(), pEntry.get());
    int const iErrno = archive_errno(pArchive.get());
    // The close fails at the sink's first refusal; it still frees what the open made.
    Sink.fWhole = true;
    archive_write_close(pArchive.get());
    if ((rcHeader != ARCHIVE_OK && rcHeader != ARCHIVE_WARN) || rstrHeader.empty() || rstrHeader.size() % kcbTarBlock)
        return iErrno == ENOMEM ? VERR_NO_MEMORY : VERR_WRITE_ERROR;
    return VINF_SUCCESS;
}

class TarWriter;

/** A member being written: its data in the archive behind its header, its size still open. */
class TarWriteMember final : public RTTARFILEINTERNAL
{
public:
    TarWriteMember(TarWriter *pWriter, std::string strName, int fd, uint64_t offHeader, size_t cbHeader) noexcept;

    int finish() noexcept override;
    int writeAt(uint64_t off, const void *pvBuf, size_t cbToWrite) noexcept override
    {
        uint64_t const cbRoom = static_cast<uint64_t>(INT64_MAX) - m_offData;
        if (cbToWrite > cbRoom || off > cbRoom - cbToWrite)
            return VERR_OUT_OF_RANGE;
        int const rc = tarWriteAt(m_fd, m_offData + off, pvBuf, cbToWrite);
        if (RT_FAILURE(rc))
            return rc;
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
        if (cbSize > static_cast<uint64_t>(INT64_MAX) - m_offData)
            return VERR_OUT_OF_RANGE;
        if (::ftruncate(m_fd, static_cast<off_t>(m_offData + cbSize)) != 0)
            return tarErrnoStatus();
        m_cbSize = cbSize;
        return VINF_SUCCESS;
    }

    std::string const m_strName;
    int const m_fd;
    uint64_t const m_offHeader;
    size_t const m_cbHeader;          ///< the header written at the open
    uint64_t const m_offData;
    uint64_t m_cbSize = 0;
};

class TarWriter final : public RTTARINTERNAL
{
public:
    explicit TarWriter(RTFILEHANDLE hFile) noexcept : RTTARINTERNAL(hFile), m_fd(static_cast<int>(RTFileToNative(hFile))) {}

    int finish() noexcept override
    {
        // The two end blocks, unpadded: the archive ends right after them.
        int rc = m_rcFinal;
        if (RT_SUCCESS(rc))
        {
            static uint8_t const s_abEnd[2 * kcbTarBlock] = {};
            rc = tarWriteAt(m_fd, m_offEnd, s_abEnd, sizeof(s_abEnd));
            if (RT_SUCCESS(rc) && ::ftruncate(m_fd, static_cast<off_t>(m_offEnd + sizeof(s_abEnd))) != 0)
                rc = tarErrnoStatus();
        }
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
            std::string strHeader;
            rc = tarFormatHeader(pszFilename, 0, strHeader);
            if (RT_FAILURE(rc))
                return rc;
            std::unique_ptr<TarWriteMember> pMember(
                new TarWriteMember(this, pszFilename, m_fd, m_offEnd, strHeader.size()));
            rc = tarWriteAt(m_fd, m_offEnd, strHeader.data(), strHeader.size());
            if (RT_FAILURE(rc))
                return m_rcFinal = rc;
            m_Names.insert(pszFilename);
            *phFile = pMember.release();
            return VINF_SUCCESS;
        }
        catch (const std::bad_alloc &)
        {
            return VERR_NO_MEMORY;
        }
    }

    /** Ends the closed member: its header with the size, and its last block filled. A failure is kept. */
    int addMember(TarWriteMember &rMember) noexcept
    {
        if (RT_FAILURE(m_rcFinal))
            return m_rcFinal;
        int rc = endMember(rMember);
        if (RT_FAILURE(rc))
            m_rcFinal = rc;
        return rc;
    }

private:
    int endMember(TarWriteMember &rMember) noexcept
    {
        std::string strHeader;
        try
        {
            int rc = tarFormatHeader(rMember.m_strName, rMember.m_cbSize, strHeader);
            if (RT_FAILURE(rc))
                return rc;
        }
        catch (const std::bad_alloc &)
        {
            return VERR_NO_MEMORY;
        }
        if (strHeader.size() < rMember.m_cbHeader)
            return VERR_INTERNAL_ERROR;   // a size never takes a record away
        uint64_t const offData = rMember.m_offHeader + strHeader.size();
        if (strHeader.size() > rMember.m_cbHeader)
        {
            int rc = tarMoveUp(m_fd, rMember.m_offData, rMember.m_cbSize, strHeader.size() - rMember.m_cbHeader);
            if (RT_SUCCESS(rc) && ::ftruncate(m_fd, static_cast<off_t>(offData + rMember.m_cbSize)) != 0)
                rc = tarErrnoStatus();
            if (RT_FAILURE(rc))
                return rc;
        }
        int rc = tarWriteAt(m_fd, rMember.m_offHeader, strHeader.data(), strHeader.size());
        if (RT_FAILURE(rc))
            return rc;
        uint64_t const offEnd = offData + tarBlocksUp(rMember.m_cbSize);
        static uint8_t const s_abZeros[kcbTarBlock] = {};
        rc = tarWriteAt(m_fd, offData + rMember.m_cbSize, s_abZeros, offEnd - (offData + rMember.m_cbSize));
        if (RT_FAILURE(rc))
            return rc;
        m_offEnd = offEnd;
        return VINF_SUCCESS;
    }

    int const m_fd;
    uint64_t m_offEnd = 0;              ///< where the next member's header goes
    std::set<std::string> m_Names;
    int m_rcFinal = VINF_SUCCESS;       ///< the first failure, which ends the archive
};

TarWriteMember::TarWriteMember(TarWriter *pWriter, std::string strName, int fd, uint64_t offHeader,
                               size_t cbHeader) noexcept
    : RTTARFILEINTERNAL(pWriter)
    , m_strName(std::move(strName))
    , m_fd(fd)
    , m_offHeader(offHeader)
    , m_cbHeader(cbHeader)
    , m_offData(offHeader + cbHeader)
{
}

int TarWriteMember::finish() noexcept
{
    return static_cast<TarWriter *>(m_pTar)->addMember(*this);
}

} // namespace

int rt::tar::openWriter(RTFILEHANDLE hFile, PRTTAR phTar) noexcept
{
    auto *pWriter = new (std::nothrow) TarWriter(hFile);
    if (!pWriter)
    {
        RTFileClose(hFile);
        return VERR_NO_MEMORY;
    }
    *phTar = pWriter;
    return VINF_SUCCESS;
}
