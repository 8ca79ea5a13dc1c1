// The appliance object: init and uninit, the members of IAppliance, and the starts of its
// read, import and write tasks.
#include "api-text.h"
#include "appliance-data.h"

#include <server/appliance/vfs-explorer.h>

#include <server/root/quillstone.h>

#include <main/api-getter.h>
#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/string.h>

Appliance::Appliance() = default;
Appliance::~Appliance() = default;

// markSucceeded() comes last, once mRoot and m are set, so the early return leaves the scope
// unmarked and the data unallocated.
HRESULT Appliance::init(Quillstone *aParent)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mRoot = aParent;
    m = std::make_unique<Data>();
    autoInitScope.markSucceeded();
    return S_OK;
}

// Drops everything init() set up. From here on m is null, which is why the members test their
// AutoCaller before they dereference m. A repeated call returns at the isUninitDone() test.
void Appliance::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    m.reset();
    mRoot = nullptr;
}

// Reads m->state without taking a lock, so the caller must already hold one. Only importing and
// exporting count as busy. The error info set here carries QUIL_E_INVALID_OBJECT_STATE, while the
// members that call this return E_ACCESSDENIED.
bool Appliance::checkNotBusy()
{
    switch (m->state)
    {
        case StateImporting:
            setError(QUIL_E_INVALID_OBJECT_STATE, "The appliance is busy importing files");
            return false;
        case StateExporting:
            setError(QUIL_E_INVALID_OBJECT_STATE, "The appliance is busy exporting files");
            return false;
        default:
            return true;
    }
}

// Takes neither caller nor lock, so whoever calls this has to keep other threads off the list. The
// order of the calls matters: ImportMachines pairs the n-th description with the n-th virtual
// system.
void Appliance::appendDescription(VirtualSystemDescription *aDescription)
{
    m->descriptions.push_back(aDescription);
}

// Sets the state with no check of the one before it. The write lock keeps the change from falling
// between a member's busy check and its work.
void Appliance::testSetBusyState(BusyState aState)
{
    util::AutoWriteLock alock(this);
    m->state = aState;
}

namespace {

/** The opening of the members with a busy check: out pointer, caller, lock, busy state. */
template <class Lock, class Fn>
HRESULT applianceAnswer(Appliance *pThis, HRESULT hrcOut, Fn &&fnAnswer)
{
    // hrcOut is worked out by the caller before this function runs, so a bad argument is reported
    // even while the appliance is busy, and without touching the lock.
    if (FAILED(hrcOut))
        return hrcOut;
    AutoCaller autoCaller(pThis);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // The lock is held from the busy check until fnAnswer returns, so the state cannot change in
    // between. Lock is a read lock for the getters and a write lock for Read and Write, which
    // change m.
    Lock alock(pThis);
    if (!pThis->checkNotBusy())
        return E_ACCESSDENIED;
    // Turns an HRESULT thrown by fnAnswer into the return value. Exceptions of other types pass
    // through.
    try
    {
        return fnAnswer();
    }
    catch (HRESULT hrc)
    {
        return hrc;
    }
}

/** Texts into a new string array; false when it cannot be made. */
template <class C>
bool applianceTexts(const C &rTexts, SAFEARRAY **ppsa)
{
    com::SafeArray<BSTR> texts(rTexts.size());
    // A failed allocation shows only as a size that differs. An empty container gives 0 on both
    // sides and so yields an empty array and success.
    if (texts.size() != rTexts.size())
        return false;
    size_t i = 0;
    for (const com::Utf8Str &str : rTexts)
    {
        applianceTextTo(str, &texts[i++]);
    }
    // Ownership passes to the caller here; on the false return *ppsa is left unwritten.
    texts.detachTo(ppsa);
    return true;
}

} // namespace

HRESULT Appliance::get_Path(BSTR *aPath)
{
    // The answer is the path of the location that Read or Write parsed last.
    return applianceAnswer<util::AutoReadLock>(this, aPath ? S_OK : E_POINTER, [&]() -> HRESULT {
        m->location.path.cloneTo(aPath);
        return S_OK;
    });
}

