// The fake API's objects.
#include "fake-api.h"

#include "QuilAPINames.h"
#include "fake-class-module.h"

#include <glue/guid.h>
#include <glue/utf8str.h>

#include <com/registry.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fakeapi {

namespace {

// Process-wide totals over the Probed objects: g_cLive follows construction and destruction,
// g_cOutstanding follows the reference counts. Once everything made since a reading is released,
// both are back at that reading; a difference means a leaked object or reference.
std::atomic<long> g_cLive{0};
std::atomic<long> g_cOutstanding{0};

// The length is passed explicitly, so embedded null characters survive. An empty string becomes an
// allocated BSTR of length 0, not a null pointer; whoever receives the result has to free it.
BSTR bstrOf(const std::u16string &str)
{
    return SysAllocStringLen(str.data(), static_cast<UINT>(str.size()));
}

// Null and zero-length both come out as an empty string. Code that must tell them apart has to
// test the pointer itself, as SetExtraData does for fLastValueNull.
std::u16string textOf(BSTR bstr)
{
    return bstr ? std::u16string(bstr, SysStringLen(bstr)) : std::u16string();
}

// The array owns the freshly allocated strings. detachTo moves the SAFEARRAY out of arr, so the
// local's destructor does not free what is returned, and the receiver has to destroy it.
SAFEARRAY *stringArray(const std::vector<std::u16string> &strings)
{
    com::SafeArray<BSTR> arr(strings.size());
    for (size_t i = 0; i < strings.size(); ++i)
        arr[i] = bstrOf(strings[i]);
    SAFEARRAY *psa = nullptr;
    arr.detachTo(&psa);
    return psa;
}

// For plain values that need no reference or allocation per element. With a braced list the caller
// must name T, as in valueArray<ULONG>({7, 8}), because it cannot be deduced from the braces.
template <typename T>
SAFEARRAY *valueArray(const std::vector<T> &values)
{
    com::SafeArray<T> arr(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        arr[i] = values[i];
    SAFEARRAY *psa = nullptr;
    arr.detachTo(&psa);
    return psa;
}

/** A new array of the objects, each element with a reference of its own. */
template <class I>
SAFEARRAY *interfaceArray(const std::vector<I *> &objects)
{
    com::SafeIfaceArray<I> arr(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
    {
        // This reference travels with the array and is released when the array is destroyed.
        // Without it the receiver's cleanup would use up the reference that the fake's own list
        // holds.
        objects[i]->AddRef();
        arr[i] = objects[i];
    }
    SAFEARRAY *psa = nullptr;
    arr.detachTo(&psa);
    return psa;
}

} // namespace

// Two separate loads, not one atomic snapshot: a change on another thread can fall between them,
// so compare the totals when no other thread is using the objects.
Counts counts() noexcept
{
    return {g_cLive.load(), g_cOutstanding.load()};
}

void Probed::constructed() noexcept
{
    ++g_cLive;
}

void Probed::destroyed() noexcept
{
    --g_cLive;
}

// Only the direction matters, as one call stands for one step: 1 to 2 adds one to the total, 2 to
// 1 takes one away.
void Probed::countChanged(ULONG cOld, ULONG cNew) noexcept
{
    g_cOutstanding += cNew > cOld ? 1 : -1;
}

// The process id in the file name keeps test processes that run at the same time apart. Within one
// process the path and the environment variable are shared, so only one instance should exist at a
// time: the first to be destroyed removes both for the other.
TemporaryRegistry::TemporaryRegistry()
    : m_strPath((std::filesystem::temp_directory_path() / ("quilguiapi-registry-" + std::to_string(::getpid())))
                    .string())
{
    ::setenv("QUIL_COM_REGISTRY", m_strPath.c_str(), 1);
    // A constructor cannot return the outcome, so it is kept in m_fOk for the user to check. The
    // update registers a name for each entry of g_aQuilInterfaceNames and points the in-process
    // server of CLSID_Session at the fake class module.
    m_fOk = SUCCEEDED(com::registryUpdate(m_strPath, [](com::RegistryTree &rTree) {
        for (const QUILINTERFACENAME &entry : g_aQuilInterfaceNames)
            rTree.setValue(std::string("Interface\\") + com::Guid(entry.iid).toStringCurly().c_str(), "",
                           entry.pszName);
        rTree.setValue(std::string("CLSID\\") + com::Guid(CLSID_Session).toStringCurly().c_str() + "\\InprocServer32",
                       "", QUIL_FAKE_CLASS_MODULE);
        return S_OK;
    }));
}

TemporaryRegistry::~TemporaryRegistry()
{
    std::remove(m_strPath.c_str());
    // The update's lock file lies beside the registry under the same name plus ".lock". Removing a
    // file that does not exist just fails quietly here.
    std::remove((m_strPath + ".lock").c_str());
    ::unsetenv("QUIL_COM_REGISTRY");
}

// Release returns the count that is left, so taking and dropping one reference reads the current
// count without changing it. The pointer must not be null, and the caller must hold a reference or
// know that someone does.
long refCount(IUnknown *p)
{
    p->AddRef();
    return static_cast<long>(p->Release());
}

// Error objects.

void ErrorInfo::FinalRelease() noexcept
{
    // Each object owns one reference to its successor, so releasing the head runs down the chain
    // until it meets an object that somebody else still holds.
    if (pNext)
        pNext->Release();
}

HRESULT ErrorInfo::GetGUID(GUID *aGuid)
{
    *aGuid = GUID{};
    return S_OK;
}

// The prefix marks text that was read through the standard error interface. For the component
// "Machine" this gives "standard:Machine", while get_Component gives "Machine", so a test can tell
// which path its caller took.
HRESULT ErrorInfo::GetSource(BSTR *aSource)
{
    *aSource = bstrOf(u"standard:" + entry.strComponent);
    return S_OK;
}

HRESULT ErrorInfo::GetDescription(BSTR *aDescription)
{
    *aDescription = bstrOf(u"standard:" + entry.strText);
    return S_OK;
}

HRESULT ErrorInfo::get_ResultCode(LONG *aResultCode)
{
    *aResultCode = entry.lResultCode;
    return S_OK;
}

HRESULT ErrorInfo::get_InterfaceID(BSTR *aInterfaceID)
{
    *aInterfaceID = bstrOf(entry.strInterfaceID);
    return S_OK;
}

HRESULT ErrorInfo::get_Component(BSTR *aComponent)
{
    *aComponent = bstrOf(entry.strComponent);
    return S_OK;
}

HRESULT ErrorInfo::get_Text(BSTR *aText)
{
    // Simulates an error object whose text cannot be read. The out pointer is left unwritten, so a
    // caller may not use it after the failure.
    if (fFailText)
        return E_FAIL;
    *aText = bstrOf(entry.strText);
    return S_OK;
}

HRESULT ErrorInfo::get_Next(IQuillstoneErrorInfo **aNext)
{
    *aNext = pNext;
    // The end of the chain is reported as S_OK with a null pointer, not as a failure.
    if (pNext)
        pNext->AddRef();
    return S_OK;
}

// Unlike ErrorInfo, this object hands out its own settable GUID, and its source and description
// come back without a prefix.
HRESULT PlainErrorInfo::GetGUID(GUID *aGuid)
{
    *aGuid = guid;
    return S_OK;
}

HRESULT PlainErrorInfo::GetSource(BSTR *aSource)
{
    *aSource = bstrOf(strSource);
    return S_OK;
}

HRESULT PlainErrorInfo::GetDescription(BSTR *aDescription)
{
    *aDescription = bstrOf(strDescription);
    return S_OK;
}

// Replaces the calling thread's error object with a chain in the order of the vector. It is built
// from the back, because each object needs its successor first: for {A, B}, B is made with no
// successor, then A pointing to B, and A is installed. An empty vector installs null, which clears
// the thread's error.
void setThreadError(const std::vector<ErrorEntry> &chain, bool fFailText)
{
    IQuillstoneErrorInfo *pNext = nullptr;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        Object<ErrorInfo> *p = make<ErrorInfo>();
        p->entry = *it;
        // The reference from make passes from the local pointer to the new object's pNext, so no
        // AddRef is needed here.
        p->pNext = pNext;
        // The reverse walk reaches the first entry last, so only the head of the chain refuses its
        // text; the later ones stay readable.
        p->fFailText = fFailText && it + 1 == chain.rend();
        pNext = p;
    }
    SetErrorInfo(0, pNext);
    // SetErrorInfo holds a reference of its own, so the one from make is dropped here and the
    // thread becomes the owner.
    if (pNext)
        pNext->Release();
}

// Ends a scripted call: it installs the prepared errors, then gives the prepared result. The two
// are independent. With no errors listed, the thread's error object is left as it was, so one from
// an earlier call can still be there after a failure.
HRESULT Script::finish() const
{
    if (!errors.empty())
        setThreadError(errors);
    return hrc;
}

// Machines and the root.

HRESULT Machine::get_Name(BSTR *aName)
{
    // Counted before anything else, so scripted failures count as calls too.
    ++cCalls;
    *aName = fNameNull ? nullptr : bstrOf(strName);
    // The out value is already written when the script decides the result, so a scripted failure
    // still leaves a string for the caller to free.
    return script.finish();
}

HRESULT Machine::get_Id(BSTR *aId)
{
    *aId = bstrOf(strId);
    return S_OK;
}

void Machine::FinalRelease() noexcept
{
    // These lists and pointers own one reference per entry. A test that puts an object in must
    // hand over a reference, or it is released once too often here.
    for (ISnapshot *p : snapshots)
        p->Release();
    if (pLaunchProgress)
        pLaunchProgress->Release();
    for (IMediumAttachment *pAttachment : mediumAttachments)
        pAttachment->Release();
}

HRESULT Machine::get_MediumAttachments(SAFEARRAY **aAttachments)
{
    *aAttachments = interfaceArray(mediumAttachments);
    return S_OK;
}

HRESULT Machine::LockMachine(ISession *aSession, LockType aLockType)
{
    // Recorded before the script is consulted, so refused attempts appear in the list as well. A
    // refused lock leaves the session untouched.
    locks.push_back(aLockType);
    if (FAILED(lockScript.hrc))
        return lockScript.finish();
    // The cast is unchecked: only the fake's own Session objects may be passed in.
    Session *pSession = static_cast<Session *>(aSession);
    if (pSession->pMachine)
        pSession->pMachine->Release();
    // The session owns this reference and gives it up at its next lock or in its FinalRelease.
    AddRef();
    pSession->pMachine = this;
    // A shared lock leads to a configurable type, so a test can choose what the session reports
    // afterwards; other lock types give a write lock.
    pSession->enmType = aLockType == LockType_Shared ? enmTypeAfterSharedLock : SessionType_WriteLock;
    return lockScript.finish();
}

HRESULT Machine::LaunchVMProcess(ISession *, BSTR aType, BSTR aEnvironment, IProgress **aProgress)
{
    // Type and environment are noted before the script can refuse, so a test can inspect failed
    // launches too. The list keeps one entry per launch, the environment only that of the latest.
    launches.push_back(textOf(aType));
    strLaunchEnvironment = textOf(aEnvironment);
    *aProgress = nullptr;
    if (FAILED(launchScript.hrc))
        return launchScript.finish();
    // The machine keeps its own reference and the caller gets another. If no progress object was
    // set, the launch succeeds with a null one.
    if (pLaunchProgress)
        pLaunchProgress->AddRef();
    *aProgress = pLaunchProgress;
    return launchScript.finish();
}

HRESULT Machine::CanShowConsoleWindow(BOOL *aCanShow)
{
    *aCanShow = fCanShowConsoleWindow;
    return S_OK;
}

HRESULT Machine::get_SessionType(BSTR *aType)
{
    *aType = bstrOf(strSessionType);
    return S_OK;
}

// A scripted failure reports window id 0 and not the configured one, then returns the script's
// result.
HRESULT Machine::ShowConsoleWindow(LONG64 *aWinId)
{
    *aWinId = FAILED(showScript.hrc) ? 0 : llConsoleWindowId;
    return showScript.finish();
}

HRESULT Machine::SetGuestPropertyValue(BSTR aName, BSTR aValue)
{
    // A null value is stored as an empty string and does not remove the property.
    guestProperties[textOf(aName)] = textOf(aValue);
    return S_OK;
}

// Sessions and their class object.

void Session::FinalRelease() noexcept
{
    if (pMachine)
        pMachine->Release();
    if (pConsole)
        pConsole->Release();
}

HRESULT Session::get_Type(SessionType *aType)
{
    *aType = enmType;
    return S_OK;
}

HRESULT Session::get_Machine(IMachine **aMachine)
{
    if (pMachine)
        pMachine->AddRef();
    *aMachine = pMachine;
    return S_OK;
}

HRESULT Session::get_Console(IConsole **aConsole)
{
    if (pConsole)
        pConsole->AddRef();
    *aConsole = pConsole;
    return S_OK;
}

HRESULT Session::UnlockMachine()
{
    // Only the type is reset. pMachine stays set, so get_Machine still answers with the last
    // locked machine until another lock replaces it or the session is destroyed.
    ++cUnlocks;
    enmType = SessionType_Null;
    return S_OK;
}

void SessionFactory::FinalRelease() noexcept
{
    // Drops the factory's references to the sessions it made; a session that a caller still holds
    // lives on.
    for (Session *p : sessions)
        p->Release();
    if (pConsole)
        pConsole->Release();
}

// Makes a new Session per call, with the factory's console attached if there is one. Aggregation
// is refused first, then the script may fail the call, so sessions lists only those that were
// really created.
HRESULT SessionFactory::CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject)
{
    *ppvObject = nullptr;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    if (FAILED(script.hrc))
        return script.finish();
    Object<Session> *p = make<Session>();
    if (pConsole)
    {
        pConsole->AddRef();
        p->pConsole = pConsole;
    }
    // The reference from make stays with the factory, so a test can look at the session after the
    // caller has let go of it. QueryInterface adds the caller's reference.
    sessions.push_back(p);
    return p->QueryInterface(riid, ppvObject);
}

