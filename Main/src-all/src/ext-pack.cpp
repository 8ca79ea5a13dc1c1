// ExtPack: the pack's checks, its refresh against the disk, its attributes and licences.
//
// Linux notes:
// - The folder check walks the pack's folder with everything below it: owned by root or the
//   user, writable by nobody else, no symbolic link, only folders and regular files.
#include "ext-pack-assert.h"
#include "ext-pack-data.h"
#include "ext-pack-license.h"

#include <main/api-getter.h>
#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <rt/file.h>
#include <rt/hardened-ldr.h>
#include <rt/path.h>

#include <new>

namespace {

/** Two records of a file agree in what tells a changed file (not access times or link counts). */
bool extPackObjInfoEqual(const RTFSOBJINFO &a, const RTFSOBJINFO &b) noexcept
{
    if (a.cbObject != b.cbObject || a.modificationTime.i64NanoSinceEpoch != b.modificationTime.i64NanoSinceEpoch
        || a.changeTime.i64NanoSinceEpoch != b.changeTime.i64NanoSinceEpoch
        || a.birthTime.i64NanoSinceEpoch != b.birthTime.i64NanoSinceEpoch || a.Attr.fMode != b.Attr.fMode)
        return false;
    if (a.Attr.additionalKind != RTFSOBJATTRADD_UNIX || b.Attr.additionalKind != RTFSOBJATTRADD_UNIX)
        return true;
    RTFSOBJATTRUNIX const &ua = a.Attr.u.Unix;
    RTFSOBJATTRUNIX const &ub = b.Attr.u.Unix;
    return ua.uid == ub.uid && ua.gid == ub.gid && ua.INodeIdDevice == ub.INodeIdDevice && ua.INodeId == ub.INodeId
           && ua.GenerationId == ub.GenerationId;
}

/** A path's record without following a link; all zero when it cannot be had. */
RTFSOBJINFO extPackQueryInfo(const char *pszPath) noexcept
{
    RTFSOBJINFO Info{};
    if (RT_FAILURE(RTPathQueryInfoEx(pszPath, &Info, RTFSOBJATTRADD_UNIX, RTPATH_F_ON_LINK)))
        Info = RTFSOBJINFO{};
    return Info;
}

/** A whole file read into memory, freed with the holder. */
struct ExtPackFileContent
{
    void *pv = nullptr;
    size_t cb = 0;
    ExtPackFileContent() = default;
    ExtPackFileContent(const ExtPackFileContent &) = delete;
    ExtPackFileContent &operator=(const ExtPackFileContent &) = delete;
    ~ExtPackFileContent()
    {
        if (pv)
            RTFileReadAllFree(pv, cb);
    }
};

} // namespace

ExtPack::ExtPack() = default;
ExtPack::~ExtPack() = default;

std::span<const com::InterfaceEntry> ExtPack::interfaceMap() noexcept
{
    static constexpr com::InterfaceEntry s_aMap[] = {
        com::interfaceEntry<ExtPack, ISupportErrorInfo>(),
        com::interfaceEntry<ExtPack, IExtPack>(),
        com::interfaceEntry<ExtPack, IDispatch, IExtPack>(),
        com::aggregateEntry<ExtPack, IMarshal>([](ExtPack *p) { return p->marshaler(); }),
        com::interfaceEntry<ExtPack, IExtPackBase, IExtPack>(),
    };
    return s_aMap;
}

HRESULT ExtPack::InterfaceSupportsErrorInfo(REFIID riid)
{
    return com::interfaceSupportsErrorInfo(interfaceMap(), riid);
}

HRESULT ExtPack::initFromDirectory(ExtPackContext aContext, const char *aName, const char *aDir)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    try
    {
        m.reset(new Data);
        m->desc.name = aName;
        m->whyUnusable = "ExtPack::init failed";
        m->packDir = aDir;
        initExtPackHelpers(m->helpers, this);
        m->context = aContext;
        checkAndLoad();
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    autoInitScope.markSucceeded();
    return S_OK;
}

void ExtPack::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone() || !m)
        return;
    if (m->mainModule)
    {
        if (m->registration && m->registration->pfnUnload)
            m->registration->pfnUnload(m->registration);
        unloadMainModule();
    }
    m.reset();
}

