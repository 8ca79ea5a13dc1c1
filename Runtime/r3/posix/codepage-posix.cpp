// Conversions between UTF-8 and the current code page, through the platform codec (iconv).
//
// Linux notes:
// - The current code page is the codeset of the calling thread's locale. A program that never
//   calls setlocale runs in the C locale, whose codeset is ASCII even when the environment
//   names a UTF-8 locale; the C/POSIX locale therefore counts as UTF-8.
// - In a UTF-8 locale the text is checked with the runtime's own validator and copied; text the
//   UTF-16 conversions would refuse fails with their status instead of being replaced.
// - In other locales, a character the code page cannot represent, or input that is not valid
//   in it, fails with VERR_NO_TRANSLATION instead of being replaced by a default character.
#include <rt/codepage.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include "codepage-posix.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

namespace rt::cp {

namespace {

/** UTF-16 in the byte order of RTUTF16, without a byte order mark. */
constexpr const char *kUtf16Codeset = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

/** The codeset glibc reports for the C and POSIX locales. */
constexpr const char *kCLocaleCodeset = "ANSI_X3.4-1968";

/** An iconv descriptor that is closed with its scope. */
class Codec
{
public:
    Codec(const char *pszTo, const char *pszFrom) noexcept
        : m_hIconv(iconv_open(pszTo, pszFrom))
    {
    }
    ~Codec()
    {
        if (valid())
            iconv_close(m_hIconv);
    }
    Codec(const Codec &) = delete;
    Codec &operator=(const Codec &) = delete;

    bool valid() const noexcept { return m_hIconv != reinterpret_cast<iconv_t>(-1); }

    /** An unknown codeset is not supported; other failures are the platform's. */
    static int openFailure(int iErrno) noexcept
    {
        return iErrno == EINVAL ? VERR_NOT_SUPPORTED : RTErrConvertFromErrno(static_cast<unsigned>(iErrno));
    }