void setClassObject(REFCLSID rclsid, IUnknown *pClassObject)
{
    // The registration is keyed by class id and made through the fake class module's function,
    // which takes the id by address.
    fakeapiSetClassObject(&rclsid, pClassObject);
}

HRESULT Machine::get_Accessible(BOOL *aAccessible)
{
    ++cCalls;
    *aAccessible = fAccessible;
    return script.finish();
}

HRESULT Machine::get_State(MachineState *aState)
{
    ++cCalls;
    *aState = enmState;
    return script.finish();
}

// A missing key succeeds with a null string, whereas a key stored with an empty value gives an
// allocated string of length 0. The script is not consulted, so reads keep working while it makes
// writes fail.
HRESULT Machine::GetExtraData(BSTR aKey, BSTR *aValue)
{
    ++cCalls;
    auto it = extraData.find(textOf(aKey));
    *aValue = it == extraData.end() ? nullptr : bstrOf(it->second);
    return S_OK;
}

HRESULT Machine::SetExtraData(BSTR aKey, BSTR aValue)
{
    ++cCalls;
    // Noted before textOf turns null into an empty string, and before the script can refuse. A
    // null value does not erase the key; it is stored as an empty string.
    fLastValueNull = aValue == nullptr;
    if (FAILED(script.hrc))
        return script.finish();
    extraData[textOf(aKey)] = textOf(aValue);
    return S_OK;
}

