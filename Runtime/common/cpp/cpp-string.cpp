// RTCString: buffer management, appending, formatting, comparing and searching.
#include <rt/cpp-string.h>
#include <rt/format.h>
#include <rt/string.h>
#include <rt/utf8.h>

#include <cstring>
#include <new>
#include <utility>

namespace {

// Growth for appending: at least doubling up to 1 MiB, then 1 MiB steps, so a string built
// byte by byte costs few reallocations without wasting much on large texts.
size_t grownSize(size_t cbOld, size_t cbNeeded) noexcept
{
    // An empty buffer grows to 32 bytes, 100 bytes to 200, and 3 MiB to 4 MiB.
    size_t const cbStep = cbOld < 1024 * 1024 ? (cbOld < 32 ? 32 : cbOld) : 1024 * 1024;
    size_t const cbGrown = cbOld + cbStep;
    // The second test catches a sum that wrapped around. A need beyond the normal step is met
    // exactly: 100 old bytes with 500 needed give 500.
    return cbGrown > cbNeeded && cbGrown > cbOld ? cbGrown : cbNeeded;
}

const char *nonNull(const char *psz) noexcept
{
    return psz ? psz : "";
}

} // namespace

// Null and "" both leave the object without a buffer, which is how an empty string is normally
// held.
RTCString::RTCString(const char *psz)
{
    if (psz && *psz)
        assign(psz, std::strlen(psz));
}

RTCString::RTCString(const char *pch, size_t cch)
{
    assign(pch, cch);
}

RTCString::RTCString(const RTCString &rThat)
{
    assign(rThat.m_psz, rThat.m_cch);
}

// Takes over the buffer; the source must give up its pointer, or both destructors would free the
// same memory.
RTCString::RTCString(RTCString &&rThat) noexcept
    : m_psz(rThat.m_psz), m_cch(rThat.m_cch), m_cbAllocated(rThat.m_cbAllocated)
{
    rThat.m_psz = nullptr;
    rThat.m_cch = 0;
    rThat.m_cbAllocated = 0;
}

RTCString::~RTCString()
{
    cleanup();
}

RTCString &RTCString::operator=(const char *psz)
{
    // Assigning the string's own buffer changes nothing, so the copy is skipped. Any other null
    // psz counts as length 0 and empties the string.
    if (psz != m_psz)
        assign(psz, psz ? std::strlen(psz) : 0);
    return *this;
}

RTCString &RTCString::operator=(const RTCString &rThat)
{
    if (&rThat != this)
        assign(rThat.m_psz, rThat.m_cch);
    return *this;
}

RTCString &RTCString::operator=(RTCString &&rThat) noexcept
{
    // Moving onto itself would otherwise free the very buffer that is about to be taken over.
    if (&rThat != this)
    {
        cleanup();
        m_psz = rThat.m_psz;
        m_cch = rThat.m_cch;
        m_cbAllocated = rThat.m_cbAllocated;
        rThat.m_psz = nullptr;
        rThat.m_cch = 0;
        rThat.m_cbAllocated = 0;
    }
    return *this;
}

RTCString &RTCString::assign(const char *pch, size_t cch)
{
    if (!pch || cch == 0)
    {
        // Assigning nothing also gives up any reserved capacity.
        cleanup();
        return *this;
    }
    // The source may lie inside our own buffer (a substring of ourselves): copy first.
    char *pszNew = RTStrAlloc(cch + 1);
    if (!pszNew)
        throw std::bad_alloc();
    std::memcpy(pszNew, pch, cch);
    pszNew[cch] = '\0';
    // The old buffer goes only after the copy is complete, so a failed allocation leaves the
    // string unchanged.
    cleanup();
    m_psz = pszNew;
    m_cch = cch;
    m_cbAllocated = cch + 1;
    return *this;
}

void RTCString::reserve(size_t cb)
{
    // Never shrinks. cb is a buffer size that includes the terminator, not a text length.
    if (cb <= m_cbAllocated)
        return;
    // Reallocates through a local pointer, so the members change only on success.
    char *psz = m_psz;
    if (RT_FAILURE(RTStrRealloc(&psz, cb)))
        throw std::bad_alloc();
    // A first buffer holds no text yet and must be terminated to agree with m_cch being 0.
    if (!m_psz)
        psz[0] = '\0';
    m_psz = psz;
    m_cbAllocated = cb;
}

// Brings m_cch back in line after the buffer was written directly, and drops the buffer if no text
// is left.
void RTCString::jolt() noexcept
{
    m_cch = m_psz ? std::strlen(m_psz) : 0;
    if (m_cch == 0)
        cleanup();
}

void RTCString::cleanup() noexcept
{
    RTStrFree(m_psz);
    m_psz = nullptr;
    m_cch = 0;
    m_cbAllocated = 0;
}

RTCString &RTCString::append(const RTCString &rThat)
{
    return append(rThat.m_psz, rThat.m_cch);
}

RTCString &RTCString::append(const char *psz)
{
    return append(psz, psz ? std::strlen(psz) : 0);
}

RTCString &RTCString::append(const char *pch, size_t cch)
{
    if (!pch || cch == 0)
        return *this;
    // Refuses lengths for which the sum below, terminator included, could wrap and pass for a
    // small need.
    if (cch >= npos - m_cch - 1)
        throw std::bad_alloc();
    size_t const cbNeeded = m_cch + cch + 1;
    if (cbNeeded > m_cbAllocated)
    {
        // Appending a piece of ourselves survives the reallocation by offset.
        bool const fSelf = m_psz && pch >= m_psz && pch < m_psz + m_cbAllocated;
        // reserve() may move the buffer and leave pch dangling. For a source starting at the third
        // character off is 2, and pch is rebuilt from the new m_psz.
        size_t const off = fSelf ? static_cast<size_t>(pch - m_psz) : 0;
        reserve(grownSize(m_cbAllocated, cbNeeded));
        if (fSelf)
            pch = m_psz + off;
    }
    // A source within this buffer may reach up to its end and overlap the destination, which
    // memcpy does not allow.
    std::memmove(m_psz + m_cch, pch, cch);
    m_cch += cch;
    m_psz[m_cch] = '\0';
    return *this;
}