    /**
     * Converts cbIn bytes into pvOut (at most cbOut bytes) from the initial shift state,
     * including the shift sequence that ends the output. With a null pvOut nothing is kept
     * and only the size is measured. Stores the number of output bytes.
     */
    int convert(const void *pvIn, size_t cbIn, void *pvOut, size_t cbOut, size_t *pcbResult) noexcept
    {
        iconv(m_hIconv, nullptr, nullptr, nullptr, nullptr);
        auto pchIn = static_cast<char *>(const_cast<void *>(pvIn));
        char achScratch[256];
        size_t cbResult = 0;
        for (bool fFlush = false;;)
        {
            char *pchOut = pvOut ? static_cast<char *>(pvOut) + cbResult : achScratch;
            size_t const cbRoom = pvOut ? cbOut - cbResult : sizeof(achScratch);
            size_t cbLeft = cbRoom;
            size_t const rcIconv = fFlush ? iconv(m_hIconv, nullptr, nullptr, &pchOut, &cbLeft)
                                          : iconv(m_hIconv, &pchIn, &cbIn, &pchOut, &cbLeft);
            int const iErrno = errno;
            cbResult += cbRoom - cbLeft;
            if (rcIconv != static_cast<size_t>(-1))
            {
                if (fFlush)
                    break;
                fFlush = true; // all input taken; what is left is the closing shift sequence
                continue;
            }
            if (iErrno == E2BIG && !pvOut)
                continue;
            if (iErrno == EILSEQ || iErrno == EINVAL)
                return VERR_NO_TRANSLATION;
            if (iErrno == E2BIG)
                return VERR_BUFFER_OVERFLOW; // measured before, so the text changed meanwhile
            return RTErrConvertFromErrno(static_cast<unsigned>(iErrno));
        }
        *pcbResult = cbResult;
        return VINF_SUCCESS;
    }

private:
    iconv_t m_hIconv;
};

/** A temporary-memory block freed with its scope unless released. */
class TmpBuf
{
public:
    explicit TmpBuf(void *pv) noexcept : m_pv(pv) {}
    ~TmpBuf() { RTMemTmpFree(m_pv); }
    TmpBuf(const TmpBuf &) = delete;
    TmpBuf &operator=(const TmpBuf &) = delete;
    template <typename T> T *get() const noexcept { return static_cast<T *>(m_pv); }
    void *release() noexcept
    {
        void *pv = m_pv;
        m_pv = nullptr;
        return pv;
    }

private:
    void *m_pv;
};

/** A validated copy of UTF-8 text: what the conversion through UTF-16 gives in a UTF-8 locale. */
int copyUtf8(char **ppszOut, const char *pszIn, int rcNoMemory, const char *pszTag) noexcept
{
    int rc = RTStrCalcUtf16LenEx(pszIn, RTSTR_MAX, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    size_t const cb = std::strlen(pszIn) + 1;
    auto pszCopy = static_cast<char *>(RTMemTmpAllocTag(cb, pszTag));
    if (!pszCopy)
        return rcNoMemory;
    std::memcpy(pszCopy, pszIn, cb);
    *ppszOut = pszCopy;
    return VINF_SUCCESS;
}

} // namespace

const char *currentCodeset() noexcept
{
    const char *pszCodeset = nl_langinfo(CODESET);
    if (!pszCodeset || !*pszCodeset || std::strcmp(pszCodeset, kCLocaleCodeset) == 0)
        return "UTF-8";
    return pszCodeset;
}

bool isUtf8Codeset(const char *pszCodeset) noexcept
{
    return strcasecmp(pszCodeset, "UTF-8") == 0 || strcasecmp(pszCodeset, "UTF8") == 0;
}

int utf8ToCodeset(char **ppszOut, const char *pszIn, const char *pszCodeset, const char *pszTag) noexcept
{
    if (isUtf8Codeset(pszCodeset))
        return copyUtf8(ppszOut, pszIn, VERR_NO_TMP_MEMORY, pszTag);

    PRTUTF16 pwszTmp = nullptr;
    int rc = RTStrToUtf16Tag(pszIn, &pwszTmp, pszTag);
    if (RT_FAILURE(rc))
        return rc;
    TmpBuf Utf16(pwszTmp);
    size_t const cbIn = RTUtf16Len(pwszTmp) * sizeof(RTUTF16);

    Codec Conv(pszCodeset, kUtf16Codeset);
    if (!Conv.valid())
        return Codec::openFailure(errno);
    size_t cbOut = 0;
    rc = Conv.convert(pwszTmp, cbIn, nullptr, 0, &cbOut);
    if (RT_FAILURE(rc))
        return rc;
    TmpBuf Out(RTMemTmpAllocTag(cbOut + 1, pszTag));
    if (!Out.get<char>())
        return VERR_NO_TMP_MEMORY;
    rc = Conv.convert(pwszTmp, cbIn, Out.get<char>(), cbOut, &cbOut);
    if (RT_FAILURE(rc))
        return rc;
    Out.get<char>()[cbOut] = '\0';
    *ppszOut = static_cast<char *>(Out.release());
    return VINF_SUCCESS;
}

int codesetToUtf8(char **ppszOut, const char *pszIn, const char *pszCodeset, const char *pszTag) noexcept
{
    if (isUtf8Codeset(pszCodeset))
        return copyUtf8(ppszOut, pszIn, VERR_NO_STR_MEMORY, pszTag);

    Codec Conv(kUtf16Codeset, pszCodeset);
    if (!Conv.valid())
        return Codec::openFailure(errno);
    size_t const cbIn = std::strlen(pszIn);
    size_t cbOut = 0;
    int rc = Conv.convert(pszIn, cbIn, nullptr, 0, &cbOut);
    if (RT_FAILURE(rc))
        return rc;
    size_t const cwc = cbOut / sizeof(RTUTF16);
    TmpBuf Utf16(RTMemTmpAllocTag((cwc + 1) * sizeof(RTUTF16), pszTag));
    auto const pwszTmp = Utf16.get<RTUTF16>();
    if (!pwszTmp)
        return VERR_NO_TMP_MEMORY;
    rc = Conv.convert(pszIn, cbIn, pwszTmp, cwc * sizeof(RTUTF16), &cbOut);
    if (RT_FAILURE(rc))
        return rc;
    pwszTmp[cbOut / sizeof(RTUTF16)] = 0;
    return RTUtf16ToUtf8Tag(pwszTmp, ppszOut, pszTag);
}

} // namespace rt::cp

namespace {

/** An empty input gives an allocated empty string, without asking the codec. */
int emptyString(char **ppszOut, const char *pszTag) noexcept
{
    *ppszOut = static_cast<char *>(RTMemTmpAllocZTag(1, pszTag));
    return *ppszOut ? VINF_SUCCESS : VERR_NO_TMP_MEMORY;
}

} // namespace

int RTStrUtf8ToCurrentCPTag(char **ppszOut, const char *pszIn, const char *pszTag) noexcept
{
    *ppszOut = nullptr;
    if (!*pszIn)
        return emptyString(ppszOut, pszTag);
    return rt::cp::utf8ToCodeset(ppszOut, pszIn, rt::cp::currentCodeset(), pszTag);
}

int RTStrCurrentCPToUtf8Tag(char **ppszOut, const char *pszIn, const char *pszTag) noexcept
{
    *ppszOut = nullptr;
    if (!*pszIn)
        return emptyString(ppszOut, pszTag);
    return rt::cp::codesetToUtf8(ppszOut, pszIn, rt::cp::currentCodeset(), pszTag);
}
