// The fake machine with storage.
#include "storage-fakes.h"

#include "QuilAPI.h"
#include "QuilAPINotImpl.h"

#include <api/com-base.h>

#include <algorithm>

namespace {

// Serves a machine's storage interface out of two in-memory lists, one of controllers and one of
// attachments. A changing call first goes through the machine's record(), and the lists change
// only if that returns success, so a failure leaves the state as it was. Controller objects hold
// only the machine and a name and read the list again on each query, while attachment objects
// carry a copy made when they were handed out. Both keep a plain pointer to the machine, which
// therefore has to outlive them. Media are stored as ids and turned back into objects through the
// root's lists.
QString storageFakeText(BSTR bstr)
{
    return COMBase::fromBSTR(bstr);
}

// Gives the medium's id as text, or a null string for a null medium, which is how "no medium"
// reaches the attachment list.
QString storageFakeMediumId(IMedium *pMedium)
{
    if (!pMedium)
        return QString();
    BSTR bstrId = nullptr;
    pMedium->get_Id(&bstrId);
    const QString strId = COMBase::fromBSTR(bstrId);
    // A string returned through a COM out parameter belongs to the caller, so it is freed here
    // once strId has been made from it.
    SysFreeString(bstrId);
    return strId;
}

/** A controller object: its values are the owner's record of that name. */
class StorageFakeController : public com::ComObjectRoot,
                              public quilapifake::IStorageControllerNotImpl,
                              public com::SupportErrorInfoImpl<StorageFakeController>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<StorageFakeController, IStorageController>();
    }
    // Not reference counted. newController() sets it directly after creation, and record()
    // dereferences it without a check.
    StorageSettingsMachine *pOwner = nullptr;
    QString strName;

    // Looks the controller up by name at each call, so a change made through one object shows in
    // every other object of that name. Once the controller is removed, the getters report the
    // defaults: null bus, null type, 0 ports. The machine's own record(), used by the setters
    // below, is a different method that notes calls.
    StorageSettingsMachine::Controller record() const
    {
        const StorageSettingsMachine::Controller *p = pOwner->controller(strName);
        return p ? *p : StorageSettingsMachine::Controller();
    }
    HRESULT get_Name(BSTR *aName) override
    {
        *aName = COMBase::toBSTR(strName);
        return S_OK;
    }
    HRESULT get_Bus(StorageBus *aBus) override
    {
        *aBus = record().bus;
        return S_OK;
    }
    HRESULT get_ControllerType(StorageControllerType *aType) override
    {
        *aType = record().type;
        return S_OK;
    }
    HRESULT get_PortCount(ULONG *aCount) override
    {
        *aCount = record().portCount;
        return S_OK;
    }
    HRESULT get_UseHostIOCache(BOOL *aUse) override
    {
        *aUse = record().useHostIOCache;
        return S_OK;
    }
    // Only SATA takes its limits from the machine, by default 1 to 30. Other buses report 1 for
    // both limits, and so does a removed controller, whose bus reads as null.
    HRESULT get_MinPortCount(ULONG *aCount) override
    {
        *aCount = record().bus == StorageBus_SATA ? pOwner->ulMinPortCount : 1;
        return S_OK;
    }
    HRESULT get_MaxPortCount(ULONG *aCount) override
    {
        *aCount = record().bus == StorageBus_SATA ? pOwner->ulMaxPortCount : 1;
        return S_OK;
    }
    HRESULT put_ControllerType(StorageControllerType aType) override
    {
        // The note carries the controller's name in front of the call and the enum as its number.
        const HRESULT hrc = pOwner->record(strName + ".SetControllerType", QString::number(aType), QString(), {});
        // The controller is looked up again because it may have been removed while this object was
        // still held; the call then succeeds without changing anything.
        if (SUCCEEDED(hrc) && pOwner->controller(strName))
            pOwner->controller(strName)->type = aType;
        return hrc;
    }
    HRESULT put_UseHostIOCache(BOOL aUse) override
    {
        // BOOL is an integer type, so TRUE is noted as "IDE.SetUseHostIOCache(1)" and not as a
        // word.
        const HRESULT hrc = pOwner->record(strName + ".SetUseHostIOCache", QString::number(aUse), QString(), {});
        if (SUCCEEDED(hrc) && pOwner->controller(strName))
            pOwner->controller(strName)->useHostIOCache = aUse;
        return hrc;
    }
    HRESULT put_PortCount(ULONG aCount) override
    {
        // The count is noted and stored as given; the minimum and maximum getters only report
        // limits and play no part here.
        const HRESULT hrc = pOwner->record(strName + ".SetPortCount", QString::number(aCount), QString(), {});
        if (SUCCEEDED(hrc) && pOwner->controller(strName))
            pOwner->controller(strName)->portCount = aCount;
        return hrc;
    }
};

