// The gzip decompressor stream: zlib's inflate in gzip mode over an input stream. zlib checks
// each member's header, CRC-32 and length; this stream reads the first header when it is made,
// starts over for every member that follows, and calls anything else after a member damage.
#include "vfs-internal.h"

#include <cstring>
#include <memory>
#include <new>

#include <zlib.h>

namespace {

constexpr size_t kcbGzipIn = 128 * 1024;
/** Window bits for inflate: the largest window, and 16 for the gzip wrapper only. */
constexpr int kGzipWindowBits = 15 + 16;

class VfsGzipStream final : public RTVFSIOSTREAMINTERNAL
{
public:
    explicit VfsGzipStream(RTVFSIOSTREAM hVfsIosIn) noexcept
        : RTVFSIOSTREAMINTERNAL(RTVFSOBJTYPE_IO_STREAM), m_hIn(hVfsIosIn)
    {
        hVfsIosIn->retain();
    }
    ~VfsGzipStream() override
    {
        if (m_fInflateInit)
            inflateEnd(&m_Zs);
    }

    /** Sets zlib up and reads the first member's header. */
    int init() noexcept
    {
        m_pbIn.reset(new (std::nothrow) uint8_t[kcbGzipIn]);
        if (!m_pbIn)
            return VERR_NO_MEMORY;
        int rcZ = inflateInit2(&m_Zs, kGzipWindowBits);
        if (rcZ != Z_OK)
            return rcZ == Z_MEM_ERROR ? VERR_NO_MEMORY : VERR_ZIP_ERROR;
        m_fInflateInit = true;

        // Z_BLOCK stops inflate after the header, before the first block produces output.
        rcZ = inflateGetHeader(&m_Zs, &m_Header);
        if (rcZ != Z_OK)
            return VERR_ZIP_ERROR;
        uint8_t bNoOutput;
        while (!m_Header.done)
        {
            if (m_Zs.avail_in == 0)
            {
                int rc = fillInput();
                if (RT_FAILURE(rc))
                    return rc;
                if (m_Zs.avail_in == 0)
                    return VERR_ZIP_BAD_HEADER;     // ended inside the header (or empty)
            }
            m_Zs.next_out = &bNoOutput;
            m_Zs.avail_out = 0;
            rcZ = inflate(&m_Zs, Z_BLOCK);
            if (rcZ == Z_DATA_ERROR)
                return m_Zs.msg && strstr(m_Zs.msg, "compression method") ? VERR_ZIP_UNSUPPORTED_METHOD
                                                                         : VERR_ZIP_BAD_HEADER;
            if (rcZ == Z_MEM_ERROR)
                return VERR_NO_MEMORY;
        }
        return VINF_SUCCESS;
    }

    int read(void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept override
    {
        *pcbRead = 0;
        if (RT_FAILURE(m_rc))
            return m_rc;
        if (m_fEnded)
            return VINF_EOF;
        auto *pb = static_cast<Bytef *>(pvBuf);
        size_t cbDone = 0;
        while (cbDone < cbToRead)
        {
            if (m_Zs.avail_in == 0 && !m_fInputEnded)
            {
                int rc = fillInput();
                if (RT_FAILURE(rc))
                    return fail(rc);
            }
            size_t const cbWant = cbToRead - cbDone;
            m_Zs.next_out = pb + cbDone;
            m_Zs.avail_out = cbWant > UINT32_MAX ? UINT32_MAX : static_cast<uInt>(cbWant);
            uInt const cbOutBefore = m_Zs.avail_out;
            uInt const cbInBefore = m_Zs.avail_in;
            int const rcZ = inflate(&m_Zs, Z_NO_FLUSH);
            cbDone += cbOutBefore - m_Zs.avail_out;
            if (rcZ == Z_STREAM_END)
            {
                // A member ended with its CRC-32 and length right; another may follow.
                if (m_Zs.avail_in == 0 && !m_fInputEnded)
                {
                    int rc = fillInput();
                    if (RT_FAILURE(rc))
                        return fail(rc);
                }
                if (m_Zs.avail_in == 0)
                {
                    m_fEnded = true;
                    break;
                }
                if (inflateReset(&m_Zs) != Z_OK)
                    return fail(VERR_ZIP_ERROR);
                continue;
            }
            if (rcZ == Z_MEM_ERROR)
                return fail(VERR_NO_MEMORY);
            if (rcZ != Z_OK && rcZ != Z_BUF_ERROR)
                return fail(VERR_ZIP_CORRUPTED);    // damaged data, a bad check, or garbage after a member
            if (m_fInputEnded && m_Zs.avail_in == 0 && cbInBefore == 0 && cbOutBefore == m_Zs.avail_out)
                return fail(VERR_ZIP_CORRUPTED);    // the input ended inside a member
        }
        *pcbRead = cbDone;
        return m_fEnded && cbDone < cbToRead ? VINF_EOF : VINF_SUCCESS;
    }

private:
    int fillInput() noexcept
    {
        size_t cbRead = 0;
        int rc = m_hIn->read(m_pbIn.get(), kcbGzipIn, &cbRead);
        if (RT_FAILURE(rc))
            return rc;
        if (rc == VINF_EOF)
            m_fInputEnded = true;
        m_Zs.next_in = m_pbIn.get();
        m_Zs.avail_in = static_cast<uInt>(cbRead);
        return VINF_SUCCESS;
    }

    /** A failure is final: every later read gives it again. */
    int fail(int rc) noexcept
    {
        m_rc = rc;
        return rc;
    }

    rt::vfs::Ref<RTVFSIOSTREAMINTERNAL> m_hIn;
    std::unique_ptr<uint8_t[]> m_pbIn;
    z_stream m_Zs{};
    gz_header m_Header{};           ///< the first member's header, which zlib fills in
    bool m_fInflateInit = false;
    bool m_fInputEnded = false;
    bool m_fEnded = false;
    int m_rc = VINF_SUCCESS;
};

} // namespace

int RTZipGzipDecompressIoStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, PRTVFSIOSTREAM phVfsIosOut) noexcept
{
    return rt::vfs::createOverStream<VfsGzipStream>(hVfsIosIn, fFlags, phVfsIosOut);
}