void ExtPack::checkAndLoad()
{
    Data &d = *m;
    d.usable = false;
    d.readyHookCalled = false;

    const char *const pszDir = d.packDir.c_str();
    int vrc = RTPathQueryInfoEx(pszDir, &d.packDirInfo, RTFSOBJATTRADD_UNIX, RTPATH_F_ON_LINK);
    if (RT_FAILURE(vrc))
    {
        d.whyUnusable = com::Utf8StrFmt("RTPathQueryInfoEx on '%s' failed: %Rrc", pszDir, vrc);
        return;
    }
    RTFMODE const fMode = d.packDirInfo.Attr.fMode;
    if (RTFS_IS_SYMLINK(fMode))
    {
        d.whyUnusable = com::Utf8StrFmt("'%s' is a symbolic link, this is not allowed", pszDir);
        return;
    }
    if (RTFS_IS_FILE(fMode))
    {
        d.whyUnusable = com::Utf8StrFmt("'%s' is a symbolic file, not a directory", pszDir);
        return;
    }
    if (!RTFS_IS_DIRECTORY(fMode))
    {
        d.whyUnusable = com::Utf8StrFmt("'%s' is not a directory (fMode=%#x)", pszDir, fMode);
        return;
    }

    // Files included: the module paths found below must stay inside the pack.
    ExtPackStaticErrInfo ErrInfo;
    vrc = SUPR3HardenedVerifyDir(pszDir, true /*fRecursive*/, true /*fCheckFiles*/, &ErrInfo.Core);
    if (RT_FAILURE(vrc))
    {
        d.whyUnusable = com::Utf8StrFmt("%s (rc=%Rrc)", ErrInfo.szMsg, vrc);
        return;
    }

    com::Utf8Str const strDirName(d.desc.name);
    if (auto strError = loadExtPackDescriptor(pszDir, &d.desc, &d.descInfo))
    {
        d.whyUnusable = com::Utf8StrFmt("Failed to load '%s/%s': %s", pszDir, kszExtPackDescriptionName,
                                        strError->c_str());
        d.desc.name = strDirName;
        return;
    }
    if (!d.desc.name.equalsIgnoreCase(strDirName))
    {
        d.whyUnusable = com::Utf8StrFmt("The description name ('%s') and directory name ('%s') does not match",
                                        d.desc.name.c_str(), strDirName.c_str());
        d.desc.name = strDirName;
        return;
    }
    loadMainModule();
}

