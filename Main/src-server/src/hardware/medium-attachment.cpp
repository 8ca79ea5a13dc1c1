// The medium attachment's internal operations.
#include <server/hardware/medium-attachment.h>

#include <server/hardware/bandwidth-control.h>

#include <main/state-names.h>

#include <algorithm>
#include <cstring>

MediumAttachment::MediumAttachment() = default;
MediumAttachment::~MediumAttachment() = default;

HRESULT MediumAttachment::init(Machine *aParent, IMedium *aMedium, const com::Bstr &aControllerName, LONG aPort,
                               LONG aDevice, DeviceType aType, bool aImplicit, bool aPassthrough, bool aTempEject,
                               bool aNonRotational, const com::Utf8Str &strBandwidthGroup)
{
    if (aType == DeviceType_HardDisk && !aMedium)
        return E_INVALIDARG;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mParent = aParent;
    mEjected = false;
    mData.allocate();
    mData->pMedium = aMedium;
    mData->strBandwidthGroup = strBandwidthGroup;
    if (!aControllerName.isEmpty())
        mData->bstrControllerName = aControllerName;
    mData->lPort = aPort;
    mData->lDevice = aDevice;
    mData->type = aType;
    mData->fPassthrough = aPassthrough;
    mData->fTempEject = aTempEject;
    mData->fNonRotational = aNonRotational;
    mData->fImplicit = aImplicit;
    autoInitScope.markSucceeded();

    // The controller's name up to its first separator, or its first four characters.
    com::Utf8Str const strController(aControllerName);
    size_t cchController = std::strcspn(strController.c_str(), " \t:-");
    if (cchController == strController.length())
        cchController = std::min<size_t>(cchController, 4);
    mLogName = com::Utf8StrFmt("MA%p[%.*s:%u:%u:%s%s]", static_cast<void *>(this), static_cast<int>(cchController),
                               strController.c_str(), static_cast<unsigned>(aPort), static_cast<unsigned>(aDevice),
                               deviceTypeToString(aType), aImplicit ? ":I" : "");
    return S_OK;
}

HRESULT MediumAttachment::initCopy(Machine *aParent, MediumAttachment *aThat)
{
    AutoCaller thatCaller(aThat);
    if (FAILED(thatCaller.rc()))
        return thatCaller.rc();
    util::AutoReadLock alock(aThat);
    const BackupableMediumAttachmentData &rThat = *aThat->mData.data();
    return init(aParent, rThat.pMedium, rThat.bstrControllerName, rThat.lPort, rThat.lDevice, rThat.type,
                false /*aImplicit*/, rThat.fPassthrough, rThat.fTempEject, rThat.fNonRotational,
                rThat.strBandwidthGroup);
}

void MediumAttachment::uninit()
{
    uninitData();
}

bool MediumAttachment::isAt(const com::Bstr &aControllerName, LONG aPort, LONG aDevice) const
{
    return mData->bstrControllerName == aControllerName && mData->lPort == aPort && mData->lDevice == aDevice;
}

void MediumAttachment::changeMedium(IMedium *aMedium)
{
    mData.backup();
    mData->pMedium = aMedium;
    mData->fImplicit = false;
    mEjected = false;
}

void MediumAttachment::changePassthrough(bool aPassthrough)
{
    mData.backup();
    mData->fPassthrough = aPassthrough;
}

void MediumAttachment::changeTempEject(bool aTempEject)
{
    mData.backup();
    mData->fTempEject = aTempEject;
}

void MediumAttachment::changeNonRotational(bool aNonRotational)
{
    mData.backup();
    mData->fNonRotational = aNonRotational;
}

void MediumAttachment::changeBandwidthGroup(const com::Utf8Str &aBandwidthGroup)
{
    mData.backup();
    mData->strBandwidthGroup = aBandwidthGroup;
}

void MediumAttachment::changeParentMachine(Machine *aMachine)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    util::AutoWriteLock alock(this);
    mParent = aMachine;
}

HRESULT MediumAttachment::get_Medium(IMedium **aHardDisk)
{
    HRESULT const hrc = outPointerCheck(aHardDisk, "aHardDisk");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    mData->pMedium.queryInterfaceTo(aHardDisk);
    return S_OK;
}

// Controller, port, device and type never change, but the record they sit in does (a change
// backs it up, a rollback frees the copy): all getters read under the lock.
HRESULT MediumAttachment::get_Controller(BSTR *aController)
{
    return getField(aController, "aController", [](const auto &d) { return com::Utf8Str(d.bstrControllerName); });
}

HRESULT MediumAttachment::get_Port(LONG *aPort)
{
    return getField(aPort, "aPort", [](const auto &d) { return d.lPort; });
}

HRESULT MediumAttachment::get_Device(LONG *aDevice)
{
    return getField(aDevice, "aDevice", [](const auto &d) { return d.lDevice; });
}

HRESULT MediumAttachment::get_Type(DeviceType *aType)
{
    return getField(aType, "aType", [](const auto &d) { return d.type; });
}

HRESULT MediumAttachment::get_Passthrough(BOOL *aPassthrough)
{
    return getField(aPassthrough, "aPassthrough", [](const auto &d) { return d.fPassthrough ? TRUE : FALSE; });
}

HRESULT MediumAttachment::get_TemporaryEject(BOOL *aTemporaryEject)
{
    return getField(aTemporaryEject, "aTemporaryEject", [](const auto &d) { return d.fTempEject ? TRUE : FALSE; });
}

HRESULT MediumAttachment::get_IsEjected(BOOL *aEjected)
{
    return getField(aEjected, "aEjected", [this](const auto &) { return mEjected ? TRUE : FALSE; });
}

HRESULT MediumAttachment::get_NonRotational(BOOL *aNonRotational)
{
    return getField(aNonRotational, "aNonRotational",
                    [](const auto &d) { return d.fNonRotational ? TRUE : FALSE; });
}

HRESULT MediumAttachment::get_BandwidthGroup(IBandwidthGroup **aBwGroup)
{
    HRESULT hrc = outPointerCheck(aBwGroup, "aBwGroup");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aBwGroup = nullptr;
    BandwidthControl *pControl = hardware::machineBandwidthControl(mParent);
    if (mData->strBandwidthGroup.isEmpty() || !pControl)
        return S_OK;
    ComObjPtr<BandwidthGroup> pGroup;
    hrc = pControl->getBandwidthGroupByName(mData->strBandwidthGroup, pGroup, true);
    if (FAILED(hrc))
        return hrc;
    pGroup.queryInterfaceTo(aBwGroup);
    return S_OK;
}