void Quillstone::FinalRelease() noexcept
{
    for (IMachine *p : machines)
        p->Release();
    for (IGuestOSType *p : guestOSTypes)
        p->Release();
    for (IProgress *p : progressOperations)
        p->Release();
    if (pSystemProperties)
        pSystemProperties->Release();
    if (pEventSource)
        pEventSource->Release();
    if (pHost)
        pHost->Release();
    // Host drives are not in these lists: they belong to the Host, which releases them itself.
    for (auto *pList : {&hardDisks, &dvdImages, &floppyImages})
        for (IMedium *p : *pList)
            p->Release();
}

namespace {

// The new medium carries one reference, which the caller must put into an owning list. A name such
// as "disk" gives the location "/media/disk"; callers that need another location overwrite it.
Medium *makeFakeMedium(const std::u16string &strName, const std::u16string &strId)
{
    Object<Medium> *p = make<Medium>();
    p->strName = strName;
    p->strId = strId;
    p->strLocation = u"/media/" + strName;
    return p;
}

} // namespace

// The list keeps the only reference and the returned pointer is borrowed, so it is valid while the
// medium stays listed or somebody else holds it. Any kind other than hard disk or DVD ends up
// among the floppy images.
Medium *Quillstone::addMedium(DeviceType enmKind, const std::u16string &strMediumName, const std::u16string &strMediumId)
{
    Medium *p = makeFakeMedium(strMediumName, strMediumId);
    if (enmKind == DeviceType_HardDisk)
    {
        p->strFormat = u"QDI";
        hardDisks.push_back(p);
    }
    else if (enmKind == DeviceType_DVD)
        dvdImages.push_back(p);
    else
        floppyImages.push_back(p);
    return p;
}

void Quillstone::clearMedia()
{
    std::vector<std::vector<IMedium *> *> lists{&hardDisks, &dvdImages, &floppyImages};
    // The host's drives are cleared only if a host exists already. Calling host() without this
    // check would create one just to empty it.
    if (pHost)
    {
        lists.push_back(&host()->dvdDrives);
        lists.push_back(&host()->floppyDrives);
    }
    for (auto *pList : lists)
    {
        for (IMedium *p : *pList)
            p->Release();
        pList->clear();
    }
}

// Drops the list's reference, which destroys the medium if nobody else holds one; the pointer may
// then no longer be used. Host drives and child media are not searched, so for them the answer is
// false.
bool Quillstone::removeMedium(IMedium *pMedium)
{
    for (auto *pList : {&hardDisks, &dvdImages, &floppyImages})
    {
        auto const it = std::find(pList->begin(), pList->end(), pMedium);
        if (it != pList->end())
        {
            pList->erase(it);
            pMedium->Release();
            return true;
        }
    }
    return false;
}

HRESULT Quillstone::get_HardDisks(SAFEARRAY **aHardDisks)
{
    *aHardDisks = interfaceArray(hardDisks);
    return S_OK;
}

HRESULT Quillstone::get_DVDImages(SAFEARRAY **aDVDImages)
{
    *aDVDImages = interfaceArray(dvdImages);
    return S_OK;
}

HRESULT Quillstone::get_FloppyImages(SAFEARRAY **aFloppyImages)
{
    *aFloppyImages = interfaceArray(floppyImages);
    return S_OK;
}

void Host::FinalRelease() noexcept
{
    for (IHostUSBDevice *p : usbDevices)
        p->Release();
    for (IHostNetworkInterface *p : networkInterfaces)
        p->Release();
    for (auto *pList : {&dvdDrives, &floppyDrives})
        for (IMedium *p : *pList)
            p->Release();
}

// Builds a medium as for an image, then turns it into a drive: "sr0" first gets "/media/sr0" and
// ends with "/dev/sr0". The host's list owns it and the returned pointer is borrowed. Kinds other
// than DVD go to the floppy drives.
Medium *Host::addDrive(DeviceType enmKind, const std::u16string &strDriveName,
                       const std::u16string &strDriveDescription, const std::u16string &strDriveId)
{
    Medium *p = makeFakeMedium(strDriveName, strDriveId);
    p->strLocation = u"/dev/" + strDriveName;
    p->strDescription = strDriveDescription;
    p->fHostDrive = 1;
    (enmKind == DeviceType_DVD ? dvdDrives : floppyDrives).push_back(p);
    return p;
}

HostUSBDevice *Host::addUSBDevice(USHORT usVendorId, USHORT usProductId, const std::u16string &strManufacturer,
                                  const std::u16string &strProduct)
{
    Object<HostUSBDevice> *p = make<HostUSBDevice>();
    p->usVendorId = usVendorId;
    p->usProductId = usProductId;
    p->strManufacturer = strManufacturer;
    p->strProduct = strProduct;
    // The list takes over the reference from make, so the caller must not release the pointer it
    // gets back.
    usbDevices.push_back(p);
    return p;
}

HRESULT Host::get_USBDevices(SAFEARRAY **aUSBDevices)
{
    *aUSBDevices = interfaceArray(usbDevices);
    return S_OK;
}

HRESULT HostUSBDevice::get_VendorId(USHORT *aVendorId)
{
    *aVendorId = usVendorId;
    return S_OK;
}

HRESULT HostUSBDevice::get_ProductId(USHORT *aProductId)
{
    *aProductId = usProductId;
    return S_OK;
}

HRESULT HostUSBDevice::get_Revision(USHORT *aRevision)
{
    *aRevision = usRevision;
    return S_OK;
}

HRESULT HostUSBDevice::get_Manufacturer(BSTR *aManufacturer)
{
    *aManufacturer = bstrOf(strManufacturer);
    return S_OK;
}

HRESULT HostUSBDevice::get_Product(BSTR *aProduct)
{
    *aProduct = bstrOf(strProduct);
    return S_OK;
}

HRESULT HostUSBDevice::get_SerialNumber(BSTR *aSerialNumber)
{
    *aSerialNumber = bstrOf(strSerialNumber);
    return S_OK;
}

HRESULT HostUSBDevice::get_State(USBDeviceState *aState)
{
    *aState = enmState;
    return S_OK;
}

HRESULT USBDevice::get_VendorId(USHORT *aVendorId)
{
    *aVendorId = usVendorId;
    return S_OK;
}

HRESULT USBDevice::get_ProductId(USHORT *aProductId)
{
    *aProductId = usProductId;
    return S_OK;
}

