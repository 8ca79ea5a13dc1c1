// The output buffer of the Ex conversions: the caller's buffer or one allocated for the result.
#pragma once

#include <rt/err.h>
#include <rt/mem.h>

#include <algorithm>
#include <cstdint>

namespace rt::utf {

/**
 * Decides at construction whether the caller's buffer is used (size non-zero and *ppOut not
 * null); otherwise *ppOut is null from then on until commit() hands over the allocated buffer.
 * An allocated buffer that is not committed is freed on destruction.
 */
template <typename T>
class ConvOutput
{
public:
    ConvOutput(T **ppOut, size_t cSize) noexcept
        : m_ppOut(ppOut), m_cSize(cSize), m_fCallerBuf(cSize != 0 && *ppOut != nullptr)
    {
        if (!m_fCallerBuf)
            *ppOut = nullptr;
    }

    ~ConvOutput()
    {
        if (!m_fCallerBuf)
            RTMemFree(m_pBuf);
    }

    ConvOutput(const ConvOutput &) = delete;
    ConvOutput &operator=(const ConvOutput &) = delete;

    /**
     * Called with the length the first pass measured (output units, no terminator): reports
     * it, then makes room for it and the terminator.
     */
    int prepare(size_t cLen, size_t *pcLen, int rcNoMemory, const char *pszTag) noexcept
    {
        if (pcLen)
            *pcLen = cLen;
        if (m_fCallerBuf)
        {
            if (cLen >= m_cSize)
                return VERR_BUFFER_OVERFLOW;
            m_pBuf = *m_ppOut;
            m_cBuf = m_cSize;
            return VINF_SUCCESS;
        }
        // A caller may ask for more room than the result needs; a size the heap cannot
        // express is a failed allocation rather than a wrapped one.
        size_t const cAlloc = std::max(m_cSize, cLen + 1);
        if (cLen == SIZE_MAX || cAlloc > SIZE_MAX / sizeof(T))
            return rcNoMemory;
        m_pBuf = static_cast<T *>(RTMemAllocTag(cAlloc * sizeof(T), pszTag));
        if (!m_pBuf)
            return rcNoMemory;
        m_cBuf = cAlloc;
        return VINF_SUCCESS;
    }

    T *buffer() const noexcept { return m_pBuf; }
    /** Room in units, the terminator included. */
    size_t size() const noexcept { return m_cBuf; }

    /** Hands an allocated buffer to the caller when rc is a success; returns rc. */
    int commit(int rc) noexcept
    {
        if (RT_SUCCESS(rc) && !m_fCallerBuf)
        {
            *m_ppOut = m_pBuf;
            m_pBuf = nullptr;
        }
        return rc;
    }

private:
    T **m_ppOut;
    size_t m_cSize;
    bool m_fCallerBuf;
    T *m_pBuf = nullptr;
    size_t m_cBuf = 0;
};

} // namespace rt::utf