/** An attachment as the owner held it when it was handed out. */
class StorageFakeAttachment : public com::ComObjectRoot,
                              public quilapifake::IMediumAttachmentNotImpl,
                              public com::SupportErrorInfoImpl<StorageFakeAttachment>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<StorageFakeAttachment, IMediumAttachment>();
    }
    // Needed only to find the medium, since data holds just its id.
    const StorageSettingsMachine *pOwner = nullptr;
    // A copy, so a later mount or detach on the machine does not alter an attachment already
    // handed out. To see the change, the caller has to fetch the attachment again.
    StorageSettingsMachine::Attachment data;

    // The medium is searched for at the time of the call. An empty or unknown id gives a null
    // medium together with S_OK, so an empty drive is not an error.
    HRESULT get_Medium(IMedium **aMedium) override
    {
        *aMedium = pOwner->mediumById(data.mediumId);
        // mediumById() lends its pointer without adding a reference, while a COM caller releases
        // what it receives; this reference balances that release.
        if (*aMedium)
            (*aMedium)->AddRef();
        return S_OK;
    }
    HRESULT get_Controller(BSTR *aName) override
    {
        *aName = COMBase::toBSTR(data.controller);
        return S_OK;
    }
    HRESULT get_Port(LONG *aPort) override
    {
        *aPort = data.port;
        return S_OK;
    }
    HRESULT get_Device(LONG *aDevice) override
    {
        *aDevice = data.device;
        return S_OK;
    }
    HRESULT get_Type(DeviceType *aType) override
    {
        *aType = data.type;
        return S_OK;
    }
    HRESULT get_Passthrough(BOOL *aOn) override
    {
        *aOn = data.passthrough;
        return S_OK;
    }
    HRESULT get_TemporaryEject(BOOL *aOn) override
    {
        *aOn = data.tempEject;
        return S_OK;
    }
    HRESULT get_NonRotational(BOOL *aOn) override
    {
        *aOn = data.nonRotational;
        return S_OK;
    }
};

// Moves the kept elements forward in their old order, then cuts off the rest. If nothing matches,
// the list stays as it is.
template <class T, class P>
void storageFakeRemoveIf(QList<T> &list, P predicate)
{
    list.erase(std::remove_if(list.begin(), list.end(), predicate), list.end());
}

template <class I>
SAFEARRAY *storageFakeArray(const std::vector<I *> &list)
{
    /* The array takes over the references made by the caller. */
    com::SafeIfaceArray<I> arr(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        arr[i] = list[i];
    SAFEARRAY *psa = nullptr;
    // Gives the array up to psa, so that it survives the end of arr and passes to the caller.
    arr.detachTo(&psa);
    return psa;
}

} // namespace

void StorageSettingsMachine::addController(const QString &strName, StorageBus enmBus, StorageControllerType enmType,
                                           ULONG cPorts)
{
    // Names are not compared with those already listed. With two equal names, controller() finds
    // the one added first.
    m_controllers << Controller{strName, enmBus, enmType, cPorts, FALSE};
}

void StorageSettingsMachine::addAttachment(const QString &strController, LONG lPort, LONG lDevice, DeviceType enmType,
                                           const QString &strMediumId)
{
    // The three flags keep their FALSE defaults. The slot is not checked for an earlier entry
    // either, and attachment() would return the first one.
    Attachment att;
    att.controller = strController;
    att.port = lPort;
    att.device = lDevice;
    att.type = enmType;
    att.mediumId = strMediumId;
    m_attachments << att;
}

QList<StorageSettingsMachine::Controller> StorageSettingsMachine::controllers() const
{
    // Returned by value, so the caller's list stays as it is when the machine changes later.
    return m_controllers;
}

QList<StorageSettingsMachine::Attachment> StorageSettingsMachine::attachments() const
{
    return m_attachments;
}

// The result points into the list itself, so that setters can write through it. Use it at once:
// adding or removing a controller can make it invalid.
StorageSettingsMachine::Controller *StorageSettingsMachine::controller(const QString &strName)
{
    for (Controller &c : m_controllers)
        if (c.name == strName)
            return &c;
    return nullptr;
}

// Name, port and device together identify a slot. As with controller(), the pointer holds only
// until the list next changes.
StorageSettingsMachine::Attachment *StorageSettingsMachine::attachment(const QString &strController, LONG lPort,
                                                                       LONG lDevice)
{
    for (Attachment &a : m_attachments)
        if (a.controller == strController && a.port == lPort && a.device == lDevice)
            return &a;
    return nullptr;
}

