// UTF-8 validation of a whole stream, read in pieces: a decoder that carries a sequence
// across the edge of one read into the next.
#include "vfs-internal.h"

#include <memory>
#include <new>

namespace {

constexpr size_t kcbUtf8Chunk = 64 * 1024;

class Utf8StreamChecker
{
public:
    explicit Utf8StreamChecker(uint32_t fFlags) noexcept
        : m_fRfc3629(fFlags & RTVFS_VALIDATE_UTF8_BY_RTC_3629), m_fNoNull(fFlags & RTVFS_VALIDATE_UTF8_NO_NULL) {}

    /** Checks the next piece; false at the first offending sequence (see offError). */
    bool feed(const uint8_t *pb, size_t cb) noexcept
    {
        for (size_t i = 0; i < cb; i++, m_off++)
        {
            unsigned const b = pb[i];
            if (m_cbMore == 0)
            {
                m_offSeq = m_off;
                if (b < 0x80)
                {
                    if (b == 0 && m_fNoNull)
                        return false;
                    continue;
                }
                if (!startSequence(b))
                    return false;
                continue;
            }
            if ((b & 0xC0) != 0x80)
                return false;
            m_uCp = (m_uCp << 6) | (b & 0x3F);
            if (--m_cbMore == 0 && !acceptCodePoint())
                return false;
        }
        return true;
    }

    /** True when the input did not end inside a sequence. */
    bool complete() const noexcept { return m_cbMore == 0; }
    /** Offset of the sequence that failed (or that the end cut). */
    uint64_t offError() const noexcept { return m_offSeq; }

private:
    bool startSequence(unsigned b) noexcept
    {
        unsigned cbSeq;
        if (b < 0xC0)
            return false;           // a continuation byte without a lead byte
        if (b < 0xE0)
            cbSeq = 2;
        else if (b < 0xF0)
            cbSeq = 3;
        else if (b < 0xF8)
            cbSeq = 4;
        else if (b < 0xFC)
            cbSeq = 5;
        else if (b < 0xFE)
            cbSeq = 6;
        else
            return false;
        if (cbSeq > 4 && m_fRfc3629)
            return false;
        static const uint32_t s_auMin[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
        m_uMin = s_auMin[cbSeq];
        m_uCp = b & (0x7FU >> cbSeq);
        m_cbMore = cbSeq - 1;
        return true;
    }

    bool acceptCodePoint() const noexcept
    {
        if (m_uCp < m_uMin)
            return false;           // an overlong form
        if (m_fRfc3629 && (m_uCp > 0x10FFFF || (m_uCp >= 0xD800 && m_uCp <= 0xDFFF)))
            return false;
        return true;
    }

    bool const m_fRfc3629;
    bool const m_fNoNull;
    unsigned m_cbMore = 0;          ///< continuation bytes the current sequence still needs
    uint32_t m_uCp = 0;
    uint32_t m_uMin = 0;            ///< smallest value the current sequence's length may carry
    uint64_t m_off = 0;
    uint64_t m_offSeq = 0;
};

} // namespace

int RTVfsIoStrmValidateUtf8Encoding(RTVFSIOSTREAM hVfsIos, uint32_t fFlags, uint64_t *poffError) noexcept
{
    if (poffError)
        *poffError = 0;
    if (!hVfsIos)
        return VERR_INVALID_HANDLE;
    if (fFlags & ~RTVFS_VALIDATE_UTF8_VALID_MASK)
        return VERR_INVALID_PARAMETER;

    std::unique_ptr<uint8_t[]> pbBuf(new (std::nothrow) uint8_t[kcbUtf8Chunk]);
    if (!pbBuf)
        return VERR_NO_MEMORY;
    Utf8StreamChecker Checker(fFlags);
    for (;;)
    {
        size_t cbRead = 0;
        int rc = hVfsIos->read(pbBuf.get(), kcbUtf8Chunk, &cbRead);
        if (RT_FAILURE(rc))
            return rc;
        if (!Checker.feed(pbBuf.get(), cbRead))
            break;
        if (rc == VINF_EOF)
        {
            if (Checker.complete())
                return VINF_SUCCESS;
            break;
        }
    }
    if (poffError)
        *poffError = Checker.offError();
    return VERR_INVALID_UTF8_ENCODING;
}
