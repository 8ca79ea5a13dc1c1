// Path comparison: ordering, the parent test and the root test.
//
// Linux notes:
// - Comparison is case-sensitive and only '/' separates: on Linux "A" and "a" are two files,
//   and '\' is an ordinary name character.
// - The only root is '/': "C:\x" does not start with one.
#include <rt/path.h>

namespace {

// Reads the path in its normal form, one byte at a time: a run of separators is one '/', a
// trailing run is none (except for the root itself). 0 at the end.
class NormalPath
{
public:
    explicit NormalPath(const char *pszPath) noexcept : m_pszStart(pszPath), m_psz(pszPath) {}

    unsigned char next() noexcept
    {
        if (*m_psz == '/')
        {
            const char *pszRun = m_psz;
            while (*m_psz == '/')
                m_psz++;
            if (!*m_psz && pszRun != m_pszStart)
                return 0;
            return '/';
        }
        if (!*m_psz)
            return 0;
        return static_cast<unsigned char>(*m_psz++);
    }

private:
    const char *m_pszStart;
    const char *m_psz;
};

// The end first, then the separator, then every other byte in byte order: the order of a
// directory tree walked depth first.
unsigned rank(unsigned char ch) noexcept
{
    return ch == 0 ? 0 : ch == '/' ? 1 : ch + 1u;
}

} // namespace

int RTPathCompare(const char *pszPath1, const char *pszPath2) noexcept
{
    if (!pszPath1 || !pszPath2)
        return pszPath1 ? 1 : pszPath2 ? -1 : 0;
    NormalPath Path1(pszPath1);
    NormalPath Path2(pszPath2);
    for (;;)
    {
        unsigned const u1 = rank(Path1.next());
        unsigned const u2 = rank(Path2.next());
        if (u1 != u2)
            return u1 < u2 ? -1 : 1;
        if (u1 == 0)
            return 0;
    }
}

bool RTPathStartsWith(const char *pszPath, const char *pszParentPath) noexcept
{
    if (!pszPath || !pszParentPath || !*pszParentPath)
        return false;
    NormalPath Path(pszPath);
    NormalPath Parent(pszParentPath);
    unsigned char chLast = 0;
    for (unsigned char ch = Parent.next(); ch; ch = Parent.next())
    {
        if (Path.next() != ch)
            return false;
        chLast = ch;
    }
    // The parent is used up: the path must end here or go on with a new component. Only the
    // root ends in a separator, and then any continuation is below it.
    if (chLast == '/')
        return true;
    unsigned char const chNext = Path.next();
    return chNext == 0 || chNext == '/';
}

bool RTPathStartsWithRoot(const char *pszPath) noexcept
{
    return pszPath && *pszPath == '/';
}
