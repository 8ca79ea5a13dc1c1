// Joining an argument vector into one command line, quoted so that the Microsoft C runtime's
// parser or a Bourne shell gives the same arguments back.
//
// The Bourne shell style quotes, besides blanks, quotes and the usual operators, every
// argument holding a character that a shell would otherwise act on: the backquote, the
// backslash, '|', '#', '~', brackets and braces. Left bare, an argument such as a|b or `x`
// would run a command instead of coming back as one argument.
#include <rt/cmdline.h>
#include <rt/err.h>
#include <rt/string.h>
#include <rt/utf8.h>
#include "../alloc/mem-deleters.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Whether a byte below 0x80 forces quoting; bytes from 0x80 up never do.
bool needsQuotingMsCrt(unsigned char ch) noexcept
{
    return (ch >= 0x01 && ch <= 0x13) || std::strchr(" \"%&<>", ch) != nullptr;
}

// Deliberately wider than the classic set (control characters, blank and !"$&'()*;<>?):
// the backquote, the backslash, '|', '#', '~', brackets and braces are added, because a shell
// acts on each of them and an argument holding one would otherwise run a command or expand.
bool needsQuotingBourneSh(unsigned char ch) noexcept
{
    return (ch >= 0x01 && ch <= 0x13) || std::strchr(" !\"$&'()*;<>?`\\|#~[]{}", ch) != nullptr;
}

bool needsQuoting(std::string_view arg, uint32_t fFlags) noexcept
{
    for (char const ch : arg)
    {
        auto const uch = static_cast<unsigned char>(ch);
        if (fFlags == RTOPTIONARGV_QUOTE_BOURNE_SH ? needsQuotingBourneSh(uch) : needsQuotingMsCrt(uch))
            return true;
    }
    return false;
}


// A heap string that starts at 256 bytes and doubles until the next piece fits.
class Output
{
public:
    bool init() noexcept
    {
        m_psz.reset(RTStrAlloc(kInitialSize));
        m_cbAlloc = m_psz ? kInitialSize : 0;
        return m_psz != nullptr;
    }

    bool append(std::string_view piece) noexcept
    {
        if (m_cch + piece.size() + 1 > m_cbAlloc)
        {
            size_t cbNew = m_cbAlloc;
            while (m_cch + piece.size() + 1 > cbNew)
                cbNew *= 2;
            char *psz = m_psz.get();
            if (RT_FAILURE(RTStrRealloc(&psz, cbNew)))
                return false;
            (void)m_psz.release();
            m_psz.reset(psz);
            m_cbAlloc = cbNew;
        }
        std::memcpy(m_psz.get() + m_cch, piece.data(), piece.size());
        m_cch += piece.size();
        m_psz.get()[m_cch] = '\0';
        return true;
    }

    bool append(char ch) noexcept { return append(std::string_view(&ch, 1)); }

    char *release() noexcept { return m_psz.release(); }

private:
    static constexpr size_t kInitialSize = 256;
    std::unique_ptr<char, RTStrDeleter> m_psz;
    size_t m_cbAlloc = 0;
    size_t m_cch = 0;
};

// Single quotes around the argument; each single quote inside becomes '"'"' (close, a
// double-quoted single quote, reopen).
bool appendBourneSh(Output &out, std::string_view arg) noexcept
{
    if (!out.append('\''))
        return false;
    for (;;)
    {
        size_t const offQuote = arg.find('\'');
        if (!out.append(arg.substr(0, offQuote)))
            return false;
        if (offQuote == std::string_view::npos)
            break;
        if (!out.append("'\"'\"'"))
            return false;
        arg.remove_prefix(offQuote + 1);
    }
    return out.append('\'');
}

// Double quotes around the argument; a double quote inside becomes \", and a run of
// backslashes right before a double quote or before the closing quote is doubled.
bool appendMsCrt(Output &out, std::string_view arg) noexcept
{
    if (!out.append('"'))
        return false;
    size_t off = 0;
    while (off < arg.size())
    {
        size_t const offRunEnd = std::min(arg.find_first_not_of('\\', off), arg.size());
        size_t const cBackslashes = offRunEnd - off;
        bool const fBeforeQuote = offRunEnd == arg.size() || arg[offRunEnd] == '"';
        for (size_t i = 0; i < (fBeforeQuote ? 2 * cBackslashes : cBackslashes); i++)
            if (!out.append('\\'))
                return false;
        if (offRunEnd == arg.size())
            break;
        if (!out.append(arg[offRunEnd] == '"' ? std::string_view("\\\"") : arg.substr(offRunEnd, 1)))
            return false;
        off = offRunEnd + 1;
    }
    return out.append('"');
}

} // namespace

int RTGetOptArgvToString(char **ppszCmdLine, const char *const *papszArgv, uint32_t fFlags) noexcept
{
    if (fFlags > RTOPTIONARGV_QUOTE_BOURNE_SH)
        return VERR_INVALID_PARAMETER;

    Output out;
    if (!out.init())
        return VERR_NO_STR_MEMORY;
    for (size_t i = 0; papszArgv[i]; i++)
    {
        std::string_view const arg(papszArgv[i]);
        bool fOk = i == 0 || out.append(' ');
        if (fOk)
        {
            if (!needsQuoting(arg, fFlags))
                fOk = out.append(arg);
            else if (fFlags == RTOPTIONARGV_QUOTE_BOURNE_SH)
                fOk = appendBourneSh(out, arg);
            else
                fOk = appendMsCrt(out, arg);
        }
        if (!fOk)
            return VERR_NO_STR_MEMORY;
    }
    *ppszCmdLine = out.release();
    return VINF_SUCCESS;
}

int RTGetOptArgvToUtf16String(PRTUTF16 *ppwszCmdLine, const char *const *papszArgv, uint32_t fFlags) noexcept
{
    char *pszCmdLine = nullptr;
    int rc = RTGetOptArgvToString(&pszCmdLine, papszArgv, fFlags);
    if (RT_FAILURE(rc))
        return rc;
    rc = RTStrToUtf16(pszCmdLine, ppwszCmdLine);
    RTStrFree(pszCmdLine);
    return rc;
}
