// The bandwidth control's list of groups and the groups' own records.
#include <server/hardware/bandwidth-control.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <algorithm>

BandwidthGroup::BandwidthGroup() = default;
BandwidthGroup::~BandwidthGroup() = default;

HRESULT BandwidthGroup::init(BandwidthControl *aParent, const com::Utf8Str &aName, BandwidthGroupType aType,
                             ULONG aMaxMbPerSec)
{
    if (!aParent || aName.isEmpty())
    {
        reportAssertion("aParent && !aName.isEmpty()", __FILE__, __LINE__, "BandwidthGroup::init");
        return E_INVALIDARG;
    }
    if (aType != BandwidthGroupType_Disk && aType != BandwidthGroupType_Network)
        return setError(E_INVALIDARG, "Invalid bandwidth group type type");
    return initNew(aParent, "BandwidthGroup::init", [&] {
        mData->strName = aName;
        mData->enmType = aType;
        mData->cMaxMbPerSec = aMaxMbPerSec;
        return S_OK;
    });
}

HRESULT BandwidthGroup::init(BandwidthControl *aParent, BandwidthGroup *aThat, bool aReshare)
{
    if (!aReshare)
        return initFrom(aParent, aThat, false, "aParent && aThat", "BandwidthGroup::init", hardware::noFill);
    if (!aParent || !aThat)
    {
        reportAssertion("aParent && aThat", __FILE__, __LINE__, "BandwidthGroup::init");
        return E_INVALIDARG;
    }
    return initReshared(aParent, aThat);
}

HRESULT BandwidthGroup::initCopy(BandwidthControl *aParent, BandwidthGroup *aThat)
{
    return initFrom(aParent, aThat, true, "aParent && aThat", "BandwidthGroup::initCopy", hardware::noFill);
}

void BandwidthGroup::uninit()
{
    uninitData();
}

void BandwidthGroup::reference()
{
    util::AutoWriteLock alock(this);
    mData.backup();
    ++mData->cReferences;
}

void BandwidthGroup::release()
{
    util::AutoWriteLock alock(this);
    mData.backup();
    --mData->cReferences;
}

// The name and type never change, but a rollback frees the record they sit in: the read lock
// keeps the record while they are copied.
HRESULT BandwidthGroup::get_Name(BSTR *aName)
{
    return getField(aName, "aName", [](const auto &d) { return d.strName; });
}

HRESULT BandwidthGroup::get_Type(BandwidthGroupType *aType)
{
    return getField(aType, "aType", [](const auto &d) { return d.enmType; });
}

HRESULT BandwidthGroup::get_Reference(ULONG *aReferences)
{
    return getField(aReferences, "aReferences", [](const auto &d) { return d.cReferences; });
}

HRESULT BandwidthGroup::get_MaxMbPerSec(ULONG *aMaxMbPerSec)
{
    return getField(aMaxMbPerSec, "aMaxMbPerSec", [](const auto &d) { return d.cMaxMbPerSec; });
}

HRESULT BandwidthGroup::put_MaxMbPerSec(ULONG aMaxMbPerSec)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    Machine *pMachine = mParent->getMachine();
    bool fInPlace = false;
    HRESULT const hrc = hardware::unguardedWriteCheck(this, pMachine, &fInPlace);
    if (FAILED(hrc))
        return hrc;
    {
        util::AutoWriteLock alock(this);
        if (!fInPlace)
            mData.backup();
        mData->cMaxMbPerSec = aMaxMbPerSec;
    }
    hardware::onBandwidthGroupChange(pMachine, this);
    return S_OK;
}

BandwidthControl::BandwidthControl() = default;
BandwidthControl::~BandwidthControl() = default;

HRESULT BandwidthControl::init(Machine *aParent)
{
    if (!aParent)
    {
        reportAssertion("aParent", __FILE__, __LINE__, "BandwidthControl::init");
        return E_INVALIDARG;
    }
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mParent = aParent;
    mGroups.allocate();
    autoInitScope.markSucceeded();
    return S_OK;
}