RTCString &RTCString::append(char ch)
{
    // The explicit length means that even a zero character is appended and counted.
    return append(&ch, 1);
}

RTCString &RTCString::printf(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    // printfV can throw, and va_end has to run on that path too.
    try
    {
        printfV(pszFormat, va);
    }
    catch (...)
    {
        va_end(va);
        throw;
    }
    va_end(va);
    return *this;
}

namespace {

struct FormatSink
{
    RTCString strOut;
    bool fNoMemory = false;
};

size_t formatOutput(void *pvArg, const char *pachChars, size_t cbChars) noexcept
{
    auto *pSink = static_cast<FormatSink *>(pvArg);
    if (cbChars && !pSink->fNoMemory)
    {
        try
        {
            pSink->strOut.append(pachChars, cbChars);
        }
        catch (const std::bad_alloc &)
        {
            // The engine is noexcept: remember the failure and raise it once it returns.
            pSink->fNoMemory = true;
        }
    }
    // Claims all characters even after a failed append; fNoMemory keeps later pieces from being
    // added after a gap.
    return cbChars;
}

} // namespace

// Replaces the text rather than appending to it. The result is built in a separate string and
// moved in last, so arguments may point into this string and a failure keeps the old text.
RTCString &RTCString::printfV(const char *pszFormat, va_list va)
{
    FormatSink Sink;
    va_list vaCopy;
    // The formatter uses up the copy, so va stays with the caller, who must end it.
    va_copy(vaCopy, va);
    RTStrFormatV(formatOutput, &Sink, nullptr, nullptr, pszFormat, vaCopy);
    va_end(vaCopy);
    if (Sink.fNoMemory)
        throw std::bad_alloc();
    *this = std::move(Sink.strOut);
    return *this;
}

// A null psz compares like "". The comparison stops at the first zero byte, whereas equals()
// covers all m_cch bytes.
int RTCString::compare(const char *psz, CaseSensitivity cs) const noexcept
{
    if (cs == CaseInsensitive)
        return RTStrICmp(c_str(), nonNull(psz));
    return std::strcmp(c_str(), nonNull(psz));
}

bool RTCString::equals(const RTCString &rThat) const noexcept
{
    // Empty strings may have a null m_psz, so memcmp is reached only with a length above zero.
    return m_cch == rThat.m_cch && (m_cch == 0 || std::memcmp(m_psz, rThat.m_psz, m_cch) == 0);
}

bool RTCString::startsWith(const RTCString &rThat, CaseSensitivity cs) const noexcept
{
    if (rThat.m_cch > m_cch)
        return false;
    if (cs == CaseInsensitive)
        return RTStrNICmp(rThat.c_str(), c_str(), rThat.m_cch) == 0;
    return std::memcmp(c_str(), rThat.c_str(), rThat.m_cch) == 0;
}

bool RTCString::endsWith(const RTCString &rThat, CaseSensitivity cs) const noexcept
{
    if (rThat.m_cch > m_cch)
        return false;
    // The length check above keeps this offset from wrapping. For "image.vdi" and ".vdi" it is 9 -
    // 4 = 5.
    const char *pszTail = c_str() + (m_cch - rThat.m_cch);
    if (cs == CaseInsensitive)
        return RTStrICmp(pszTail, rThat.c_str()) == 0;
    return std::memcmp(pszTail, rThat.c_str(), rThat.m_cch) == 0;
}

bool RTCString::contains(const RTCString &rThat, CaseSensitivity cs) const noexcept
{
    if (cs == CaseInsensitive)
        return RTStrIStr(c_str(), rThat.c_str()) != nullptr;
    return find(rThat) != npos;
}

size_t RTCString::find(const char *pszNeedle, size_t offStart) const noexcept
{
    // An offset equal to the length is allowed and finds only an empty needle, which matches right
    // at offStart.
    if (offStart > m_cch)
        return npos;
    const char *pszHit = std::strstr(c_str() + offStart, nonNull(pszNeedle));
    return pszHit ? static_cast<size_t>(pszHit - c_str()) : npos;
}

RTCString RTCString::substr(size_t offStart, size_t cch) const
{
    if (offStart >= m_cch)
        return RTCString();
    size_t const cchLeft = m_cch - offStart;
    // The count is cut to what remains: substr(4, 10) of "abcdef" gives "ef".
    return RTCString(m_psz + offStart, cch < cchLeft ? cch : cchLeft);
}

RTCString &RTCString::toUpper() noexcept
{
    if (m_psz)
    {
        RTStrToUpper(m_psz);
        // The text was changed in place, so the length is counted again; anything after an
        // embedded zero byte no longer counts.
        jolt();
    }
    return *this;
}

RTCString &RTCString::toLower() noexcept
{
    if (m_psz)
    {
        RTStrToLower(m_psz);
        jolt();
    }
    return *this;
}

RTCString operator+(const RTCString &a, const RTCString &b)
{
    RTCString strResult(a);
    return strResult.append(b);
}

RTCString operator+(const RTCString &a, const char *b)
{
    RTCString strResult(a);
    // A null b adds nothing, since append takes it as length 0.
    return strResult.append(b);
}