HRESULT ExtPack::refresh(bool *aCanDelete)
{
    *aCanDelete = false;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    Data &d = *m;

    RTFSOBJINFO DirInfo;
    int const vrc = RTPathQueryInfoEx(d.packDir.c_str(), &DirInfo, RTFSOBJATTRADD_UNIX, RTPATH_F_ON_LINK);
    if (RT_FAILURE(vrc) || !RTFS_IS_DIRECTORY(DirInfo.Attr.fMode))
    {
        *aCanDelete = true;
        return S_OK;
    }

    RTFSOBJINFO DescInfo{};
    char szDescPath[4100];
    if (RT_SUCCESS(RTPathJoin(szDescPath, sizeof(szDescPath), d.packDir.c_str(), kszExtPackDescriptionName)))
        DescInfo = extPackQueryInfo(szDescPath);
    RTFSOBJINFO const ModuleInfo = d.mainModulePath.isEmpty() ? RTFSOBJINFO{} : extPackQueryInfo(d.mainModulePath.c_str());

    try
    {
        // A loaded module stays, whatever changed on disk: its hooks may be running.
        if (d.usable)
        {
            if (!d.mainModule)
                checkAndLoad();
        }
        else if (!extPackObjInfoEqual(DescInfo, d.descInfo) || !extPackObjInfoEqual(ModuleInfo, d.mainModuleInfo)
                 || !extPackObjInfoEqual(DirInfo, d.packDirInfo))
            checkAndLoad();
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ExtPack::checkQrde()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (!m->usable)
        return setError(E_FAIL, "%s", m->whyUnusable.c_str());
    if (m->desc.qrdeModule.isEmpty())
        return setError(E_FAIL, "The extension pack '%s' does not include a QRDE module", m->desc.name.c_str());
    return S_OK;
}

HRESULT ExtPack::getQrdeModulePath(com::Utf8Str *aPath)
{
    HRESULT const hrc = checkQrde();
    if (FAILED(hrc))
        return hrc;
    if (!findModule(m->desc.qrdeModule.c_str(), nullptr, ExtPackModuleKind::Host, aPath))
        return setError(E_FAIL, "Failed to locate the QRDE module '%s' in extension pack '%s'",
                        m->desc.qrdeModule.c_str(), m->desc.name.c_str());
    return S_OK;
}

bool ExtPack::offersDefaultQrde() const
{
    return m && m->usable && m->desc.qrdeModule.isNotEmpty();
}

const ExtPackDesc &ExtPack::desc() const noexcept
{
    return m->desc;
}

bool ExtPack::isUsable() const noexcept
{
    return m && m->usable;
}

const com::Utf8Str &ExtPack::whyUnusable() const noexcept
{
    return m->whyUnusable;
}

const com::Utf8Str &ExtPack::packDir() const noexcept
{
    return m->packDir;
}

ExtPackContext ExtPack::context() const noexcept
{
    return m ? m->context : ExtPackContext::Invalid;
}

// ---- IExtPackBase ----

// The getters take the read lock: a refresh may replace the texts they copy.

HRESULT ExtPack::get_Name(BSTR *a_pbstrName)
{
    return answerText(this, a_pbstrName, "a_pbstrName", [&] { return m->desc.name; });
}

HRESULT ExtPack::get_Description(BSTR *a_pbstrDescription)
{
    return answerText(this, a_pbstrDescription, "a_pbstrDescription", [&] { return m->desc.description; });
}

HRESULT ExtPack::get_Version(BSTR *a_pbstrVersion)
{
    return answerText(this, a_pbstrVersion, "a_pbstrVersion", [&] { return m->desc.version; });
}

HRESULT ExtPack::get_Revision(ULONG *a_puRevision)
{
    return answerNamed(this, a_puRevision, "a_puRevision", [&] { return m->desc.revision; });
}

HRESULT ExtPack::get_QRDEModule(BSTR *a_pbstrQrdeModule)
{
    return answerText(this, a_pbstrQrdeModule, "a_pbstrQrdeModule", [&] { return m->desc.qrdeModule; });
}

HRESULT ExtPack::get_PlugIns(SAFEARRAY **)
{
    return notImplemented("ExtPack::get_PlugIns");
}

HRESULT ExtPack::get_Usable(BOOL *a_pfUsable)
{
    return answerNamed(this, a_pfUsable, "a_pfUsable", [&]() -> BOOL { return m->usable ? TRUE : FALSE; });
}

HRESULT ExtPack::get_WhyUnusable(BSTR *a_pbstrWhy)
{
    return answerText(this, a_pbstrWhy, "a_pbstrWhy", [&] { return m->whyUnusable; });
}

HRESULT ExtPack::get_ShowLicense(BOOL *a_pfShowIt)
{
    return answerNamed(this, a_pfShowIt, "a_pfShowIt", [&]() -> BOOL { return m->desc.showLicense ? TRUE : FALSE; });
}

HRESULT ExtPack::get_License(BSTR *a_pbstrHtmlLicense)
{
    return QueryLicense(com::Bstr("").raw(), com::Bstr("").raw(), com::Bstr("html").raw(), a_pbstrHtmlLicense);
}

HRESULT ExtPack::QueryLicense(BSTR a_bstrPreferredLocale, BSTR a_bstrPreferredLanguage, BSTR a_bstrFormat,
                              BSTR *a_pbstrLicense)
{
    com::Utf8Str strFile;
    HRESULT const hrc = extPackLicenseFileName(this, a_bstrPreferredLocale, a_bstrPreferredLanguage, a_bstrFormat,
                                               a_pbstrLicense, strFile);
    if (FAILED(hrc))
        return hrc;

    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    if (!m->usable)
        return setError(E_FAIL, "%s", m->whyUnusable.c_str());

    char szPath[4100];
    int vrc = RTPathJoin(szPath, sizeof(szPath), m->packDir.c_str(), strFile.c_str());
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, "RTPathJoin failed: %Rrc", vrc);

    ExtPackFileContent File;
    vrc = RTFileReadAllEx(szPath, 0, INT64_MAX, static_cast<uint32_t>(RTFILE_O_DENY_READ), &File.pv, &File.cb);
    if (vrc == VERR_FILE_NOT_FOUND || vrc == VERR_PATH_NOT_FOUND)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "The license file '%s' was not found in extension pack '%s'",
                        strFile.c_str(), m->desc.name.c_str());
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Failed to open the license file '%s': %Rrc", szPath, vrc);

    com::Bstr bstrText = extPackLicenseText(static_cast<const char *>(File.pv), File.cb);
    if (bstrText.isEmpty())
        return setError(QUIL_E_RUNTIME_ERROR, "The license file '%s' is empty or contains invalid UTF-8 encoding",
                        szPath);
    bstrText.detachTo(a_pbstrLicense);
    return S_OK;
}
