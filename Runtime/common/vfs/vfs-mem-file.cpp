// In-memory files: a stream read to its end into memory, or a copy of a caller's buffer.
#include "vfs-internal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

/** Largest size taken from a stream's information to size the buffer up front. */
constexpr uint64_t kcbMemFilePresize = 64 * 1024 * 1024;
// Room added to the buffer before each read of a stream, and so the most that one read is asked
// for.
constexpr size_t kcbMemFileChunk = 64 * 1024;

// Holds the whole content in one vector with a single read position, which read and seek share.
// Every holder of a reference moves that same position.
class VfsMemFile final : public RTVFSFILEINTERNAL
{
public:
    explicit VfsMemFile(const RTFSOBJINFO &rInfo) noexcept : m_Info(rInfo) {}

    /** Takes the bytes and makes the information describe a regular file of their size. */
    void setContent(std::vector<uint8_t> &&abData) noexcept
    {
        m_abData = std::move(abData);
        // The sizes are overwritten because the information may come from a stream whose stated
        // size differs from what was really read.
        m_Info.cbObject = static_cast<int64_t>(m_abData.size());
        m_Info.allocatedSize = static_cast<int64_t>(m_abData.size());
        // Only the type bits change; the permission bits of the source stay.
        m_Info.Attr.fMode = (m_Info.Attr.fMode & ~RTFS_TYPE_MASK) | RTFS_TYPE_FILE;
    }

    int queryInfo(PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept override
    {
        return rt::vfs::queryInfoFromUnix(m_Info, pObjInfo, enmAddAttr);
    }

    int read(void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept override
    {
        // A seek may leave the position beyond the end. Testing first keeps the unsigned
        // subtraction from wrapping, and such a read brings 0 bytes and VINF_EOF.
        size_t const cbLeft = m_offCur < m_abData.size() ? m_abData.size() - m_offCur : 0;
        size_t const cb = std::min(cbLeft, cbToRead);
        if (cb)
            std::memcpy(pvBuf, m_abData.data() + m_offCur, cb);
        m_offCur += cb;
        *pcbRead = cb;
        // A read that stops exactly at the end is still plain success. With 10 bytes left, asking
        // for 10 gives VINF_SUCCESS and the next read gives VINF_EOF with none.
        return cb < cbToRead ? VINF_EOF : VINF_SUCCESS;
    }

    int seek(int64_t offSeek, unsigned uMethod, uint64_t *poffActual) noexcept override
    {
        int64_t offBase = 0;
        if (uMethod == RTFILE_SEEK_CURRENT)
            offBase = static_cast<int64_t>(m_offCur);
        else if (uMethod == RTFILE_SEEK_END)
            offBase = static_cast<int64_t>(m_abData.size());
        // The range is tested before the sum is formed. From position 10, an offset of -10 lands
        // on 0, while -11 fails with VERR_NEGATIVE_SEEK and leaves the position as it was.
        if (offSeek < 0 ? offBase < -offSeek : offBase > INT64_MAX - offSeek)
            return offSeek < 0 ? VERR_NEGATIVE_SEEK : VERR_OUT_OF_RANGE;
        m_offCur = static_cast<uint64_t>(offBase + offSeek);
        if (poffActual)
            *poffActual = m_offCur;
        return VINF_SUCCESS;
    }

    int querySize(uint64_t *pcbSize) noexcept override
    {
        *pcbSize = m_abData.size();
        return VINF_SUCCESS;
    }

private:
    RTFSOBJINFO m_Info;
    std::vector<uint8_t> m_abData;
    uint64_t m_offCur = 0;
};

/** What an in-memory file says of itself when its source says nothing: a plain 0644 file. */
RTFSOBJINFO memFileDefaultInfo() noexcept
{
    RTFSOBJINFO Info{};
    Info.Attr.fMode = RTFS_TYPE_FILE | 0644;
    Info.Attr.additionalKind = RTFSOBJATTRADD_UNIX;
    Info.Attr.u.Unix.cHardlinks = 1;
    return Info;
}

int memFileCreate(const RTFSOBJINFO &rInfo, uint64_t fFlags, std::vector<uint8_t> &&abData,
                  PRTVFSFILE phVfsFile) noexcept
{
    if ((fFlags & RTFILE_O_ACCESS_MASK) != RTFILE_O_READ)
        return VERR_INVALID_PARAMETER;
    // A new object starts with one reference, which passes to the caller through *phVfsFile.
    auto *pFile = new (std::nothrow) VfsMemFile(rInfo);
    if (!pFile)
        return VERR_NO_MEMORY;
    pFile->setContent(std::move(abData));
    *phVfsFile = pFile;
    return VINF_SUCCESS;
}

} // namespace

int RTVfsMemorizeIoStreamAsFile(RTVFSIOSTREAM hVfsIos, uint64_t fFlags, PRTVFSFILE phVfsFile) noexcept
{
    if (!phVfsFile)
        return VERR_INVALID_POINTER;
    *phVfsFile = NIL_RTVFSFILE;
    if (!hVfsIos)
        return VERR_INVALID_HANDLE;
    // memFileCreate tests this too, but only after the stream has been read; testing here refuses
    // bad flags without consuming any of it.
    if ((fFlags & RTFILE_O_ACCESS_MASK) != RTFILE_O_READ)
        return VERR_INVALID_PARAMETER;

    RTFSOBJINFO Info;
    // A stream that cannot describe itself, such as one that keeps the default queryInfo, is no
    // error; the file gets the default information instead.
    if (RT_FAILURE(hVfsIos->queryInfo(&Info, RTFSOBJATTRADD_UNIX)))
        Info = memFileDefaultInfo();
    try
    {
        std::vector<uint8_t> abData;
        // The stated size only serves to reserve memory. The loop below reads until VINF_EOF
        // whatever it says, so a wrong size does not change the content.
        if (Info.cbObject > 0 && static_cast<uint64_t>(Info.cbObject) <= kcbMemFilePresize)
            abData.reserve(static_cast<size_t>(Info.cbObject));
        for (;;)
        {
            size_t const cbOld = abData.size();
            abData.resize(cbOld + kcbMemFileChunk);
            size_t cbRead = 0;
            int rc = hVfsIos->read(abData.data() + cbOld, kcbMemFileChunk, &cbRead);
            // Cuts the buffer back to what arrived, so the next read continues without a gap. If
            // 100000 bytes come in full chunks, the size goes to 65536, then up to 131072 and back
            // to 100000.
            abData.resize(cbOld + cbRead);
            if (RT_FAILURE(rc))
                return rc;
            // Tested after the resize because VINF_EOF can come together with the last bytes.
            if (rc == VINF_EOF)
                break;
        }
        abData.shrink_to_fit();
        return memFileCreate(Info, fFlags, std::move(abData), phVfsFile);
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

int RTVfsFileFromBuffer(uint64_t fFlags, const void *pvBuf, size_t cbBuf, PRTVFSFILE phVfsFile) noexcept
{
    if (!phVfsFile)
        return VERR_INVALID_POINTER;
    *phVfsFile = NIL_RTVFSFILE;
    if (!pvBuf && cbBuf)
        return VERR_INVALID_POINTER;
    try
    {
        auto const *pb = static_cast<const uint8_t *>(pvBuf);
        // The bytes are copied, so the caller may free or change its buffer afterwards.
        return memFileCreate(memFileDefaultInfo(), fFlags, std::vector<uint8_t>(pb, pb + cbBuf), phVfsFile);
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}