HRESULT BandwidthControl::init(Machine *aParent, BandwidthControl *aThat)
{
    return initFrom(aParent, aThat, false);
}

HRESULT BandwidthControl::initCopy(Machine *aParent, BandwidthControl *aThat)
{
    return initFrom(aParent, aThat, true);
}

HRESULT BandwidthControl::initFrom(Machine *aParent, BandwidthControl *aThat, bool fCopy)
{
    if (!aParent || !aThat)
    {
        reportAssertion("aParent && aThat", __FILE__, __LINE__,
                        fCopy ? "BandwidthControl::initCopy" : "BandwidthControl::init");
        return E_INVALIDARG;
    }
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mParent = aParent;
    AutoCaller thatCaller(aThat);
    if (!thatCaller.isOk())
        return thatCaller.rc();
    if (!fCopy)
        mPeer = aThat;
    mGroups.allocate();
    {
        // The sharing form takes the write lock: the groups it shares must not change meanwhile.
        util::AutoWriteLock alock(aThat);
        fillFrom(aThat, fCopy);
    }
    autoInitScope.markSucceeded();
    return S_OK;
}

void BandwidthControl::fillFrom(BandwidthControl *aThat, bool fCopy)
{
    hardware::appendListFrom(this, *aThat->mGroups.data(), fCopy, *mGroups.data());
}

void BandwidthControl::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    if (!mGroups.isNull())
        for (const ComObjPtr<BandwidthGroup> &pGroup : *mGroups.data())
            pGroup->uninit();
    mGroups.free();
    mPeer.setNull();
    mParent = nullptr;
}

HRESULT BandwidthControl::createGroup(const com::Utf8Str &aName, BandwidthGroupType aType, ULONG aMaxMbPerSec)
{
    if (aName.isEmpty())
        return setError(E_INVALIDARG, "Argument %s is empty or NULL", "aName");
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        ComObjPtr<BandwidthGroup> pExisting;
        if (SUCCEEDED(getBandwidthGroupByName(aName, pExisting, false)))
            return setError(QUIL_E_OBJECT_IN_USE, "Bandwidth group named '%s' already exists", aName.c_str());
        ComObjPtr<BandwidthGroup> pGroup;
        HRESULT hrc = pGroup.createObject();
        if (SUCCEEDED(hrc))
            hrc = pGroup->init(this, aName, aType, aMaxMbPerSec);
        if (FAILED(hrc))
            return hrc;
        mGroups.backup();
        mGroups->push_back(pGroup);
    }
    hardware::machineSetModified(mParent, hardware::Modified_BandwidthControl);
    return S_OK;
}

HRESULT BandwidthControl::getBandwidthGroupByName(const com::Utf8Str &aName, ComObjPtr<BandwidthGroup> &aGroup,
                                                  bool fSetError)
{
    if (aName.isEmpty())
        return E_INVALIDARG;
    for (const ComObjPtr<BandwidthGroup> &pGroup : *mGroups.data())
        if (pGroup->getName() == aName)
        {
            aGroup = pGroup;
            return S_OK;
        }
    if (fSetError)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "Could not find a bandwidth group named '%s'", aName.c_str());
    return QUIL_E_OBJECT_NOT_FOUND;
}

HRESULT BandwidthControl::loadSettings(const settings::IOSettings &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    for (const settings::BandwidthGroup &rGroup : data.llBandwidthGroups)
    {
        HRESULT const hrc = createGroup(rGroup.strName, rGroup.enmType, rGroup.cMaxMbPerSec);
        if (FAILED(hrc))
            return hrc;
    }
    return S_OK;
}

HRESULT BandwidthControl::saveSettings(settings::IOSettings &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    data.llBandwidthGroups.clear();
    for (const ComObjPtr<BandwidthGroup> &pGroup : *mGroups.data())
    {
        util::AutoWriteLock groupLock(pGroup);
        settings::BandwidthGroup rec;
        rec.strName = pGroup->data().strName;
        rec.cMaxMbPerSec = pGroup->data().cMaxMbPerSec;
        rec.enmType = pGroup->data().enmType;
        data.llBandwidthGroups.push_back(rec);
    }
    return S_OK;
}

