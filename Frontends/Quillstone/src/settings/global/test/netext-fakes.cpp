/*
 * Answers the COM interfaces for host networking, DHCP servers and extension packs from plain
 * fields, so tests can set up a state and check what was done to it. Getters copy fields out,
 * while the calls that change something add a line to a log that shows their order. The host and
 * the pack manager hold one reference for each object in their lists, and objects returned through
 * out parameters carry a reference for the caller. Operations with a progress object are finished
 * before the call returns.
 */
#include "netext-fakes.h"

#include <glue/safearray.h>

namespace netfakes {

namespace {

// Allocates a new BSTR that the caller must free. The length is passed explicitly, so an empty
// string becomes an allocated empty BSTR and not null.
HRESULT fakeText(BSTR *aValue, const QString &str)
{
    *aValue = SysAllocStringLen(reinterpret_cast<const char16_t *>(str.utf16()), UINT(str.size()));
    return S_OK;
}

QString fakeArg(BSTR b)
{
    // COM allows a null BSTR to mean an empty string. Otherwise the length comes from the BSTR
    // itself and not from a search for a terminator.
    return b ? QString::fromStdU16String(std::u16string(b, SysStringLen(b))) : QString();
}

// Copies the object pointers into a COM array of interface I, in list order; an empty list gives
// an array without elements.
template <class I, class T>
SAFEARRAY *fakeObjects(const std::vector<T *> &objects)
{
    com::SafeIfaceArray<I> arr(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
    {
        // The array releases its elements when it is destroyed, so each needs a reference besides
        // the one its list holds.
        objects[i]->AddRef();
        arr[i] = objects[i];
    }
    SAFEARRAY *psa = nullptr;
    // Hands the array over to the caller. Without this, arr would free it on leaving the function.
    arr.detachTo(&psa);
    return psa;
}

HRESULT fakeNotFound(const char16_t *pszWhat)
{
    // Sets the error text for this thread besides the returned code, so the caller can query a
    // message as it would after a real COM failure.
    fakeapi::setThreadError({{E_INVALIDARG, u"", u"Fake", pszWhat}});
    return E_INVALIDARG;
}

} // namespace

// Returns a progress object that is already completed at 100 percent, so callers have nothing to
// wait for. A nonzero result code makes it a failed operation with error details, even though the
// call that hands it out may itself return S_OK.
IProgress *finishedProgress(LONG lResultCode)
{
    auto *pProgress = fakeapi::make<fakeapi::Progress>();
    pProgress->fCompleted = 1;
    pProgress->ulPercent = 100;
    pProgress->lResultCode = lResultCode;
    if (lResultCode)
        pProgress->setError({lResultCode, u"", u"Fake", u"The operation failed"});
    return pProgress;
}

HRESULT FakeIface::get_Name(BSTR *a) { return fakeText(a, name); }
HRESULT FakeIface::get_Id(BSTR *a) { return fakeText(a, id); }
HRESULT FakeIface::get_NetworkName(BSTR *a) { return fakeText(a, network); }
HRESULT FakeIface::get_DhcpEnabled(BOOL *a) { *a = fDhcp; return S_OK; }
HRESULT FakeIface::get_IPAddress(BSTR *a) { return fakeText(a, ipv4); }
HRESULT FakeIface::get_NetworkMask(BSTR *a) { return fakeText(a, mask); }
HRESULT FakeIface::get_IPV6Supported(BOOL *a) { *a = fIPv6; return S_OK; }
HRESULT FakeIface::get_IPV6Address(BSTR *a) { return fakeText(a, ipv6); }
HRESULT FakeIface::get_IPV6NetworkMaskPrefixLength(ULONG *a) { *a = cPrefix; return S_OK; }
HRESULT FakeIface::get_InterfaceType(HostNetworkInterfaceType *a) { *a = enmType; return S_OK; }

// Only logs the request. The address and mask fields keep their values, so the getters still
// return what the test set up.
HRESULT FakeIface::EnableStaticIpConfig(BSTR aIPAddress, BSTR aNetworkMask)
{
    *pLog << QStringLiteral("%1.EnableStaticIpConfig(%2,%3)").arg(name, fakeArg(aIPAddress), fakeArg(aNetworkMask));
    return S_OK;
}

HRESULT FakeIface::EnableStaticIpConfigV6(BSTR aIPV6Address, ULONG aPrefixLength)
{
    *pLog << QStringLiteral("%1.EnableStaticIpConfigV6(%2,%3)").arg(name, fakeArg(aIPV6Address)).arg(aPrefixLength);
    return S_OK;
}

HRESULT FakeIface::EnableDynamicIpConfig()
{
    *pLog << QStringLiteral("%1.EnableDynamicIpConfig()").arg(name);
    return S_OK;
}

HRESULT FakeDhcp::get_Enabled(BOOL *a) { *a = fEnabled; return S_OK; }
HRESULT FakeDhcp::get_IPAddress(BSTR *a) { return fakeText(a, address); }
HRESULT FakeDhcp::get_NetworkMask(BSTR *a) { return fakeText(a, mask); }
HRESULT FakeDhcp::get_NetworkName(BSTR *a) { return fakeText(a, network); }
HRESULT FakeDhcp::get_LowerIP(BSTR *a) { return fakeText(a, lower); }
HRESULT FakeDhcp::get_UpperIP(BSTR *a) { return fakeText(a, upper); }

// The flag is logged as a number, so switching on the server of "net0" gives "net0.SetEnabled(1)".
HRESULT FakeDhcp::put_Enabled(BOOL a)
{
    *pLog << QStringLiteral("%1.SetEnabled(%2)").arg(network).arg(a);
    fEnabled = a;
    return S_OK;
}

HRESULT FakeDhcp::SetConfiguration(BSTR aIPAddress, BSTR aNetworkMask, BSTR aFrom, BSTR aTo)
{
    // The fields are stored first and the log line is built from them, so the log shows exactly
    // what the getters will return.
    address = fakeArg(aIPAddress);
    mask = fakeArg(aNetworkMask);
    lower = fakeArg(aFrom);
    upper = fakeArg(aTo);
    *pLog << QStringLiteral("%1.SetConfiguration(%2,%3,%4,%5)").arg(network, address, mask, lower, upper);
    return S_OK;
}

void FakeHost::FinalRelease() noexcept
{
    // Drops the list's own references before the base class finishes. An interface that a caller
    // still holds lives on until that caller releases it.
    for (FakeIface *p : ifaces)
        p->Release();
    fakeapi::Host::FinalRelease();
}

// The list keeps the reference from make; the returned pointer is borrowed, and a caller that
// passes it on must add a reference.
FakeIface *FakeHost::addIface(const QString &strName, const QString &strNetwork)
{
    FakeIface *pIface = fakeapi::make<FakeIface>();
    pIface->name = strName;
    // The id is derived from the name, so "quilnet0" gets "id-quilnet0", the form by which removal
    // finds it.
    pIface->id = QStringLiteral("id-") + strName;
    pIface->network = strNetwork;
    // Interfaces share the host's log, so their calls appear in one sequence with the host's own.
    pIface->pLog = pLog;
    ifaces.push_back(pIface);
    return pIface;
}

HRESULT FakeHost::get_NetworkInterfaces(SAFEARRAY **a)
{
    *a = fakeObjects<IHostNetworkInterface>(ifaces);
    return S_OK;
}

HRESULT FakeHost::FindHostNetworkInterfaceByName(BSTR aName, IHostNetworkInterface **a)
{
    for (FakeIface *p : ifaces)
        if (p->name == fakeArg(aName))
        {
            p->AddRef();
            *a = p;
            return S_OK;
        }
    *a = nullptr;
    return fakeNotFound(u"No such interface");
}

// Can fail in two ways. A failing createScript ends the call itself and adds no interface; a
// nonzero lCreateResult still adds one and returns S_OK, with the failure reported by the progress
// object.
HRESULT FakeHost::CreateHostOnlyNetworkInterface(IHostNetworkInterface **aIface, IProgress **aProgress)
{
    *aIface = nullptr;
    *aProgress = nullptr;
    *pLog << QStringLiteral("CreateHostOnlyNetworkInterface()");
    if (FAILED(createScript.hrc))
        return createScript.finish();
    // With the counter at 0 this adds "quilnet0" on "net0". The counter never goes down here, so
    // removing an interface does not free its name for reuse.
    FakeIface *pIface = addIface(QStringLiteral("quilnet%1").arg(cCreated), QStringLiteral("net%1").arg(cCreated));
    ++cCreated;
    // One reference belongs to the list, this second one to the caller.
    pIface->AddRef();
    *aIface = pIface;
    *aProgress = finishedProgress(lCreateResult);
    return S_OK;
}

HRESULT FakeHost::RemoveHostOnlyNetworkInterface(BSTR aId, IProgress **aProgress)
{
    *pLog << QStringLiteral("RemoveHostOnlyNetworkInterface(%1)").arg(fakeArg(aId));
    for (auto it = ifaces.begin(); it != ifaces.end(); ++it)
        if ((*it)->id == fakeArg(aId))
        {
            (*it)->Release();
            // Erasing invalidates the iterator, so the function returns from inside the loop
            // instead of going on.
            ifaces.erase(it);
            *aProgress = finishedProgress();
            return S_OK;
        }
    *aProgress = nullptr;
    return fakeNotFound(u"No such interface");
}

HRESULT FakePack::get_Name(BSTR *a) { return fakeText(a, spec.name); }
HRESULT FakePack::get_Description(BSTR *a) { return fakeText(a, spec.description); }
HRESULT FakePack::get_Version(BSTR *a) { return fakeText(a, spec.version); }
HRESULT FakePack::get_Revision(ULONG *a) { *a = spec.revision; return S_OK; }
HRESULT FakePack::get_Usable(BOOL *a) { *a = spec.usable; return S_OK; }
HRESULT FakePack::get_WhyUnusable(BSTR *a) { return fakeText(a, spec.whyUnusable); }

void FakePackFile::FinalRelease() noexcept
{
    // Gives back the reference taken in OpenExtPackFile, which keeps the manager alive as long as
    // one of its opened files. A file without a manager has nothing to release.
    if (pManager)
        pManager->Release();
}

HRESULT FakePackFile::get_Name(BSTR *a) { return fakeText(a, spec.name); }
HRESULT FakePackFile::get_Description(BSTR *a) { return fakeText(a, spec.description); }
HRESULT FakePackFile::get_Version(BSTR *a) { return fakeText(a, spec.version); }
HRESULT FakePackFile::get_Revision(ULONG *a) { *a = spec.revision; return S_OK; }
HRESULT FakePackFile::get_Usable(BOOL *a) { *a = spec.usable; return S_OK; }
HRESULT FakePackFile::get_WhyUnusable(BSTR *a) { return fakeText(a, spec.whyUnusable); }
HRESULT FakePackFile::get_ShowLicense(BOOL *a) { *a = spec.showLicense; return S_OK; }
HRESULT FakePackFile::get_License(BSTR *a) { return fakeText(a, spec.license); }

// The outcome is in the progress object: a cancelled installation also returns S_OK but leaves the
// pack list as it was.
HRESULT FakePackFile::Install(BOOL aReplace, BSTR aDisplayInfo, IProgress **aProgress)
{
    pManager->log << QStringLiteral("Install(%1,%2)").arg(aReplace).arg(fakeArg(aDisplayInfo));
    // The cast is valid because finishedProgress creates exactly this type; the concrete class is
    // needed to set the cancelled flag.
    auto *pProgress = static_cast<fakeapi::Progress *>(finishedProgress());
    if (pManager->fCancelInstall)
        pProgress->fCanceled = 1;
    else
    {
        // A pack whose name differs only in case counts as the same one and is dropped first, so
        // installing replaces it instead of adding a second entry. aReplace is only logged.
        for (auto it = pManager->packs.begin(); it != pManager->packs.end(); ++it)
            if ((*it)->spec.name.compare(spec.name, Qt::CaseInsensitive) == 0)
            {
                (*it)->Release();
                pManager->packs.erase(it);
                // The iterator is invalid after the erase, so the loop must end here.
                break;
            }
        pManager->addPack(spec);
    }
    *aProgress = pProgress;
    return S_OK;
}

void FakePackManager::FinalRelease() noexcept
{
    for (FakePack *p : packs)
        p->Release();
}

void FakePackManager::addPack(const PackSpec &spec)
{
    FakePack *pPack = fakeapi::make<FakePack>();
    pPack->spec = spec;
    packs.push_back(pPack);
}

HRESULT FakePackManager::get_InstalledExtPacks(SAFEARRAY **a)
{
    *a = fakeObjects<IExtPack>(packs);
    return S_OK;
}

// Ignores case like the installation does, so "PACK" finds a pack named "Pack". The caller gets
// its own reference.
HRESULT FakePackManager::Find(BSTR aName, IExtPack **a)
{
    for (FakePack *p : packs)
        if (p->spec.name.compare(fakeArg(aName), Qt::CaseInsensitive) == 0)
        {
            p->AddRef();
            *a = p;
            return S_OK;
        }
    *a = nullptr;
    return fakeNotFound(u"No such pack");
}

HRESULT FakePackManager::OpenExtPackFile(BSTR aPath, IExtPackFile **a)
{
    *a = nullptr;
    // The path is only a key into the map that a test fills; no file is read. An unknown path
    // fails with error details, as a file that is not a pack.
    const auto it = files.find(fakeArg(aPath));
    if (it == files.end())
    {
        fakeapi::setThreadError({{E_FAIL, u"", u"ExtPackManager", u"The file is not a pack"}});
        return E_FAIL;
    }
    FakePackFile *pFile = fakeapi::make<FakePackFile>();
    pFile->spec = it->second;
    pFile->pManager = this;
    // The file keeps a pointer to this manager for its later Install call, so it holds a reference
    // until its FinalRelease.
    AddRef();
    *a = pFile;
    return S_OK;
}

// Reports success even if no pack has that name; the log line is written either way.
HRESULT FakePackManager::Uninstall(BSTR aName, BOOL aForced, BSTR aDisplayInfo, IProgress **aProgress)
{
    log << QStringLiteral("Uninstall(%1,%2,%3)").arg(fakeArg(aName)).arg(aForced).arg(fakeArg(aDisplayInfo));
    for (auto it = packs.begin(); it != packs.end(); ++it)
        if ((*it)->spec.name == fakeArg(aName))
        {
            (*it)->Release();
            packs.erase(it);
            break;
        }
    *aProgress = finishedProgress();
    return S_OK;
}

} // namespace netfakes