HRESULT USBDevice::get_Revision(USHORT *aRevision)
{
    *aRevision = usRevision;
    return S_OK;
}

HRESULT USBDevice::get_SerialNumber(BSTR *aSerialNumber)
{
    *aSerialNumber = bstrOf(strSerialNumber);
    return S_OK;
}

HRESULT Host::get_DVDDrives(SAFEARRAY **aDrives)
{
    *aDrives = interfaceArray(dvdDrives);
    return S_OK;
}

HRESULT Host::get_FloppyDrives(SAFEARRAY **aDrives)
{
    *aDrives = interfaceArray(floppyDrives);
    return S_OK;
}

// Matches the id or the name exactly, and the first hit in list order wins when names repeat.
// Listed snapshots must be the fake's own, as the cast is unchecked. A miss returns the code
// without installing an error object.
HRESULT Machine::FindSnapshot(BSTR aNameOrId, ISnapshot **aSnapshot)
{
    std::u16string const strKey = textOf(aNameOrId);
    *aSnapshot = nullptr;
    for (ISnapshot *p : snapshots)
    {
        const Snapshot *pSnapshot = static_cast<Snapshot *>(p);
        if (pSnapshot->strId == strKey || pSnapshot->strName == strKey)
        {
            p->AddRef();
            *aSnapshot = p;
            return S_OK;
        }
    }
    return QUIL_E_OBJECT_NOT_FOUND;
}

HRESULT Snapshot::get_Id(BSTR *aId)
{
    *aId = bstrOf(strId);
    return S_OK;
}

HRESULT Snapshot::get_Name(BSTR *aName)
{
    *aName = bstrOf(strName);
    return S_OK;
}

// Creates the host on first use and keeps the reference from make until FinalRelease. The pointer
// is borrowed; get_Host adds the reference an API caller expects.
Host *Quillstone::host()
{
    if (!pHost)
        pHost = make<Host>();
    return static_cast<Host *>(pHost);
}

HRESULT Quillstone::get_Host(IHost **aHost)
{
    *aHost = host();
    (*aHost)->AddRef();
    return S_OK;
}

// Follows the same pattern as host(): made on demand, owned by the root, borrowed by the test.
// Listeners registered through the API and events fired by a test therefore meet in one object.
EventSource *Quillstone::eventSource()
{
    if (!pEventSource)
        pEventSource = make<EventSource>();
    return pEventSource;
}

HRESULT Quillstone::get_EventSource(IEventSource **aEventSource)
{
    *aEventSource = eventSource();
    (*aEventSource)->AddRef();
    return S_OK;
}

void EventSource::FinalRelease() noexcept
{
    for (Registration &reg : registrations)
        reg.pListener->Release();
}

void EventSource::fire(IEvent *pEvent)
{
    QuilEventType enmType = QuilEventType_Invalid;
    pEvent->get_Type(&enmType);
    // The receivers are collected first because HandleEvent may register or unregister listeners,
    // which would invalidate a loop over registrations. A listener added during delivery does not
    // get the current event.
    std::vector<IEventListener *> targets;
    for (const Registration &reg : registrations)
        for (QuilEventType t : reg.types)
            if (t == enmType)
                targets.push_back(reg.pListener);
    // Delivery is synchronous, in registration order, and the handlers' results are ignored. A
    // listener whose list names the type twice is called twice.
    for (IEventListener *p : targets)
        p->HandleEvent(pEvent);
}

HRESULT EventSource::RegisterListener(IEventListener *aListener, SAFEARRAY *aInteresting, BOOL aActive)
{
    com::SafeArray<QuilEventType> const types(aInteresting);
    Registration reg{aListener, {}, aActive};
    for (size_t i = 0; i < types.size(); ++i)
        reg.types.push_back(types[i]);
    // The registration owns this reference until UnregisterListener or the event source's
    // FinalRelease gives it back.
    aListener->AddRef();
    registrations.push_back(std::move(reg));
    return S_OK;
}

// Removes the first registration of this listener only, so one that registered twice has to
// unregister twice. An unknown listener gives E_INVALIDARG.
HRESULT EventSource::UnregisterListener(IEventListener *aListener)
{
    for (auto it = registrations.begin(); it != registrations.end(); ++it)
        if (it->pListener == aListener)
        {
            // Released before the erase, since the iterator that leads to the pointer is invalid
            // afterwards.
            it->pListener->Release();
            registrations.erase(it);
            return S_OK;
        }
    return E_INVALIDARG;
}

GuestOSType *Quillstone::addGuestOSType(const std::u16string &strId, const std::u16string &strDescription)
{
    Object<GuestOSType> *p = make<GuestOSType>();
    p->strId = strId;
    p->strDescription = strDescription;
    guestOSTypes.push_back(p);
    return p;
}

// Only the description is set here; the caller adjusts the other fields through the returned
// pointer, which the root's list owns.
Progress *Quillstone::addProgress(const std::u16string &strDescription)
{
    Object<Progress> *p = make<Progress>();
    p->strDescription = strDescription;
    progressOperations.push_back(p);
    return p;
}

HRESULT Quillstone::get_Version(BSTR *aVersion)
{
    *aVersion = bstrOf(strVersion);
    return S_OK;
}

HRESULT Quillstone::get_Revision(ULONG *aRevision)
{
    *aRevision = ulRevision;
    return S_OK;
}

HRESULT Quillstone::get_HomeFolder(BSTR *aHomeFolder)
{
    *aHomeFolder = bstrOf(strHomeFolder);
    return S_OK;
}

HRESULT Quillstone::get_InternalNetworks(SAFEARRAY **aInternalNetworks)
{
    *aInternalNetworks = stringArray(internalNetworks);
    return S_OK;
}

HRESULT Quillstone::get_GenericNetworkDrivers(SAFEARRAY **aGenericNetworkDrivers)
{
    *aGenericNetworkDrivers = stringArray(genericNetworkDrivers);
    return S_OK;
}

// The chipset is ignored, so the configured limit holds for all of them.
HRESULT SystemProperties::GetMaxNetworkAdapters(ChipsetType, ULONG *aMaxNetworkAdapters)
{
    *aMaxNetworkAdapters = ulMaxNetworkAdapters;
    return S_OK;
}

HostNetworkInterface *Host::addNetworkInterface(const std::u16string &strInterfaceName, HostNetworkInterfaceType enmType)
{
    auto *p = make<HostNetworkInterface>();
    p->strName = strInterfaceName;
    p->enmType = enmType;
    networkInterfaces.push_back(p);
    return p;
}

HRESULT Host::get_NetworkInterfaces(SAFEARRAY **aNetworkInterfaces)
{
    *aNetworkInterfaces = interfaceArray(networkInterfaces);
    return S_OK;
}

// Nothing is generated: repeated calls return the same configured address until a test changes it.
HRESULT Host::GenerateMACAddress(BSTR *aAddress)
{
    *aAddress = bstrOf(strGeneratedMAC);
    return S_OK;
}

HRESULT HostNetworkInterface::get_InterfaceType(HostNetworkInterfaceType *aType)
{
    *aType = enmType;
    return S_OK;
}

