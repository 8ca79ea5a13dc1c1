// ExtPackFile: opening and checking a pack file, its attributes and licences, and the start of
// its installation.
//
// Linux notes:
// - The pack file is open for reading only: other writers cannot be kept out, so the file may
//   change while it is open. A licence read from it again is held to the checked size limit of
//   licences and its text checked again; the install helper works from a copy of its own.
// - The opening does not wait for a FIFO's writer: a path naming one is "Not a regular file".
#include "ext-pack-jobs.h"
#include "ext-pack-license.h"
#include "ext-pack-text.h"

#include <main/api-getter.h>
#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/ext-pack-file.h>
#include <main/ext-pack-handles.h>
#include <main/ext-pack-util.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/file.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

#include <fcntl.h>
#include <unistd.h>

struct ExtPackFile::Data
{
    /** The descriptor; its name is the file name's until the descriptor was read. */
    ExtPackDesc desc;
    RTFSOBJINFO descInfo{};
    bool usable = false;
    /** Empty when usable. */
    com::Utf8Str whyUnusable;
    com::Utf8Str tarballPath;
    /** Open for the object's life; nil when it could not be opened. */
    RTFILEHANDLE tarballFile = NIL_RTFILEHANDLE;
    /** Computed from the members when the checks passed. */
    ExtPackManifestRef manifest;
    ComObjPtr<ExtPackManager> manager;
    /** The root object's registry, for the install's progress; not counted, as the manager's. */
    ProgressRegistry *progressRegistry = nullptr;

    Data() = default;
    Data(const Data &) = delete;
    Data &operator=(const Data &) = delete;
    ~Data()
    {
        if (tarballFile != NIL_RTFILEHANDLE)
            RTFileClose(tarballFile);
    }
};

namespace {

/** Opens the pack file for reading; the opening does not wait for a FIFO's writer. */
int extPackFileOpenForReading(const char *pszPath, RTFILEHANDLE *phFile) noexcept
{
    int const fd = ::open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    int const fFlags = ::fcntl(fd, F_GETFL);
    if (fFlags >= 0)
        ::fcntl(fd, F_SETFL, fFlags & ~O_NONBLOCK);
    int const vrc = RTFileFromNative(phFile, fd);
    if (RT_FAILURE(vrc))
        ::close(fd);
    return vrc;
}

/** A getter of data fixed since the opening: no lock. Texts are handed out as copies. */
template <class T, class Fn>
HRESULT extPackFileAnswer(ExtPackFile *pThis, T *pOut, const char *pszName, Fn &&fnRead)
{
    return answerGetter<AutoCaller>(pThis, pOut, pszName, [&]() -> HRESULT {
        if constexpr (std::is_same_v<T, BSTR>)
            com::Utf8Str(fnRead()).cloneTo(pOut);
        else
            *pOut = fnRead();
        return S_OK;
    });
}

} // namespace

ExtPackFile::ExtPackFile() = default;
ExtPackFile::~ExtPackFile() = default;

std::span<const com::InterfaceEntry> ExtPackFile::interfaceMap() noexcept
{
    static constexpr com::InterfaceEntry s_aMap[] = {
        com::interfaceEntry<ExtPackFile, ISupportErrorInfo>(),
        com::interfaceEntry<ExtPackFile, IExtPackFile>(),
        com::interfaceEntry<ExtPackFile, IDispatch, IExtPackFile>(),
        com::aggregateEntry<ExtPackFile, IMarshal>([](ExtPackFile *p) { return p->marshaler(); }),
        com::interfaceEntry<ExtPackFile, IExtPackBase, IExtPackFile>(),
    };
    return s_aMap;
}

HRESULT ExtPackFile::InterfaceSupportsErrorInfo(REFIID riid)
{
    return com::interfaceSupportsErrorInfo(interfaceMap(), riid);
}

