// The output of a %R directive: small pieces collect in a buffer before they go to the
// caller's callback.
#include "format-rt-internal.h"

namespace rt::fmt {

void RtOutput::flush() noexcept
{
    if (m_cchBuf)
    {
        m_cchTotal += m_pfnOutput(m_pvArgOutput, m_achBuf, m_cchBuf);
        m_cchBuf = 0;
    }
}

void RtOutput::put(const char *pch, size_t cch) noexcept
{
    if (cch <= sizeof(m_achBuf) - m_cchBuf)
    {
        std::memcpy(&m_achBuf[m_cchBuf], pch, cch);
        m_cchBuf += cch;
        return;
    }
    flush();
    if (cch < sizeof(m_achBuf))
    {
        std::memcpy(m_achBuf, pch, cch);
        m_cchBuf = cch;
    }
    else
        m_cchTotal += m_pfnOutput(m_pvArgOutput, pch, cch);
}

void RtOutput::putHex(uint64_t uValue, unsigned cDigits) noexcept
{
    static constexpr char s_achDigits[] = "0123456789abcdef";
    char ach[16];
    for (unsigned i = cDigits; i-- > 0; uValue >>= 4)
        ach[i] = s_achDigits[uValue & 0xf];
    put(ach, cDigits);
}

void RtOutput::putNumber(uint64_t u64Value, unsigned uBase, int cchWidth, int cchPrecision, uint32_t fFlags) noexcept
{
    NumberParts parts;
    layoutNumber(parts, u64Value, uBase, cchWidth, cchPrecision, fFlags);
    char szNum[64];
    if (parts.length() < sizeof(szNum))
    {
        size_t const cch = writeNumber(szNum, parts);
        put(szNum, cch);
        return;
    }
    flush();
    m_cchTotal += outputNumber(m_pfnOutput, m_pvArgOutput, u64Value, uBase, cchWidth, cchPrecision, fFlags);
}

} // namespace rt::fmt