// Made on first request unless the pointer is already set, so an object put there beforehand is
// the one handed out. The root keeps one reference and the caller gets another.
HRESULT Quillstone::get_SystemProperties(ISystemProperties **aSystemProperties)
{
    if (!pSystemProperties)
        pSystemProperties = make<SystemProperties>();
    pSystemProperties->AddRef();
    *aSystemProperties = pSystemProperties;
    return S_OK;
}

HRESULT Quillstone::get_GuestOSTypes(SAFEARRAY **aGuestOSTypes)
{
    *aGuestOSTypes = interfaceArray(guestOSTypes);
    return S_OK;
}

// Compares the whole id, case included. A null id is looked up as an empty string.
HRESULT Quillstone::GetGuestOSType(BSTR aId, IGuestOSType **aType)
{
    std::u16string const strId = textOf(aId);
    for (IGuestOSType *p : guestOSTypes)
        if (static_cast<GuestOSType *>(p)->strId == strId)
        {
            p->AddRef();
            *aType = p;
            return S_OK;
        }
    // The miss installs an error object as well as returning the code. For the id "Foo" its text
    // reads "'Foo' is not a valid Guest OS type".
    setThreadError({{E_INVALIDARG, u"{bde1b3cc-c5ae-4415-bcdf-770ef6d010cf}" /* IQuillstone */, u"Quillstone",
                     u"'" + strId + u"' is not a valid Guest OS type"}});
    return E_INVALIDARG;
}

HRESULT Quillstone::get_ProgressOperations(SAFEARRAY **aOperations)
{
    *aOperations = interfaceArray(progressOperations);
    return S_OK;
}

void SystemProperties::FinalRelease() noexcept
{
    for (IMediumFormat *p : mediumFormats)
        p->Release();
}

// The extension pairs are taken by value and moved into the format, so the caller's vector is
// copied unless it is passed as a temporary or moved.
void SystemProperties::addMediumFormat(const std::u16string &strName,
                                       std::vector<std::pair<std::u16string, DeviceType>> exts)
{
    Object<MediumFormat> *p = make<MediumFormat>();
    p->strName = strName;
    p->extensions = std::move(exts);
    mediumFormats.push_back(p);
}

HRESULT SystemProperties::get_MediumFormats(SAFEARRAY **aMediumFormats)
{
    *aMediumFormats = interfaceArray(mediumFormats);
    return S_OK;
}

HRESULT MediumFormat::get_Name(BSTR *aName)
{
    *aName = bstrOf(strName);
    return S_OK;
}

// Splits the pairs into two parallel arrays: element i of the types belongs to element i of the
// extensions, so both must be filled in the same order and to the same length.
HRESULT MediumFormat::DescribeFileExtensions(SAFEARRAY **aExtensions, SAFEARRAY **aType)
{
    std::vector<std::u16string> names;
    std::vector<DeviceType> types;
    for (const auto &[strExt, enmType] : extensions)
    {
        names.push_back(strExt);
        types.push_back(enmType);
    }
    *aExtensions = stringArray(names);
    *aType = valueArray(types);
    return S_OK;
}

// Three outcomes in this order: a medium already known at that location is returned again, a
// location listed in openable yields a new medium, and anything else fails with an error object.
// Access mode and the flag are ignored.
HRESULT Quillstone::OpenMedium(BSTR aLocation, DeviceType aDeviceType, AccessMode, BOOL, IMedium **aMedium)
{
    // Counts each call, including those that fail or find a known medium. The number also feeds
    // the ids of new media, so these are unique but may have gaps.
    ++cOpenCalls;
    std::u16string const strLocation = textOf(aLocation);
    *aMedium = nullptr;
    for (auto *pList : {&hardDisks, &dvdImages, &floppyImages})
        for (IMedium *p : *pList)
            if (static_cast<Medium *>(p)->strLocation == strLocation)
            {
                // The device type is not compared, so a known location is returned whatever kind
                // was asked for.
                p->AddRef();
                *aMedium = p;
                return S_OK;
            }
    if (std::find(openable.begin(), openable.end(), strLocation) == openable.end())
    {
        setThreadError({{QUIL_E_FILE_ERROR, u"{bde1b3cc-c5ae-4415-bcdf-770ef6d010cf}", u"Quillstone",
                         u"Could not open the medium '" + strLocation + u"'"}});
        return QUIL_E_FILE_ERROR;
    }
    // Takes what follows the last slash: "/a/b.qdi" gives "b.qdi". Without a slash, rfind returns
    // npos, and adding 1 wraps to 0, which keeps the whole text.
    std::u16string const strName = strLocation.substr(strLocation.rfind(u'/') + 1);
    char szId[40];
    // If this is the third call, the id ends in 000000000003. The 24 fixed characters, 12 digits
    // and the terminator take 37 of the 40 bytes.
    std::snprintf(szId, sizeof(szId), "70000000-0000-0000-0000-%012ld", cOpenCalls);
    Medium *p = addMedium(aDeviceType, strName, std::u16string(szId, szId + std::strlen(szId)));
    // Replaces the "/media/" location that addMedium derived from the name, so that the next
    // OpenMedium with the same path finds this medium.
    p->strLocation = strLocation;
    // The list already holds the reference from make; this one is for the caller.
    p->AddRef();
    *aMedium = p;
    return S_OK;
}

HRESULT SystemProperties::get_MinGuestVRAM(ULONG *aMinGuestVRAM)
{
    *aMinGuestVRAM = ulMinGuestVRAM;
    return S_OK;
}

HRESULT SystemProperties::get_MaxGuestVRAM(ULONG *aMaxGuestVRAM)
{
    *aMaxGuestVRAM = ulMaxGuestVRAM;
    return S_OK;
}

HRESULT SystemProperties::get_MinGuestCPUCount(ULONG *aMinGuestCPUCount)
{
    *aMinGuestCPUCount = ulMinGuestCPUCount;
    return S_OK;
}

HRESULT SystemProperties::get_MaxGuestCPUCount(ULONG *aMaxGuestCPUCount)
{
    *aMaxGuestCPUCount = ulMaxGuestCPUCount;
    return S_OK;
}

HRESULT SystemProperties::get_MaxGuestMonitors(ULONG *aMaxGuestMonitors)
{
    *aMaxGuestMonitors = ulMaxGuestMonitors;
    return S_OK;
}

HRESULT SystemProperties::get_MaxBootPosition(ULONG *aMaxBootPosition)
{
    *aMaxBootPosition = ulMaxBootPosition;
    return S_OK;
}

HRESULT SystemProperties::get_SerialPortCount(ULONG *aSerialPortCount)
{
    *aSerialPortCount = ulSerialPortCount;
    return S_OK;
}

HRESULT SystemProperties::get_ParallelPortCount(ULONG *aParallelPortCount)
{
    *aParallelPortCount = ulParallelPortCount;
    return S_OK;
}

HRESULT SystemProperties::get_MinGuestRAM(ULONG *aMinGuestRAM)
{
    *aMinGuestRAM = ulMinGuestRAM;
    return S_OK;
}

HRESULT SystemProperties::get_MaxGuestRAM(ULONG *aMaxGuestRAM)
{
    *aMaxGuestRAM = ulMaxGuestRAM;
    return S_OK;
}