IMedium *StorageSettingsMachine::mediumById(const QString &strId) const
{
    // The empty id must stop here: storageFakeMediumId() gives an empty string for a null pointer,
    // so a null list entry would otherwise count as a match.
    if (!pRoot || strId.isEmpty())
        return nullptr;
    std::vector<const std::vector<IMedium *> *> lists{&pRoot->hardDisks, &pRoot->dvdImages, &pRoot->floppyImages};
    // Host drives are searched last, and only when the root has a host.
    if (pRoot->pHost)
    {
        lists.push_back(&pRoot->host()->dvdDrives);
        lists.push_back(&pRoot->host()->floppyDrives);
    }
    for (const auto *pList : lists)
        for (IMedium *p : *pList)
            if (storageFakeMediumId(p) == strId)
                return p;
    return nullptr;
}

HRESULT StorageSettingsMachine::notFound(const QString &strCall, const QString &strArguments)
{
    // The failed lookup is noted like any other call. The result of record() is dropped, because
    // the missing object decides the outcome.
    record(strCall, strArguments, QString(), {});
    return fakeapi::Script{E_INVALIDARG, {{E_INVALIDARG, u"", u"Machine", u"No such object"}}}.finish();
}

// Makes a new object at each call, even for the same name. Its first reference goes to whoever
// receives the pointer.
IStorageController *StorageSettingsMachine::newController(const QString &strName)
{
    auto *p = fakeapi::make<StorageFakeController>();
    p->pOwner = this;
    p->strName = strName;
    return p;
}

HRESULT StorageSettingsMachine::get_StorageControllers(SAFEARRAY **aControllers)
{
    // Listing is not noted among the calls, unlike the lookup by name.
    std::vector<IStorageController *> list;
    for (const Controller &c : m_controllers)
        list.push_back(newController(c.name));
    *aControllers = storageFakeArray(list);
    return S_OK;
}

HRESULT StorageSettingsMachine::GetMediumAttachmentsOfController(BSTR aName, SAFEARRAY **aAttachments)
{
    const QString strName = storageFakeText(aName);
    std::vector<IMediumAttachment *> list;
    for (const Attachment &a : m_attachments)
    {
        // An unknown controller name matches nothing and gives an empty array with S_OK, not the
        // error of notFound().
        if (a.controller != strName)
            continue;
        auto *p = fakeapi::make<StorageFakeAttachment>();
        p->pOwner = this;
        p->data = a;
        list.push_back(p);
    }
    *aAttachments = storageFakeArray(list);
    return S_OK;
}

HRESULT StorageSettingsMachine::GetStorageControllerByName(BSTR aName, IStorageController **aController)
{
    const QString strName = storageFakeText(aName);
    *aController = nullptr;
    // Checked before record(), because notFound() makes the note itself; the other order would
    // note a failed lookup twice.
    if (!controller(strName))
        return notFound("GetStorageControllerByName", strName);
    const HRESULT hrc = record("GetStorageControllerByName", strName, QString(), {});
    if (SUCCEEDED(hrc))
        *aController = newController(strName);
    return hrc;
}

HRESULT StorageSettingsMachine::AddStorageController(BSTR aName, StorageBus aBus, IStorageController **aController)
{
    const QString strName = storageFakeText(aName);
    *aController = nullptr;
    // The bus is noted as its number, as in "AddStorageController(SATA,2)".
    const HRESULT hrc = record("AddStorageController", QString("%1,%2").arg(strName).arg(aBus), QString(), {});
    if (FAILED(hrc))
        return hrc;
    // The new controller starts with a null type and 0 ports; the caller sets both through the
    // returned object.
    addController(strName, aBus, StorageControllerType_Null);
    *aController = newController(strName);
    return S_OK;
}

HRESULT StorageSettingsMachine::RemoveStorageController(BSTR aName)
{
    const QString strName = storageFakeText(aName);
    const HRESULT hrc = record("RemoveStorageController", strName, QString(), {});
    if (SUCCEEDED(hrc))
    {
        storageFakeRemoveIf(m_controllers, [&](const Controller &c) { return c.name == strName; });
        // Attachments refer to their controller by name alone. Left in the list, they would turn
        // up again under a new controller of the same name.
        storageFakeRemoveIf(m_attachments, [&](const Attachment &a) { return a.controller == strName; });
    }
    return hrc;
}

HRESULT StorageSettingsMachine::GetMediumAttachment(BSTR aName, LONG aPort, LONG aDevice,
                                                    IMediumAttachment **aAttachment)
{
    const QString strName = storageFakeText(aName);
    const QString strArguments = QString("%1,%2,%3").arg(strName).arg(aPort).arg(aDevice);
    *aAttachment = nullptr;
    const Attachment *pAttachment = attachment(strName, aPort, aDevice);
    if (!pAttachment)
        return notFound("GetMediumAttachment", strArguments);
    const HRESULT hrc = record("GetMediumAttachment", strArguments, QString(), {});
    if (SUCCEEDED(hrc))
    {
        auto *p = fakeapi::make<StorageFakeAttachment>();
        p->pOwner = this;
        // Copies the entry, so the object does not depend on the pointer into the list.
        p->data = *pAttachment;
        *aAttachment = p;
    }
    return hrc;
}