HRESULT ExtPackFile::initFromTarball(const com::Utf8Str &aPath, ExtPackManager *aManager,
                                     ProgressRegistry *aProgressRegistry)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    try
    {
        m.reset(new Data);
        m->whyUnusable = "ExtPack::init failed";
        m->tarballPath = aPath;
        m->manager = aManager;
        m->progressRegistry = aProgressRegistry;
        if (std::optional<RTCString> strName = extractExtPackNameFromTarballPath(aPath.c_str()))
            m->desc.name = *strName;
        // Ready from here on, usable or not.
        autoInitScope.markSucceeded();
        checkTarball();
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void ExtPackFile::checkTarball()
{
    Data &d = *m;
    const char *const pszPath = d.tarballPath.c_str();
    int vrc = extPackFileOpenForReading(pszPath, &d.tarballFile);
    if (RT_FAILURE(vrc))
    {
        d.tarballFile = NIL_RTFILEHANDLE;
        if (vrc == VERR_FILE_NOT_FOUND || vrc == VERR_PATH_NOT_FOUND)
            d.whyUnusable = com::Utf8StrFmt("'%s' file not found", pszPath);
        else
            d.whyUnusable = com::Utf8StrFmt("RTFileOpen('%s',,) failed with %Rrc", pszPath, vrc);
        return;
    }
    RTFSOBJINFO ObjInfo;
    vrc = RTFileQueryInfo(d.tarballFile, &ObjInfo, RTFSOBJATTRADD_UNIX);
    if (RT_FAILURE(vrc))
    {
        d.whyUnusable = com::Utf8StrFmt("RTFileQueryInfo failed with %Rrc on '%s'", vrc, pszPath);
        return;
    }
    if (!RTFS_IS_FILE(ObjInfo.Attr.fMode))
    {
        d.whyUnusable = com::Utf8StrFmt("Not a regular file: %s", pszPath);
        return;
    }

    char szError[8192];
    ExtPackVfsFileRef XmlFile;
    vrc = validateExtPackTarball(d.tarballFile, nullptr, szError, sizeof(szError), d.manifest.put(), XmlFile.put());
    if (RT_FAILURE(vrc))
    {
        // Member names in the text are the archive's raw bytes.
        d.whyUnusable = extPackSafeText(szError, std::strlen(szError));
        return;
    }

    RTCString const strFileName(d.desc.name);
    if (std::optional<RTCString> strError = loadExtPackDescriptorFromFile(XmlFile.get(), &d.desc, &d.descInfo))
    {
        d.whyUnusable = com::Utf8StrFmt("Failed to the xml file: %s", strError->c_str());
        d.desc.name = strFileName;
        return;
    }
    XmlFile.reset(NIL_RTVFSFILE);
    if (strFileName.isEmpty() || !d.desc.name.equalsIgnoreCase(strFileName))
    {
        d.whyUnusable = com::Utf8StrFmt(
            "Extension pack name mismatch between the downloaded file and the XML inside it (xml='%s' file='%s')",
            d.desc.name.c_str(), strFileName.c_str());
        return;
    }
    d.usable = true;
    d.whyUnusable = com::Utf8Str();
}

void ExtPackFile::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    m.reset();
}

const RTCString &ExtPackFile::name() const noexcept
{
    return m->desc.name;
}

const com::Utf8Str &ExtPackFile::tarballPath() const noexcept
{
    return m->tarballPath;
}

// ---- IExtPackBase and IExtPackFile ----

HRESULT ExtPackFile::get_Name(BSTR *a_pbstrName)
{
    return extPackFileAnswer(this, a_pbstrName, "a_pbstrName", [&] { return m->desc.name; });
}

HRESULT ExtPackFile::get_Description(BSTR *a_pbstrDescription)
{
    return extPackFileAnswer(this, a_pbstrDescription, "a_pbstrDescription", [&] { return m->desc.description; });
}

HRESULT ExtPackFile::get_Version(BSTR *a_pbstrVersion)
{
    return extPackFileAnswer(this, a_pbstrVersion, "a_pbstrVersion", [&] { return m->desc.version; });
}

HRESULT ExtPackFile::get_Revision(ULONG *a_puRevision)
{
    return extPackFileAnswer(this, a_puRevision, "a_puRevision", [&]() -> ULONG { return m->desc.revision; });
}

HRESULT ExtPackFile::get_QRDEModule(BSTR *a_pbstrQrdeModule)
{
    return extPackFileAnswer(this, a_pbstrQrdeModule, "a_pbstrQrdeModule", [&] { return m->desc.qrdeModule; });
}

HRESULT ExtPackFile::get_PlugIns(SAFEARRAY **)
{
    return notImplemented("ExtPackFile::get_PlugIns");
}

HRESULT ExtPackFile::get_Usable(BOOL *a_pfUsable)
{
    return extPackFileAnswer(this, a_pfUsable, "a_pfUsable", [&]() -> BOOL { return m->usable ? TRUE : FALSE; });
}

HRESULT ExtPackFile::get_WhyUnusable(BSTR *a_pbstrWhy)
{
    return extPackFileAnswer(this, a_pbstrWhy, "a_pbstrWhy", [&] { return m->whyUnusable; });
}

HRESULT ExtPackFile::get_ShowLicense(BOOL *a_pfShowIt)
{
    return extPackFileAnswer(this, a_pfShowIt, "a_pfShowIt",
                             [&]() -> BOOL { return m->desc.showLicense ? TRUE : FALSE; });
}

HRESULT ExtPackFile::get_License(BSTR *a_pbstrHtmlLicense)
{
    return QueryLicense(com::Bstr("").raw(), com::Bstr("").raw(), com::Bstr("html").raw(), a_pbstrHtmlLicense);
}