void BandwidthControl::rollback()
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    MachineState enmState;
    if (FAILED(hardware::machineQueryState(mParent, &enmState)))
        return;
    util::AutoWriteLock alock(this);
    if (mGroups.isBackedUp())
    {
        const BandwidthGroupList &rOld = *mGroups.backedUpData();
        for (const ComObjPtr<BandwidthGroup> &pGroup : *mGroups.data())
            if (std::find(rOld.begin(), rOld.end(), pGroup) == rOld.end())
                pGroup->uninit();
        mGroups.rollback();
    }
    for (const ComObjPtr<BandwidthGroup> &pGroup : *mGroups.data())
        pGroup->rollback();
}

void BandwidthControl::commit()
{
    if (mGroups.isBackedUp() && mPeer)
    {
        mGroups.commit();
        util::AutoWriteLock peerLock(mPeer);
        hardware::commitListToPeer(*mGroups.data(), static_cast<BandwidthControl *>(mPeer), *mPeer->mGroups.data());
        return;
    }
    mGroups.commit();
    for (const ComObjPtr<BandwidthGroup> &pGroup : *mGroups.data())
        pGroup->commit();
}

void BandwidthControl::copyFrom(BandwidthControl *aThat)
{
    if (!aThat)
        return;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    AutoCaller thatCaller(aThat);
    if (!thatCaller.isOk())
        return;
    if (hardware::machineRefusesCopy(mParent))
        return;
    util::AutoReadLock rl(aThat);
    util::AutoWriteLock wl(this);
    mGroups.backup();
    mGroups->clear();
    fillFrom(aThat, true);
}

HRESULT BandwidthControl::get_NumGroups(ULONG *aGroups)
{
    HRESULT const hrc = argumentNotNullCheck(aGroups, "aGroups");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aGroups = static_cast<ULONG>(mGroups->size());
    return S_OK;
}

HRESULT BandwidthControl::CreateBandwidthGroup(BSTR aName, BandwidthGroupType aType, ULONG aMaxMbPerSec)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    com::Utf8Str const strName(aName);
    hrc = hardware::settingsTextCheck(this, strName, "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    return createGroup(strName, aType, aMaxMbPerSec);
}

HRESULT BandwidthControl::DeleteBandwidthGroup(BSTR aName)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    {
        util::AutoWriteLock alock(this);
        com::Utf8Str const strName(aName);
        ComObjPtr<BandwidthGroup> pGroup;
        hrc = getBandwidthGroupByName(strName, pGroup, true);
        if (FAILED(hrc))
            return hrc;
        ULONG cReferences;
        {
            util::AutoReadLock groupLock(pGroup);
            cReferences = pGroup->data().cReferences;
        }
        if (cReferences != 0)
            return setError(QUIL_E_OBJECT_IN_USE, "The bandwidth group '%s' is still in use", strName.c_str());
        mGroups.backup();
        pGroup->unshare();
        mGroups->remove(pGroup);
    }
    hardware::machineSetModified(mParent, hardware::Modified_BandwidthControl);
    return S_OK;
}

HRESULT BandwidthControl::GetBandwidthGroup(BSTR aName, IBandwidthGroup **aBandwidthGroup)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    ComObjPtr<BandwidthGroup> pGroup;
    hrc = getBandwidthGroupByName(com::Utf8Str(aName), pGroup, true);
    if (FAILED(hrc))
        return hrc;
    if (aBandwidthGroup)
        pGroup.queryInterfaceTo(aBandwidthGroup);
    return S_OK;
}

HRESULT BandwidthControl::GetAllBandwidthGroups(SAFEARRAY **aBandwidthGroups)
{
    if (!aBandwidthGroups)
        return setError(E_POINTER, "Output argument %s points to invalid memory location (%p)", "aBandwidthGroups",
                        static_cast<void *>(aBandwidthGroups));
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::SafeIfaceArray<IBandwidthGroup> aGroups(*mGroups.data());
    aGroups.detachTo(aBandwidthGroups);
    return S_OK;
}