// IDE and floppy give 2, the null bus 0 and any other value 1.
HRESULT SystemProperties::GetMaxDevicesPerPortForStorageBus(StorageBus aBus, ULONG *aMaxDevicesPerPort)
{
    *aMaxDevicesPerPort = aBus == StorageBus_IDE || aBus == StorageBus_Floppy ? 2 : aBus == StorageBus_Null ? 0 : 1;
    return S_OK;
}

HRESULT SystemProperties::GetMaxPortCountForStorageBus(StorageBus aBus, ULONG *aMaxPortCount)
{
    // Indexed by the numeric value of StorageBus, so the order here must follow the enum: value 2
    // gives 30, value 5 gives 8. Converting to ULONG makes a negative value huge, so the one bound
    // check catches both ends and answers 0.
    static constexpr ULONG s_acPorts[] = {0, 2, 30, 16, 1, 8};
    *aMaxPortCount = ULONG(aBus) < std::size(s_acPorts) ? s_acPorts[aBus] : 0;
    return S_OK;
}

HRESULT SystemProperties::GetMaxInstancesOfStorageBus(ChipsetType aChipset, StorageBus aBus, ULONG *aMaxInstances)
{
    // The range test relies on the enum keeping the real buses contiguous from IDE to SAS. Values
    // outside get 0 instances.
    const bool fKnown = aBus >= StorageBus_IDE && aBus <= StorageBus_SAS;
    // Only ICH9 allows several controllers, and only for these three buses: SATA on ICH9 gives 8,
    // while IDE on ICH9 or SATA on another chipset gives 1.
    const bool fMany = aChipset == ChipsetType_ICH9 &&
                       (aBus == StorageBus_SATA || aBus == StorageBus_SCSI || aBus == StorageBus_SAS);
    *aMaxInstances = !fKnown ? 0 : fMany ? 8 : 1;
    return S_OK;
}

HRESULT SystemProperties::GetDeviceTypesForStorageBus(StorageBus aBus, SAFEARRAY **aDeviceTypes)
{
    std::vector<DeviceType> types;
    switch (aBus)
    {
    case StorageBus_IDE:
    case StorageBus_SATA: types = {DeviceType_DVD, DeviceType_HardDisk}; break;
    case StorageBus_SCSI:
    case StorageBus_SAS: types = {DeviceType_HardDisk}; break;
    case StorageBus_Floppy: types = {DeviceType_Floppy}; break;
    // An unknown or null bus succeeds with an array of no elements instead of failing.
    default: break;
    }
    com::SafeArray<DeviceType> arr(types.size());
    for (size_t i = 0; i < types.size(); ++i)
        arr[i] = types[i];
    arr.detachTo(aDeviceTypes);
    return S_OK;
}

HRESULT SystemProperties::GetDefaultIoCacheSettingForStorageController(StorageControllerType aControllerType,
                                                                       BOOL *aEnabled)
{
    *aEnabled = aControllerType == StorageControllerType_PIIX3 || aControllerType == StorageControllerType_PIIX4 ||
                aControllerType == StorageControllerType_ICH6 || aControllerType == StorageControllerType_I82078;
    return S_OK;
}

HRESULT GuestOSType::get_FamilyId(BSTR *aFamilyId)
{
    *aFamilyId = bstrOf(strFamilyId);
    return S_OK;
}

HRESULT GuestOSType::get_FamilyDescription(BSTR *aFamilyDescription)
{
    *aFamilyDescription = bstrOf(strFamilyDescription);
    return S_OK;
}

HRESULT GuestOSType::get_Id(BSTR *aId)
{
    *aId = bstrOf(strId);
    return S_OK;
}

HRESULT GuestOSType::get_Description(BSTR *aDescription)
{
    *aDescription = bstrOf(strDescription);
    return S_OK;
}

HRESULT GuestOSType::get_Is64Bit(BOOL *aIs64Bit)
{
    *aIs64Bit = fIs64Bit;
    return S_OK;
}

HRESULT Progress::get_Description(BSTR *aDescription)
{
    *aDescription = bstrOf(strDescription);
    return S_OK;
}

HRESULT Progress::get_OperationDescription(BSTR *aDescription)
{
    *aDescription = bstrOf(strOperationDescription);
    return S_OK;
}

HRESULT Progress::get_Operation(ULONG *aOperation)
{
    *aOperation = ulOperation;
    return S_OK;
}

HRESULT Progress::get_OperationCount(ULONG *aCount)
{
    *aCount = cOperations;
    return S_OK;
}

HRESULT Progress::get_Cancelable(BOOL *aCancelable)
{
    *aCancelable = fCancelable;
    return S_OK;
}

HRESULT Progress::get_Canceled(BOOL *aCanceled)
{
    *aCanceled = fCanceled;
    return S_OK;
}

HRESULT Progress::get_TimeRemaining(LONG *aSeconds)
{
    *aSeconds = lTimeRemaining;
    return S_OK;
}

HRESULT Progress::Cancel()
{
    // Cancelling is always accepted, even if fCancelable is not set. Only the canceled flag
    // changes: the operation does not become completed, which a test has to set itself.
    ++cCancelCalls;
    fCanceled = TRUE;
    return S_OK;
}

HRESULT Progress::get_Percent(ULONG *aPercent)
{
    *aPercent = ulPercent;
    return S_OK;
}

HRESULT Progress::get_Completed(BOOL *aCompleted)
{
    *aCompleted = fCompleted;
    return S_OK;
}

HRESULT Progress::get_ResultCode(LONG *aResultCode)
{
    *aResultCode = lResultCode;
    return S_OK;
}

void Progress::FinalRelease() noexcept
{
    if (pErrorInfo)
        pErrorInfo->Release();
    if (pInitiator)
        pInitiator->Release();
}

HRESULT Progress::get_Initiator(IUnknown **aInitiator)
{
    // A null initiator is passed on as null with S_OK.
    if (pInitiator)
        pInitiator->AddRef();
    *aInitiator = pInitiator;
    return S_OK;
}

// Ends the operation as failed: it keeps the error object, marks the progress completed and takes
// the result code from the entry, so the three getters agree. The error belongs to this object and
// is not installed as the thread's error.
void Progress::setError(const ErrorEntry &entry)
{
    Object<ErrorInfo> *p = make<ErrorInfo>();
    p->entry = entry;
    // A second call replaces the first error, whose reference is dropped here; a caller that
    // fetched it earlier keeps its own.
    if (pErrorInfo)
        pErrorInfo->Release();
    pErrorInfo = p;
    fCompleted = TRUE;
    lResultCode = entry.lResultCode;
}

HRESULT Progress::get_ErrorInfo(IQuillstoneErrorInfo **aErrorInfo)
{
    if (pErrorInfo)
        pErrorInfo->AddRef();
    *aErrorInfo = pErrorInfo;
    return S_OK;
}

Machine *Quillstone::addMachine(const std::u16string &strName)
{
    Object<Machine> *p = make<Machine>();
    p->strName = strName;
    machines.push_back(p);
    return p;
}

HRESULT Quillstone::get_Machines(SAFEARRAY **aMachines)
{
    *aMachines = interfaceArray(machines);
    return S_OK;
}

