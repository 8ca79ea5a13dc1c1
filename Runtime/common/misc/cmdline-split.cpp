// Splitting a command line into an argument vector.
//
// All argument texts share one block (entry 0 points to it; it is never longer than the
// command line), the pointer array is a second block; RTGetOptArgvFree releases both.
#include <rt/cmdline.h>
#include <rt/err.h>
#include <rt/string.h>
#include <rt/utf8.h>
#include "../alloc/mem-deleters.h"

#include <cstring>
#include <memory>

namespace {

constexpr const char *kDefaultSeparators = " \t\n\r";

// The pointer array grows in steps of 32 entries, with one to spare for the terminator.
constexpr size_t kArgvStep = 32;

using TextBlock = std::unique_ptr<char, RTMemDeleter>;
using ArgvBlock = std::unique_ptr<char *, RTMemDeleter>;

// Whether a code point is in the separator set. Characters below 0x80 are looked up byte by
// byte; others against the decoded separators, whose decoding errors are reported.
int isSeparator(RTUNICP cp, const char *pszSeparators, bool &fSeparator) noexcept
{
    if (cp < 0x80)
    {
        fSeparator = std::strchr(pszSeparators, static_cast<char>(cp)) != nullptr;
        return VINF_SUCCESS;
    }
    const char *psz = pszSeparators;
    for (;;)
    {
        RTUNICP cpSep;
        int const rc = RTStrGetCpEx(&psz, &cpSep);
        if (RT_FAILURE(rc))
            return rc;
        if (cpSep == 0 || cpSep == cp)
        {
            fSeparator = cpSep != 0;
            return VINF_SUCCESS;
        }
    }
}

class Splitter
{
public:
    Splitter(const char *pszCmdLine, const char *pszSeparators) noexcept
        : m_pszSrc(pszCmdLine), m_pszSeparators(pszSeparators)
    {
    }

    int run() noexcept
    {
        m_pText.reset(RTStrAlloc(std::strlen(m_pszSrc) + 1));
        if (!m_pText)
            return VERR_NO_STR_MEMORY;
        m_pchDst = m_pText.get();

        for (;;)
        {
            // Separators between arguments.
            bool fSeparator = true;
            while (fSeparator)
            {
                int rc = next();
                if (RT_FAILURE(rc))
                    return rc;
                if (m_cp == 0)
                    return finish();
                rc = isSeparator(m_cp, m_pszSeparators, fSeparator);
                if (RT_FAILURE(rc))
                    return rc;
            }

            int rc = startArgument();
            if (RT_FAILURE(rc))
                return rc;
            rc = readArgument();
            if (RT_FAILURE(rc))
                return rc;
            *m_pchDst++ = '\0';
            if (m_cp == 0)
                return finish();
        }
    }

    char **argv() noexcept { return m_papszArgv.release(); }
    int count() const noexcept { return static_cast<int>(m_cArgs); }

private:
    // Decodes the next code point; m_pszCp stays at its first byte for copying.
    int next() noexcept
    {
        m_pszCp = m_pszSrc;
        return RTStrGetCpEx(&m_pszSrc, &m_cp);
    }

    int startArgument() noexcept
    {
        if (m_cArgs % kArgvStep == 0)
        {
            auto *papszNew = static_cast<char **>(
                RTMemRealloc(m_papszArgv.get(), (m_cArgs + kArgvStep + 1) * sizeof(char *)));
            if (!papszNew)
                return VERR_NO_MEMORY;
            (void)m_papszArgv.release();
            m_papszArgv.reset(papszNew);
        }
        m_papszArgv.get()[m_cArgs++] = m_pchDst;
        return VINF_SUCCESS;
    }

    // From the current code point to a separator outside quotes or the end of the input.
    // A quote character opens a quote also in the middle of an argument; inside, only the
    // same quote character is special.
    int readArgument() noexcept
    {
        RTUNICP cpQuote = 0;
        for (;;)
        {
            if (cpQuote)
            {
                if (m_cp == cpQuote)
                    cpQuote = 0;
                else
                    copyCodePoint();
            }
            else if (m_cp == '"' || m_cp == '\'')
                cpQuote = m_cp;
            else
            {
                bool fSeparator;
                int const rc = isSeparator(m_cp, m_pszSeparators, fSeparator);
                if (RT_FAILURE(rc))
                    return rc;
                if (fSeparator)
                    return VINF_SUCCESS;
                copyCodePoint();
            }

            int const rc = next();
            if (RT_FAILURE(rc) || m_cp == 0)
                return rc;
        }
    }

    // A decoded sequence is the shortest form of its code point, so its bytes are exactly
    // what encoding the code point again would write.
    void copyCodePoint() noexcept
    {
        size_t const cb = static_cast<size_t>(m_pszSrc - m_pszCp);
        std::memcpy(m_pchDst, m_pszCp, cb);
        m_pchDst += cb;
    }

    int finish() noexcept
    {
        if (m_cArgs == 0)
        {
            // Nothing but separators: no text block, and a vector holding only the terminator.
            m_pText.reset();
            m_papszArgv.reset(static_cast<char **>(RTMemAlloc(sizeof(char *))));
            if (!m_papszArgv)
                return VERR_NO_MEMORY;
        }
        else
            (void)m_pText.release(); // owned through entry 0 from now on
        m_papszArgv.get()[m_cArgs] = nullptr;
        return VINF_SUCCESS;
    }

    const char *m_pszSrc;
    const char *m_pszCp = nullptr;
    const char *m_pszSeparators;
    RTUNICP m_cp = 0;
    TextBlock m_pText;
    char *m_pchDst = nullptr;
    ArgvBlock m_papszArgv;
    size_t m_cArgs = 0;
};

} // namespace

int RTGetOptArgvFromString(char ***ppapszArgv, int *pcArgs, const char *pszCmdLine,
                           const char *pszSeparators) noexcept
{
    if (!pszSeparators)
        pszSeparators = kDefaultSeparators;
    else if (!*pszSeparators)
        return VERR_INVALID_PARAMETER;

    Splitter splitter(pszCmdLine, pszSeparators);
    int const rc = splitter.run();
    if (RT_FAILURE(rc))
        return rc;
    *pcArgs = splitter.count();
    *ppapszArgv = splitter.argv();
    return VINF_SUCCESS;
}

void RTGetOptArgvFree(char **papszArgv) noexcept
{
    if (!papszArgv)
        return;
    RTMemFree(papszArgv[0]);
    RTMemFree(papszArgv);
}