HRESULT ExtPackFile::QueryLicense(BSTR a_bstrPreferredLocale, BSTR a_bstrPreferredLanguage, BSTR a_bstrFormat,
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
    // The file's read position is shared.
    util::AutoWriteLock alock(this);
    if (!m->usable)
        return setError(E_FAIL, "%s", m->whyUnusable.c_str());
    if (!RTManifestEntryExists(m->manifest.get(), strFile.c_str()))
        return setError(QUIL_E_OBJECT_NOT_FOUND, "The license file '%s' was not found in '%s'", strFile.c_str(),
                        m->tarballPath.c_str());
    return readLicenseMember(strFile, a_pbstrLicense);
}

HRESULT ExtPackFile::readLicenseMember(const com::Utf8Str &aFile, BSTR *a_pbstrLicense)
{
    const char *const pszFile = aFile.c_str();
    char szError[8192];
    ExtPackFssRef TarFss;
    int vrc = openExtPackTarFsStream(m->tarballFile, szError, sizeof(szError), TarFss.put());
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_OBJECT_NOT_FOUND, "%s", extPackSafeText(szError, std::strlen(szError)).c_str());

    for (;;)
    {
        char *pszName = nullptr;
        RTVFSOBJTYPE enmType = RTVFSOBJTYPE_INVALID;
        ExtPackObjRef Obj;
        vrc = RTVfsFsStrmNext(TarFss.get(), &pszName, &enmType, Obj.put());
        if (vrc == VERR_EOF)
            return setError(E_UNEXPECTED, "'%s' was found in the manifest but not in the tarball", pszFile);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_RUNTIME_ERROR, "RTVfsFsStrmNext failed: %Rrc", vrc);
        ExtPackMemberName const pNameOwner(pszName);
        const char *pszAdjName = pszName[0] == '.' && pszName[1] == '/' ? pszName + 2 : pszName;
        if (std::strcmp(pszAdjName, pszFile) != 0 || (enmType != RTVFSOBJTYPE_IO_STREAM && enmType != RTVFSOBJTYPE_FILE))
            continue;

        ExtPackIosRef MemberIos(RTVfsObjToIoStream(Obj.get()));
        RTFSOBJINFO ObjInfo;
        vrc = RTVfsIoStrmQueryInfo(MemberIos.get(), &ObjInfo, RTFSOBJATTRADD_NOTHING);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_RUNTIME_ERROR, "RTVfsIoStrmQueryInfo on '%s': %Rrc", pszFile, vrc);
        // The file may have been rewritten since it was checked (nothing keeps writers out).
        auto const cbLicense = static_cast<uint64_t>(ObjInfo.cbObject);
        if (cbLicense >= kcbExtPackStandardMemberMax)
            return setError(QUIL_E_RUNTIME_ERROR, "Standard member '%s' is too large: %'RU64 bytes (max 1 MB)", pszFile,
                            cbLicense);
        size_t const cb = static_cast<size_t>(cbLicense);
        std::unique_ptr<char[]> pchText(new (std::nothrow) char[cb + 1]());
        if (!pchText)
            return setError(E_OUTOFMEMORY, "Failed to allocate %zu bytes for '%s'", cb + 1, pszFile);
        vrc = RTVfsIoStrmRead(MemberIos.get(), pchText.get(), cb, nullptr);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_RUNTIME_ERROR, "Failed to read '%s': %Rrc", pszFile, vrc);
        com::Bstr bstrText = extPackLicenseText(pchText.get(), cb);
        if (bstrText.isEmpty())
            return setError(QUIL_E_RUNTIME_ERROR, "The license file '%s' is empty or contains invalid UTF-8 encoding",
                            pszFile);
        bstrText.detachTo(a_pbstrLicense);
        return S_OK;
    }
}

HRESULT ExtPackFile::get_FilePath(BSTR *a_pbstrPath)
{
    return extPackFileAnswer(this, a_pbstrPath, "a_pbstrPath", [&] { return m->tarballPath; });
}

HRESULT ExtPackFile::Install(BOOL a_fReplace, BSTR a_bstrDisplayInfo, IProgress **a_ppProgress)
{
    if (a_ppProgress)
        *a_ppProgress = nullptr;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (!m->usable)
        return setError(E_FAIL, "%s", m->whyUnusable.c_str());
    try
    {
        auto pJob = std::make_unique<ExtPackInstallJob>();
        pJob->packFile = this;
        pJob->replace = a_fReplace != FALSE;
        pJob->displayInfo = com::Utf8Str(a_bstrDisplayInfo);
        pJob->manager = m->manager;
        HRESULT const hrc = extPackNewJobProgress(pJob->progress, m->progressRegistry,
                                                  static_cast<IExtPackFile *>(this), "Installing extension pack");
        if (FAILED(hrc))
            return hrc;
        return extPackStartJob(this, std::move(pJob), a_ppProgress);
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}