// The key may be the name, the id or the settings file path, and the first machine that matches in
// any of these wins. A miss installs an error object that quotes the key.
HRESULT Quillstone::FindMachine(BSTR aNameOrId, IMachine **aMachine)
{
    std::u16string const strName = textOf(aNameOrId);
    for (IMachine *p : machines)
    {
        const Machine *pMachine = static_cast<Machine *>(p);
        // An empty key is compared with names only. Otherwise it would match a machine whose id or
        // settings path happens to be empty.
        if (pMachine->strName == strName || (!strName.empty() && (pMachine->strId == strName ||
                                                                   pMachine->strSettingsFilePath == strName)))
        {
            p->AddRef();
            *aMachine = p;
            return S_OK;
        }
    }
    std::u16string const strText = u"Could not find a registered machine named '" + strName + u"'";
    setThreadError({{QUIL_E_OBJECT_NOT_FOUND, u"{bde1b3cc-c5ae-4415-bcdf-770ef6d010cf}" /* IQuillstone */, u"Quillstone",
                     strText}});
    return QUIL_E_OBJECT_NOT_FOUND;
}

// Purely textual and without a look at the machines: "vm" gives "/machines/vm/vm.quil". The second
// argument is ignored.
HRESULT Quillstone::ComposeMachineFilename(BSTR aName, BSTR, BSTR *aFile)
{
    std::u16string const strName = textOf(aName);
    *aFile = bstrOf(u"/machines/" + strName + u"/" + strName + u".quil");
    return S_OK;
}

HRESULT Quillstone::GetExtraData(BSTR aKey, BSTR *aValue)
{
    auto it = extraData.find(textOf(aKey));
    *aValue = it == extraData.end() ? nullptr : bstrOf(it->second);
    return S_OK;
}

HRESULT Quillstone::SetExtraData(BSTR aKey, BSTR aValue)
{
    // A script of its own makes root writes fail. Unlike on a machine, a refused write returns
    // before fLastValueNull is updated, so the flag describes the last accepted write.
    if (FAILED(setExtraDataScript.hrc))
        return setExtraDataScript.finish();
    fLastValueNull = aValue == nullptr;
    extraData[textOf(aKey)] = textOf(aValue);
    return S_OK;
}

// Members that fail, for captures through base-interface members.

HRESULT MachineStateChangedEvent::get_Source(IEventSource **)
{
    setThreadError({{E_FAIL, u"", u"Event", u"no source"}});
    return E_FAIL;
}

HRESULT FramebufferOverlay::get_Overlay(IFramebufferOverlay **)
{
    setThreadError({{E_FAIL, u"", u"Display", u"no overlay"}});
    return E_FAIL;
}

HRESULT ExtraDataCanChangeEvent::GetVetos(SAFEARRAY **aResult)
{
    *aResult = stringArray({u"busy"});
    // The array has already been stored when the call fails, so the caller meets a failed result
    // together with an out value that still needs freeing.
    setThreadError({{E_FAIL, u"", u"Event", u"vetoed"}});
    return E_FAIL;
}

// Both objects are new and their only reference goes to the caller. The interface is not added to
// networkInterfaces, so get_NetworkInterfaces does not list it.
HRESULT Host::CreateHostOnlyNetworkInterface(IHostNetworkInterface **aHostInterface, IProgress **aProgress)
{
    *aHostInterface = make<HostNetworkInterface>();
    *aProgress = make<Progress>();
    return S_OK;
}

HRESULT Host::get_MemorySize(ULONG *aMemorySize)
{
    *aMemorySize = ulMemorySize;
    return S_OK;
}

HRESULT Host::get_ProcessorCount(ULONG *aCount)
{
    *aCount = ulProcessorCount;
    return S_OK;
}

HRESULT Host::get_ProcessorOnlineCount(ULONG *aCount)
{
    *aCount = ulProcessorOnlineCount;
    return S_OK;
}

HRESULT Host::get_Acceleration3DAvailable(BOOL *aSupported)
{
    *aSupported = fAcceleration3DAvailable;
    return S_OK;
}

// A feature is supported exactly when a test has put it into the list, so an empty list means
// none.
HRESULT Host::GetProcessorFeature(ProcessorFeature aFeature, BOOL *aSupported)
{
    *aSupported = std::find(features.begin(), features.end(), aFeature) != features.end();
    return S_OK;
}

HRESULT Medium::GetProperties(BSTR, SAFEARRAY **, SAFEARRAY **)
{
    return E_FAIL; // stores no arrays
}

HRESULT Medium::get_Id(BSTR *aId)
{
    *aId = bstrOf(strId);
    return S_OK;
}

HRESULT Medium::get_Name(BSTR *aName)
{
    *aName = bstrOf(strName);
    return S_OK;
}

HRESULT Medium::get_Description(BSTR *aDescription)
{
    *aDescription = bstrOf(strDescription);
    return S_OK;
}

HRESULT Medium::get_Location(BSTR *aLocation)
{
    *aLocation = bstrOf(strLocation);
    return S_OK;
}

HRESULT Medium::get_HostDrive(BOOL *aHostDrive)
{
    *aHostDrive = fHostDrive;
    return S_OK;
}

HRESULT Medium::get_State(MediumState *aState)
{
    *aState = enmState;
    return S_OK;
}

HRESULT Medium::get_LastAccessError(BSTR *aLastAccessError)
{
    *aLastAccessError = bstrOf(strLastAccessError);
    return S_OK;
}

// Returns a new object per call, carrying only the capabilities, so comparing pointers from two
// calls says nothing. The reference from make goes straight to the caller.
HRESULT Medium::get_MediumFormat(IMediumFormat **aMediumFormat)
{
    Object<MediumFormat> *p = make<MediumFormat>();
    p->fCapabilities = fFormatCapabilities;
    *aMediumFormat = p;
    return S_OK;
}

HRESULT Medium::RefreshState(MediumState *aState)
{
    ++cRefreshCalls;
    // The hook runs before the state is read, so it can change enmState and have the change
    // returned by this same call.
    if (onRefresh)
        onRefresh(*this);
    *aState = enmState;
    // The state is written even when the script turns the call into a failure.
    return refreshScript.finish();
}

void Medium::FinalRelease() noexcept
{
    for (IMedium *p : children)
        p->Release();
}

// The child inherits the format of its parent and is owned by the children list. The returned
// pointer is borrowed.
Medium *Medium::addChild(const std::u16string &strChildName, const std::u16string &strChildId)
{
    Medium *p = makeFakeMedium(strChildName, strChildId);
    p->strFormat = strFormat;
    // A plain back pointer without a reference. Counting it would make parent and child keep each
    // other alive, and FinalRelease would never run.
    p->pParent = this;
    children.push_back(p);
    return p;
}

HRESULT Medium::get_Size(LONG64 *aSize)
{
    *aSize = cbSize;
    return S_OK;
}

HRESULT Medium::get_LogicalSize(LONG64 *aLogicalSize)
{
    *aLogicalSize = cbLogicalSize;
    return S_OK;
}

HRESULT Medium::get_Format(BSTR *aFormat)
{
    *aFormat = bstrOf(strFormat);
    return S_OK;
}

HRESULT Medium::get_Type(MediumType *aType)
{
    *aType = enmMediumType;
    return S_OK;
}

HRESULT Medium::get_Variant(ULONG *aVariant)
{
    *aVariant = ulVariant;
    return S_OK;
}

HRESULT Medium::get_ReadOnly(BOOL *aReadOnly)
{
    *aReadOnly = fReadOnly;
    return S_OK;
}

