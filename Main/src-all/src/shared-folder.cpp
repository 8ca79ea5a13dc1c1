// SharedFolder: a host folder shared with a guest.
//
// Linux notes:
// - Only '/' ends a host path ('\' is a name character); trailing '/' are stripped, but the
//   root "/" keeps its separator (stripped it would be "", the empty path).
#include <main/shared-folder.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>

#include <rt/err.h>
#include <rt/path.h>

struct SharedFolder::Data
{
    com::Utf8Str strName;
    com::Utf8Str strHostPath;
    bool fWritable = false;
    bool fAutoMount = false;
    com::Utf8Str strLastAccessError;
};

namespace {

/** The path without trailing '/'; "/" and a drive root such as "C:/" keep theirs. */
com::Utf8Str stripHostPath(const com::Utf8Str &strPath)
{
    size_t cch = strPath.length();
    const char *psz = strPath.c_str();
    if (cch >= 3 && psz[cch - 1] == '/' && psz[cch - 2] == ':')
        return strPath;
    while (cch > 1 && psz[cch - 1] == '/')
        cch--;
    return com::Utf8Str(psz, cch);
}

} // namespace

SharedFolder::SharedFolder() : m(new Data)
{
}

SharedFolder::~SharedFolder() = default;

HRESULT SharedFolder::initWithOwner(QuillstoneBase *aParent, Machine *aMachine, Quillstone *aQuillstone,
                                    const com::Utf8Str &aName, const com::Utf8Str &aHostPath, bool aWritable,
                                    bool aAutoMount, bool aFailOnError)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    m_pMachine = aMachine;
    m_pQuillstone = aQuillstone;
    HRESULT const hrc = protectedInit(aParent, aName, aHostPath, aWritable, aAutoMount, aFailOnError);
    if (SUCCEEDED(hrc))
        autoInitScope.markSucceeded();
    return hrc;
}

HRESULT SharedFolder::protectedInit(QuillstoneBase *aParent, const com::Utf8Str &aName,
                                    const com::Utf8Str &aHostPath, bool aWritable, bool aAutoMount, bool aFailOnError)
{
    if (!aParent || aName.isEmpty() || aHostPath.isEmpty())
    {
        reportAssertion("aParent && aName.isNotEmpty() && aHostPath.isNotEmpty()", __FILE__, __LINE__,
                        "SharedFolder::protectedInit");
        return E_INVALIDARG;
    }

    com::Utf8Str const strHostPath = stripHostPath(aHostPath);
    if (aFailOnError)
    {
        char szAbs[4100];
        int const rc = RTPathAbs(strHostPath.c_str(), szAbs, sizeof(szAbs));
        if (RT_FAILURE(rc))
            return setError(E_INVALIDARG, "Invalid shared folder path: '%s' (%Rrc)", strHostPath.c_str(), rc);
        if (RTPathCompare(strHostPath.c_str(), szAbs) != 0)
            return setError(E_INVALIDARG, "Shared folder path '%s' is not absolute", strHostPath.c_str());
    }

    m_pParent = aParent;
    m->strName = aName;
    m->strHostPath = strHostPath;
    m->fWritable = aWritable;
    m->fAutoMount = aAutoMount;
    return S_OK;
}

void SharedFolder::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    m_pParent = nullptr;
    m_pMachine = nullptr;
    m_pQuillstone = nullptr;
    m_pConsole = nullptr;
}

const com::Utf8Str &SharedFolder::getName() const noexcept
{
    return m->strName;
}

const com::Utf8Str &SharedFolder::getHostPath() const noexcept
{
    return m->strHostPath;
}

bool SharedFolder::isWritable() const noexcept
{
    return m->fWritable;
}

bool SharedFolder::isAutoMounted() const noexcept
{
    return m->fAutoMount;
}

HRESULT SharedFolder::get_Name(BSTR *aName)
{
    HRESULT hrc = outPointerCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    m->strName.cloneTo(aName);
    return S_OK;
}

HRESULT SharedFolder::get_HostPath(BSTR *aHostPath)
{
    HRESULT hrc = outPointerCheck(aHostPath, "aHostPath");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    m->strHostPath.cloneTo(aHostPath);
    return S_OK;
}

HRESULT SharedFolder::get_Accessible(BOOL *aAccessible)
{
    HRESULT hrc = outPointerCheck(aAccessible, "aAccessible");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    // Resolved without the object lock: the host path does not change after init.
    char szReal[4100];
    int rc = VERR_PATH_NOT_FOUND;
    if (RTPathExists(m->strHostPath.c_str()))
    {
        rc = RTPathReal(m->strHostPath.c_str(), szReal, sizeof(szReal));
        if (RT_SUCCESS(rc))
        {
            *aAccessible = TRUE;
            return S_OK;
        }
    }

    util::AutoWriteLock alock(this);
    m->strLastAccessError.printf("'%s' is not accessible (%Rrc)", m->strHostPath.c_str(), rc);
    *aAccessible = FALSE;
    return S_OK;
}

HRESULT SharedFolder::get_Writable(BOOL *aWritable)
{
    HRESULT hrc = outPointerCheck(aWritable, "aWritable");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aWritable = m->fWritable ? TRUE : FALSE;
    return S_OK;
}

HRESULT SharedFolder::get_AutoMount(BOOL *aAutoMount)
{
    HRESULT hrc = outPointerCheck(aAutoMount, "aAutoMount");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aAutoMount = m->fAutoMount ? TRUE : FALSE;
    return S_OK;
}

HRESULT SharedFolder::get_LastAccessError(BSTR *aLastAccessError)
{
    HRESULT hrc = outPointerCheck(aLastAccessError, "aLastAccessError");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    m->strLastAccessError.cloneTo(aLastAccessError);
    return S_OK;
}