// Shared path of the calls that address a slot: build the argument text, note the call, and run
// change only on success. It does not check that the slot exists; that is left to change.
template <class F>
HRESULT StorageSettingsMachine::deviceCall(const char *pszCall, BSTR aName, LONG aPort, LONG aDevice,
                                           const QString &strMore, F change)
{
    const QString strName = storageFakeText(aName);
    QString strArguments = QString("%1,%2,%3").arg(strName).arg(aPort).arg(aDevice);
    // Null and empty differ here. DetachDevice passes a null string and gets "IDE,0,0", whereas an
    // empty but non-null string would add a trailing comma.
    if (!strMore.isNull())
        strArguments += "," + strMore;
    const HRESULT hrc = record(pszCall, strArguments, QString(), {});
    if (SUCCEEDED(hrc))
        change(strName);
    return hrc;
}

HRESULT StorageSettingsMachine::AttachDevice(BSTR aName, LONG aPort, LONG aDevice, DeviceType aType, IMedium *aMedium)
{
    const QString strId = storageFakeMediumId(aMedium);
    // Without a medium the id is empty and the note ends in a comma, as in "IDE,1,0,2,". The
    // lambda may capture by reference because deviceCall() runs it before returning.
    return deviceCall("AttachDevice", aName, aPort, aDevice, QString("%1,%2").arg(aType).arg(strId),
                      [&](const QString &strName) { addAttachment(strName, aPort, aDevice, aType, strId); });
}

HRESULT StorageSettingsMachine::DetachDevice(BSTR aName, LONG aPort, LONG aDevice)
{
    return deviceCall("DetachDevice", aName, aPort, aDevice, QString(), [&](const QString &strName) {
        storageFakeRemoveIf(m_attachments, 
            [&](const Attachment &a) { return a.controller == strName && a.port == aPort && a.device == aDevice; });
    });
}

HRESULT StorageSettingsMachine::MountMedium(BSTR aName, LONG aPort, LONG aDevice, IMedium *aMedium, BOOL aForce)
{
    // A null medium gives an empty id, which empties the drive. The arguments then read
    // "IDE,1,0,,1" when aForce is 1; the flag is noted but has no other effect.
    const QString strId = storageFakeMediumId(aMedium);
    return deviceCall("MountMedium", aName, aPort, aDevice, QString("%1,%2").arg(strId).arg(aForce),
                      [&](const QString &strName) {
                          // With nothing attached at the slot, the call is still noted and
                          // succeeds, but no entry is made.
                          if (Attachment *p = attachment(strName, aPort, aDevice))
                              p->mediumId = strId;
                      });
}

HRESULT StorageSettingsMachine::PassthroughDevice(BSTR aName, LONG aPort, LONG aDevice, BOOL aOn)
{
    // The flag becomes the fourth argument, so switching it off for IDE port 1, device 0 is noted
    // as "IDE,1,0,0".
    return deviceCall("PassthroughDevice", aName, aPort, aDevice, QString::number(aOn), [&](const QString &strName) {
        if (Attachment *p = attachment(strName, aPort, aDevice))
            p->passthrough = aOn;
    });
}

HRESULT StorageSettingsMachine::TemporaryEjectDevice(BSTR aName, LONG aPort, LONG aDevice, BOOL aOn)
{
    return deviceCall("TemporaryEjectDevice", aName, aPort, aDevice, QString::number(aOn), [&](const QString &strName) {
        if (Attachment *p = attachment(strName, aPort, aDevice))
            p->tempEject = aOn;
    });
}

HRESULT StorageSettingsMachine::NonRotationalDevice(BSTR aName, LONG aPort, LONG aDevice, BOOL aOn)
{
    return deviceCall("NonRotationalDevice", aName, aPort, aDevice, QString::number(aOn), [&](const QString &strName) {
        if (Attachment *p = attachment(strName, aPort, aDevice))
            p->nonRotational = aOn;
    });
}

StorageSettingsMachine *addStorageMachine(fakeapi::Quillstone &root, const std::u16string &strName,
                                          const std::u16string &strId)
{
    fakeapi::Object<StorageSettingsMachine> *p = fakeapi::make<StorageSettingsMachine>();
    p->strName = strName;
    p->strId = strId;
    // The name appears twice: a machine "vm" gets "/machines/vm/vm.quil".
    p->strSettingsFilePath = u"/machines/" + strName + u"/" + strName + u".quil";
    // Without the root, mediumById() returns null for every id and all attachments would look
    // empty.
    p->pRoot = &root;
    root.machines.push_back(p);
    return p;
}