HRESULT Medium::get_Parent(IMedium **aParent)
{
    // The stored pointer is not counted, but the one handed out must be, since the caller will
    // release it. A medium with no parent gives null.
    if (pParent)
        pParent->AddRef();
    *aParent = pParent;
    return S_OK;
}

HRESULT Medium::get_Children(SAFEARRAY **aChildren)
{
    *aChildren = interfaceArray(children);
    return S_OK;
}

// A machine without an entry gives an array of no elements and S_OK, not an error.
HRESULT Medium::GetSnapshotIds(BSTR aMachineId, SAFEARRAY **aSnapshotIds)
{
    auto const it = snapshotIds.find(textOf(aMachineId));
    *aSnapshotIds = stringArray(it == snapshotIds.end() ? std::vector<std::u16string>() : it->second);
    return S_OK;
}

HRESULT Medium::get_MachineIds(SAFEARRAY **aMachineIds)
{
    *aMachineIds = stringArray(machineIds);
    return S_OK;
}

void MediumAttachment::FinalRelease() noexcept
{
    if (pMedium)
        pMedium->Release();
}

HRESULT MediumAttachment::get_Type(DeviceType *aType)
{
    *aType = enmType;
    return S_OK;
}

HRESULT MediumAttachment::get_Medium(IMedium **aMedium)
{
    *aMedium = nullptr;
    // The out pointer has been set to null before this, so a scripted failure leaves nothing to
    // release. An attachment without a medium succeeds with null as well.
    if (FAILED(mediumScript.hrc))
        return mediumScript.finish();
    if (pMedium)
        pMedium->AddRef();
    *aMedium = pMedium;
    return S_OK;
}

HRESULT MediumFormat::get_Capabilities(ULONG *aCapabilities)
{
    *aCapabilities = fCapabilities;
    return S_OK;
}

void Console::FinalRelease() noexcept
{
    if (pMachine)
        pMachine->Release();
}

HRESULT Console::get_Machine(IMachine **aMachine)
{
    if (pMachine)
        pMachine->AddRef();
    *aMachine = pMachine;
    return S_OK;
}

HRESULT Console::get_State(MachineState *aState)
{
    *aState = enmState;
    return S_OK;
}

HRESULT Console::Pause()
{
    // Only the call is noted and enmState does not change. The journal is shared with PowerDown,
    // so a test can check the order of the calls.
    journal.emplace_back("Pause");
    return S_OK;
}

HRESULT Console::PowerDown(IProgress **aProgress)
{
    // Noted in the journal, but nothing is powered down. The caller gets a fresh progress object
    // and its only reference.
    journal.emplace_back("PowerDown");
    *aProgress = make<Progress>();
    return S_OK;
}

HRESULT Appliance::get_Path(BSTR *aPath)
{
    *aPath = bstrOf(strPath);
    return S_OK;
}

HRESULT Appliance::GetWarnings(SAFEARRAY **aWarnings)
{
    *aWarnings = stringArray(warnings);
    return S_OK;
}

HRESULT ExtPackFile::get_WhyUnusable(BSTR *aWhyUnusable)
{
    *aWhyUnusable = bstrOf(strWhyUnusable);
    return S_OK;
}

HRESULT HostNetworkInterface::get_Name(BSTR *aName)
{
    *aName = bstrOf(strName);
    return S_OK;
}

namespace {

// Takes a record of an incoming array during the call, because the caller may destroy the array
// afterwards. It reads the first dimension only, and looks into the elements just for strings and
// interface pointers; for other types it keeps the element type and count.
PerformanceCollector::Seen see(SAFEARRAY *psa)
{
    PerformanceCollector::Seen seen;
    seen.fNull = psa == nullptr;
    if (!psa)
        return seen;
    SafeArrayGetVartype(psa, &seen.vt);
    SafeArrayGetIID(psa, &seen.iid);
    seen.cElements = psa->rgsabound[0].cElements;
    for (ULONG i = 0; i < seen.cElements; ++i)
        if (seen.vt == VT_BSTR)
        {
            BSTR bstr = static_cast<BSTR *>(psa->pvData)[i];
            // Kept beside the text because textOf makes a null string look like an empty one.
            seen.nullStrings.push_back(bstr == nullptr);
            seen.strings.push_back(textOf(bstr));
        }
        else if (seen.vt == VT_DISPATCH || seen.vt == VT_UNKNOWN)
        {
            IUnknown *p = static_cast<IUnknown **>(psa->pvData)[i];
            // The recorded pointers are not counted and serve for comparison. The reference count
            // is read now, as it may change once the call returns; a null element is recorded with
            // 0.
            seen.objects.push_back(p);
            seen.objectRefs.push_back(p ? refCount(p) : 0);
        }
    return seen;
}

} // namespace

HRESULT PerformanceCollector::QueryMetricsData(SAFEARRAY *aMetricNames, SAFEARRAY *aObjects,
                                               SAFEARRAY **aReturnMetricNames, SAFEARRAY **aReturnObjects,
                                               SAFEARRAY **aReturnUnits, SAFEARRAY **aReturnScales,
                                               SAFEARRAY **aReturnSequenceNumbers, SAFEARRAY **aReturnDataIndices,
                                               SAFEARRAY **aReturnDataLengths, SAFEARRAY **aReturnData)
{
    // Both incoming arrays are recorded before the results are built, so a test can check how its
    // caller passed them.
    names = see(aMetricNames);
    objects = see(aObjects);
    *aReturnMetricNames = stringArray({u"CPU/Load", u"RAM/Usage"});
    // Two elements with only the first one set, so a caller meets an object and a null side by
    // side. The object is this collector itself, with a reference that the array owns.
    com::SafeIfaceArray<IUnknown> arr(2);
    arr[0] = static_cast<IPerformanceCollector *>(this);
    arr[0]->AddRef();
    arr.detachTo(aReturnObjects);
    *aReturnUnits = stringArray({u"%", u"kB"});
    *aReturnScales = valueArray<ULONG>({1000, 1});
    *aReturnSequenceNumbers = valueArray<ULONG>({7, 8});
    *aReturnDataIndices = valueArray<ULONG>({0, 2});
    *aReturnDataLengths = valueArray<ULONG>({2, 1});
    *aReturnData = valueArray<LONG>({-5, 6, 1024});
    // The results describe two metrics over one flat data array. Index 0 and length 2 select -5
    // and 6 for "CPU/Load"; index 2 and length 1 select 1024 for "RAM/Usage".
    return S_OK;
}

HRESULT MachineDebugger::WritePhysicalMemory(LONG64, ULONG, SAFEARRAY *aBytes)
{
    // The element type is recorded on its own because the typed wrapper below treats the data as
    // bytes whatever the caller declared.
    SafeArrayGetVartype(aBytes, &vtSeen);
    com::SafeArray<BYTE> arr(aBytes);
    // Copied out, so the bytes can still be checked after the caller has destroyed its array.
    // Address and size are ignored; the length comes from the array.
    bytesSeen.assign(arr.raw(), arr.raw() + arr.size());
    return S_OK;
}

HRESULT Machine::get_SettingsFilePath(BSTR *aPath)
{
    *aPath = bstrOf(strSettingsFilePath);
    return S_OK;
}

HRESULT Quillstone::get_SettingsFilePath(BSTR *aPath)
{
    *aPath = bstrOf(strSettingsFilePath);
    return S_OK;
}

} // namespace fakeapi