HRESULT Appliance::get_Disks(SAFEARRAY **aDisks)
{
    return applianceAnswer<util::AutoReadLock>(this, outPointerCheck(aDisks, "aDisks"), [&]() -> HRESULT {
        std::vector<com::Utf8Str> lines;
        // Without a reader the answer is an empty array, not an error. Each disk is one line of
        // eight tab-separated fields; an empty compression still leaves its tab, so a split on
        // tabs keeps finding eight.
        if (m->reader)
            for (const auto &[strId, d] : m->reader->disks)
                lines.push_back(com::Utf8StrFmt("%s\t%RI64\t%RI64\t%s\t%s\t%RI64\t%RI64\t%s", d.diskId.c_str(),
                                                d.capacity, d.populatedSize, d.format.c_str(), d.href.c_str(),
                                                d.fileSize, d.chunkSize, d.compression.c_str()));
        return applianceTexts(lines, aDisks) ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT Appliance::get_VirtualSystemDescriptions(SAFEARRAY **aVirtualSystemDescriptions)
{
    return applianceAnswer<util::AutoReadLock>(
        this, outPointerCheck(aVirtualSystemDescriptions, "aVirtualSystemDescriptions"), [&]() -> HRESULT {
            com::SafeIfaceArray<IVirtualSystemDescription> list(m->descriptions);
            if (list.size() != m->descriptions.size())
                return E_OUTOFMEMORY;
            list.detachTo(aVirtualSystemDescriptions);
            return S_OK;
        });
}

HRESULT Appliance::get_Machines(SAFEARRAY **aMachines)
{
    return applianceAnswer<util::AutoReadLock>(this, outPointerCheck(aMachines, "aMachines"), [&]() -> HRESULT {
        std::vector<com::Utf8Str> ids;
        // An empty id becomes an empty string instead of being skipped, so positions match
        // createdMachines.
        for (const com::Guid &id : m->createdMachines)
            ids.push_back(id.isEmpty() ? com::Utf8Str() : id.toString());
        return applianceTexts(ids, aMachines) ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT Appliance::Read(BSTR aFile, IProgress **aProgress)
{
    if (!aFile)
        return E_POINTER;
    HRESULT hrc = outPointerCheck(aProgress, "aProgress");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aFile, "aFile");
    return applianceAnswer<util::AutoWriteLock>(this, hrc, [&]() -> HRESULT {
        // The previous reader goes before the extension is checked. After a rejected file name,
        // ImportMachines therefore fails until a new read has supplied a reader.
        m->reader.reset();
        com::Utf8Str const strPath(aFile);
        if (!strPath.endsWith(".ovf", RTCString::CaseInsensitive) && !strPath.endsWith(".ova", RTCString::CaseInsensitive))
            return setError(QUIL_E_FILE_ERROR, "Appliance file must have .ovf extension");
        // A fresh record: a plain path after an S3 location is a local file again.
        m->location = ApplianceLocation();
        parseLocation(strPath, m->location);
        ComObjPtr<Progress> pProgress;
        HRESULT const hrcStart = startReadTask(m->location, pProgress);
        // The progress object is handed out only when the task has started; otherwise *aProgress
        // is not written here.
        if (SUCCEEDED(hrcStart))
            pProgress.queryInterfaceTo(aProgress);
        return hrcStart;
    });
}

// Does not go through applianceAnswer, because that would test the busy state before the options
// could be stored.
HRESULT Appliance::ImportMachines(SAFEARRAY *aOptions, IProgress **aProgress)
{
    HRESULT const hrc = outPointerCheck(aProgress, "aProgress");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // The options are stored under the write lock (before the busy test, as callers expect);
    // the rest of the member only reads.
    util::AutoWriteLock alock(this);
    // A null aOptions keeps the options of an earlier call, while an empty array clears them.
    // Whatever is stored stays stored even if the call is refused further down.
    if (aOptions)
    {
        com::SafeArray<ImportOptions> options(aOptions);
        m->importOptions.assign(options.raw(), options.raw() + options.size());
    }
    bool fKeepAll = false, fKeepNat = false;
    for (ImportOptions enmOption : m->importOptions)
    {
        fKeepAll |= enmOption == ImportOptions_KeepAllMACs;
        fKeepNat |= enmOption == ImportOptions_KeepNATMACs;
    }
    // Either option alone passes; both together are refused, and this is decided before the busy
    // check.
    if (fKeepAll && fKeepNat)
        return E_INVALIDARG;
    if (!checkNotBusy())
        return E_ACCESSDENIED;
    if (!m->reader)
        return setError(E_FAIL, "Cannot import machines without reading it first (call read() before importMachines())");
    // The import takes the n-th description for the n-th virtual system.
    if (m->descriptions.size() < m->reader->virtualSystems.size())
        return setError(E_FAIL, "%s", kszApplianceNotInterpreted);
    try
    {
        ComObjPtr<Progress> pProgress;
        HRESULT const hrcStart = startImportTask(m->location, pProgress);
        if (SUCCEEDED(hrcStart))
            pProgress.queryInterfaceTo(aProgress);
        return hrcStart;
    }
    catch (HRESULT hrcThrown)
    {
        return hrcThrown;
    }
}

// Parses into a local location, so m->location and the path that get_Path reports stay as they
// are. There is no busy check, so an import or export does not block it.
HRESULT Appliance::CreateVFSExplorer(BSTR aAUri, IVFSExplorer **aExplorer)
{
    HRESULT hrc = outPointerCheck(aExplorer, "aExplorer");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aAUri, "aAUri");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    ApplianceLocation location;
    try
    {
        parseLocation(com::Utf8Str(aAUri), location);
    }
    catch (HRESULT hrcThrown)
    {
        return hrcThrown;
    }
    ComObjPtr<VFSExplorer> pExplorer;
    hrc = pExplorer.createObject();
    if (SUCCEEDED(hrc))
        hrc = pExplorer->init(static_cast<VFSType>(location.storageKind), location.path, location.hostname,
                              location.username, location.password, mRoot);
    if (SUCCEEDED(hrc))
        pExplorer.queryInterfaceTo(aExplorer);
    return hrc;
}

HRESULT Appliance::Write(BSTR aFormat, BOOL aManifest, BSTR aPath, IProgress **aProgress)
{
    if (!aPath)
        return E_POINTER;
    HRESULT hrc = outPointerCheck(aProgress, "aProgress");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aPath, "aPath");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aFormat, "aFormat");
    return applianceAnswer<util::AutoWriteLock>(this, hrc, [&]() -> HRESULT {
        com::Utf8Str const strPath(aPath);
        if (!strPath.endsWith(".ovf", RTCString::CaseInsensitive) && !strPath.endsWith(".ova", RTCString::CaseInsensitive))
            return setError(QUIL_E_FILE_ERROR, "Appliance file must have .ovf or .ova extension");
        // Stored before the format is checked, so it changes even when the format is then
        // rejected.
        m->writeManifest = aManifest != FALSE;
        com::Utf8Str const strFormat(aFormat);
        // "<format>;replace": files of the package's names that exist are replaced, each only
        // once the new package is whole (the export wizard asks its user first).
        static constexpr char s_szReplace[] = ";replace";
        bool const fReplace = strFormat.endsWith(s_szReplace);
        // sizeof counts the terminating zero, hence the + 1. For "ovf-1.0;replace" that is 15 - 9
        // + 1 = 7 characters, which leaves "ovf-1.0".
        com::Utf8Str const strVersion =
            fReplace ? com::Utf8Str(strFormat.substr(0, strFormat.length() - sizeof(s_szReplace) + 1)) : strFormat;
        int32_t iOvfVersion = 0;
        if (strVersion == "ovf-0.9")
            iOvfVersion = 1;
        else if (strVersion == "ovf-1.0")
            iOvfVersion = 2;
        else
            return setError(QUIL_E_FILE_ERROR, "Invalid format \"%s\" specified", strFormat.c_str());
        // Reached only with a valid extension and format, so a call rejected for either keeps the
        // old location.
        m->location = ApplianceLocation();
        parseLocation(strPath, m->location);
        ComObjPtr<Progress> pProgress;
        HRESULT const hrcStart = startWriteTask(iOvfVersion, m->location, pProgress, fReplace);
        if (SUCCEEDED(hrcStart))
            pProgress.queryInterfaceTo(aProgress);
        return hrcStart;
    });
}

// Has no busy check, unlike the getters above, so warnings can be asked for in the importing and
// exporting states too.
HRESULT Appliance::GetWarnings(SAFEARRAY **aWarnings)
{
    if (!aWarnings)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    return applianceTexts(m->warnings, aWarnings) ? S_OK : E_OUTOFMEMORY;
}
