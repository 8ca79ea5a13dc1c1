// The network adapter's internal operations: init forms with their NAT engine, loading and
// saving, the MAC address rules and the bandwidth group's reference count.
#include <server/hardware/network-adapter.h>

#include <server/root/guest-os-type.h>
#include <server/hardware/mac-address.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <cstring>

namespace {

/** The adapter holds an empty string as null. */
com::Bstr heldText(const com::Utf8Str &str)
{
    return str.isEmpty() ? com::Bstr() : com::Bstr(str);
}

com::Utf8Str fileText(const com::Bstr &bstr)
{
    return bstr.isEmpty() ? com::Utf8Str() : com::Utf8Str(bstr);
}

} // namespace

NetworkAdapter::NetworkAdapter() = default;
NetworkAdapter::~NetworkAdapter() = default;

HRESULT NetworkAdapter::init(Machine *aParent, ULONG aSlot)
{
    if (aParent && aSlot >= kNetworkAdapterCount)
    {
        reportAssertion("aSlot < SchemaDefs::NetworkAdapterCount", __FILE__, __LINE__, "NetworkAdapter::init");
        return E_INVALIDARG;
    }
    return initNew(aParent, "NetworkAdapter::init", [&] {
        HRESULT hrc = mNATEngine.createObject();
        if (SUCCEEDED(hrc))
            hrc = mNATEngine->init(aParent, this);
        if (FAILED(hrc))
            return hrc;
        m_fModified = false;
        mData->mSlot = aSlot;
        mData->mAdapterType = NetworkAdapterType_Am79C973;
        generateMACAddress();
        return S_OK;
    });
}

HRESULT NetworkAdapter::init(Machine *aParent, NetworkAdapter *aThat)
{
    return initFrom(aParent, aThat, false, "aParent && aThat", "NetworkAdapter::init", [&](NetworkAdapter *pThat) {
        m_fModified = false;
        HRESULT const hrc = mNATEngine.createObject();
        return SUCCEEDED(hrc) ? mNATEngine->init(aParent, this, pThat->mNATEngine) : hrc;
    });
}

HRESULT NetworkAdapter::initCopy(Machine *aParent, NetworkAdapter *aThat)
{
    return initFrom(aParent, aThat, true, "aParent && aThat", "NetworkAdapter::initCopy", [&](NetworkAdapter *pThat) {
        m_fModified = false;
        HRESULT const hrc = mNATEngine.createObject();
        return SUCCEEDED(hrc) ? mNATEngine->initCopy(aParent, this, pThat->mNATEngine) : hrc;
    });
}

void NetworkAdapter::uninit()
{
    if (!uninitData())
        return;
    mNATEngine.setNull();
}

void NetworkAdapter::generateMACAddress()
{
    mData->mMACAddress = com::Bstr(hardware::generateMACAddress());
}

HRESULT NetworkAdapter::updateMacAddress(const com::Utf8Str &aMacAddress)
{
    if (aMacAddress.isEmpty())
    {
        generateMACAddress();
        return S_OK;
    }
    if (com::Utf8Str(mData->mMACAddress) == aMacAddress)
        return S_OK;
    com::Utf8Str strMac(aMacAddress);
    char *pch = strMac.mutableRaw();
    size_t const cch = strMac.length();
    size_t i = 0;
    bool fError = false;
    while (i < 13 && i < cch && !fError)
    {
        char &c = pch[i];
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            fError = true;
        // An individual address, not a group one.
        else if (i == 1 && !std::strchr("02468ACE", c))
            fError = true;
        ++i;
    }
    if (fError || i != 12)
        return setError(E_INVALIDARG, "Invalid MAC address format");
    mData->mMACAddress = com::Bstr(strMac);
    return S_OK;
}

void NetworkAdapter::updateBandwidthGroup(BandwidthGroup *aGroup)
{
    mData.backup();
    if (mData->mBandwidthGroup)
    {
        mData->mBandwidthGroup->release();
        mData->mBandwidthGroup.setNull();
    }
    if (aGroup)
    {
        mData->mBandwidthGroup = aGroup;
        aGroup->reference();
    }
}

bool NetworkAdapter::applyAttachmentType(NetworkAttachmentType aType)
{
    {
        util::AutoWriteLock alock(this);
        if (mData->mAttachmentType == aType)
            return false;
        mData.backup();
        if (mData->mInternalNetwork.isEmpty())
            mData->mInternalNetwork = com::Bstr("intnet");
        mData->mAttachmentType = aType;
        m_fModified = true;
    }
    hardware::machineSetModified(mParent, hardware::Modified_NetworkAdapters);
    return true;
}

HRESULT NetworkAdapter::loadSettings(BandwidthControl *aBandwidthControl, const settings::NetworkAdapter &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        mData->mAdapterType = data.type;
        mData->mEnabled = data.fEnabled ? TRUE : FALSE;
        HRESULT hrc = updateMacAddress(data.strMACAddress);
        if (FAILED(hrc))
            return hrc;
        mData->mCableConnected = data.fCableConnected ? TRUE : FALSE;
        mData->mLineSpeed = data.ulLineSpeed;
        mData->mPromiscModePolicy = data.enmPromiscModePolicy;
        mData->mTraceEnabled = data.fTraceEnabled ? TRUE : FALSE;
        mData->mTraceFile = heldText(data.strTraceFile);
        mData->mBootPriority = data.ulBootPriority;
        if (data.strBandwidthGroup.isNotEmpty())
        {
            ComObjPtr<BandwidthGroup> pGroup;
            hrc = aBandwidthControl
                      ? aBandwidthControl->getBandwidthGroupByName(data.strBandwidthGroup, pGroup, true)
                      : setError(QUIL_E_OBJECT_NOT_FOUND, "Could not find a bandwidth group named '%s'",
                                 data.strBandwidthGroup.c_str());
            if (FAILED(hrc))
                return hrc;
            updateBandwidthGroup(pGroup);
        }
        else
            updateBandwidthGroup(nullptr);
        hrc = mNATEngine->loadSettings(data.nat);
        if (FAILED(hrc))
            return hrc;
        mData->mBridgedInterface = heldText(data.strBridgedName);
        mData->mInternalNetwork = heldText(data.strInternalNetworkName);
        mData->mHostOnlyInterface = heldText(data.strHostOnlyName);
        mData->mGenericDriver = heldText(data.strGenericDriver);
        mData->mGenericProperties = data.genericProperties;
    }
    // The attachment type goes through the setter's own step (the "intnet" fill, the machine's
    // flag) but not through the setter itself: a machine being loaded has no session to tell and
    // no state to depend on, so loading never calls the change hook.
    applyAttachmentType(data.mode);
    util::AutoWriteLock alock(this);
    m_fModified = false;
    return S_OK;
}

HRESULT NetworkAdapter::saveSettings(settings::NetworkAdapter &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    data.fEnabled = mData->mEnabled != 0;
    data.strMACAddress = fileText(mData->mMACAddress);
    data.fCableConnected = mData->mCableConnected != 0;
    data.enmPromiscModePolicy = mData->mPromiscModePolicy;
    data.ulLineSpeed = mData->mLineSpeed;
    data.fTraceEnabled = mData->mTraceEnabled != 0;
    data.strTraceFile = fileText(mData->mTraceFile);
    data.ulBootPriority = mData->mBootPriority;
    data.strBandwidthGroup = mData->mBandwidthGroup ? mData->mBandwidthGroup->getName() : com::Utf8Str();
    data.type = mData->mAdapterType;
    data.mode = mData->mAttachmentType;
    mNATEngine->commit();
    HRESULT const hrc = mNATEngine->saveSettings(data.nat);
    if (FAILED(hrc))
        return hrc;
    data.strBridgedName = fileText(mData->mBridgedInterface);
    data.strHostOnlyName = fileText(mData->mHostOnlyInterface);
    data.strInternalNetworkName = fileText(mData->mInternalNetwork);
    data.strGenericDriver = fileText(mData->mGenericDriver);
    data.genericProperties = mData->mGenericProperties;
    m_fModified = false;
    return S_OK;
}

void NetworkAdapter::applyDefaults(GuestOSType *aOsType)
{
    applyDefaultsWith(aOsType, [&](NetworkAdapterData &r) {
        r.mAdapterType = aOsType->record().nicType;
        if (r.mSlot == 0)
        {
            r.mEnabled = TRUE;
            r.mAttachmentType = NetworkAttachmentType_NAT;
            r.mCableConnected = TRUE;
        }
    });
}

bool NetworkAdapter::isModified()
{
    util::AutoReadLock alock(this);
    bool fModified = m_fModified;
    if (!fModified && mData->mAttachmentType == NetworkAttachmentType_NAT)
        fModified = mNATEngine->isModified();
    return fModified;
}

template <class FnCheck, class FnStore>
HRESULT NetworkAdapter::set(FnCheck &&fnCheck, FnStore &&fnStore, bool fChangeAdapter, bool fFlag)
{
    return setField(
        mParent, hardware::StateDependency::Mutable, fFlag ? uint32_t(hardware::Modified_NetworkAdapters) : 0u, fnCheck,
        [&](NetworkAdapterData &d) {
            fnStore(d);
            if (fFlag)
                m_fModified = true;
        },
        [&] { hardware::onNetworkAdapterChange(mParent, this, fChangeAdapter); });
}

template <class T>
HRESULT NetworkAdapter::setPlain(T NetworkAdapterData::*pField, T aValue, bool fChangeAdapter)
{
    return set([&](const NetworkAdapterData &d) { return d.*pField == aValue ? hardware::S_UNCHANGED : S_OK; },
               [&](NetworkAdapterData &d) { d.*pField = aValue; }, fChangeAdapter);
}

HRESULT NetworkAdapter::setText(com::Bstr NetworkAdapterData::*pField, BSTR aValue, NullText enmNull,
                                bool fChangeAdapter, const char *pszName, bool fSaved)
{
    if (fSaved)
    {
        HRESULT const hrc = hardware::settingsTextCheck(this, com::Utf8Str(aValue), pszName);
        if (FAILED(hrc))
            return hrc;
    }
    com::Bstr const bstrValue(aValue);
    bool const fNull = aValue == nullptr && enmNull == NullText::AsGiven;
    return set(
        [&](const NetworkAdapterData &d) {
            const com::Bstr &bstrHeld = d.*pField;
            bool const fEqual = fNull ? bstrHeld.isEmpty() : bstrHeld.isNotEmpty() && bstrHeld == bstrValue;
            return fEqual ? hardware::S_UNCHANGED : S_OK;
        },
        [&](NetworkAdapterData &d) { d.*pField = bstrValue.isEmpty() ? com::Bstr() : bstrValue; }, fChangeAdapter);
}

HRESULT NetworkAdapter::getText(BSTR *pOut, const char *pszName, com::Bstr NetworkAdapterData::*pField)
{
    return getField(pOut, pszName, [&](const NetworkAdapterData &d) { return com::Utf8Str(d.*pField); });
}

HRESULT NetworkAdapter::get_AdapterType(NetworkAdapterType *aAdapterType)
{
    return getField(aAdapterType, "aAdapterType", [](const NetworkAdapterData &d) { return d.mAdapterType; });
}

HRESULT NetworkAdapter::put_AdapterType(NetworkAdapterType aAdapterType)
{
    return set(
        [&](const NetworkAdapterData &d) -> HRESULT {
            if (aAdapterType < NetworkAdapterType_Am79C970A || aAdapterType > NetworkAdapterType_Virtio)
                return setError(E_FAIL, "Invalid network adapter type '%d'", static_cast<int>(aAdapterType));
            return d.mAdapterType == aAdapterType ? hardware::S_UNCHANGED : S_OK;
        },
        [&](NetworkAdapterData &d) { d.mAdapterType = aAdapterType; }, false);
}

HRESULT NetworkAdapter::get_Slot(ULONG *aSlot)
{
    return getField(aSlot, "aSlot", [](const NetworkAdapterData &d) { return d.mSlot; });
}

HRESULT NetworkAdapter::get_Enabled(BOOL *aEnabled)
{
    return getField(aEnabled, "aEnabled", [](const NetworkAdapterData &d) { return d.mEnabled; });
}

HRESULT NetworkAdapter::put_Enabled(BOOL aEnabled)
{
    return setPlain(&NetworkAdapterData::mEnabled, aEnabled, false);
}

HRESULT NetworkAdapter::get_MACAddress(BSTR *aMACAddress)
{
    HRESULT const hrc = outPointerCheck(aMACAddress, "aMACAddress");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    if (mData->mMACAddress.isEmpty())
    {
        reportAssertion("!mData->mMACAddress.isEmpty()", __FILE__, __LINE__, "NetworkAdapter::get_MACAddress");
        return E_FAIL;
    }
    mData->mMACAddress.cloneTo(aMACAddress);
    return S_OK;
}

HRESULT NetworkAdapter::put_MACAddress(BSTR aMACAddress)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    {
        // The backup comes after the caller, the state dependency and the lock: a refused call
        // leaves none behind on the machine object's adapter, which a session would share.
        util::AutoWriteLock alock(this);
        mData.backup();
        HRESULT const hrc = updateMacAddress(com::Utf8Str(aMACAddress));
        if (FAILED(hrc))
            return hrc;
        m_fModified = true;
    }
    hardware::machineSetModified(mParent, hardware::Modified_NetworkAdapters);
    hardware::onNetworkAdapterChange(mParent, this, FALSE);
    return S_OK;
}

HRESULT NetworkAdapter::get_AttachmentType(NetworkAttachmentType *aAttachmentType)
{
    return getField(aAttachmentType, "aAttachmentType", [](const NetworkAdapterData &d) { return d.mAttachmentType; });
}

HRESULT NetworkAdapter::put_AttachmentType(NetworkAttachmentType aAttachmentType)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    if (applyAttachmentType(aAttachmentType))
        hardware::onNetworkAdapterChange(mParent, this, TRUE);
    return S_OK;
}

HRESULT NetworkAdapter::get_BridgedInterface(BSTR *aBridgedInterface)
{
    return getText(aBridgedInterface, "aBridgedInterface", &NetworkAdapterData::mBridgedInterface);
}

HRESULT NetworkAdapter::put_BridgedInterface(BSTR aBridgedInterface)
{
    return setText(&NetworkAdapterData::mBridgedInterface, aBridgedInterface, NullText::AsEmpty, true,
                   "aBridgedInterface");
}

HRESULT NetworkAdapter::get_HostOnlyInterface(BSTR *aHostOnlyInterface)
{
    return getText(aHostOnlyInterface, "aHostOnlyInterface", &NetworkAdapterData::mHostOnlyInterface);
}

HRESULT NetworkAdapter::put_HostOnlyInterface(BSTR aHostOnlyInterface)
{
    return setText(&NetworkAdapterData::mHostOnlyInterface, aHostOnlyInterface, NullText::AsEmpty, true,
                   "aHostOnlyInterface");
}

HRESULT NetworkAdapter::get_InternalNetwork(BSTR *aInternalNetwork)
{
    return getText(aInternalNetwork, "aInternalNetwork", &NetworkAdapterData::mInternalNetwork);
}

HRESULT NetworkAdapter::put_InternalNetwork(BSTR aInternalNetwork)
{
    HRESULT const hrc = hardware::settingsTextCheck(this, com::Utf8Str(aInternalNetwork), "aInternalNetwork");
    if (FAILED(hrc))
        return hrc;
    com::Bstr const bstrValue(aInternalNetwork);
    return set(
        [&](const NetworkAdapterData &d) -> HRESULT {
            bool const fEqual = aInternalNetwork ? d.mInternalNetwork.isNotEmpty() && d.mInternalNetwork == bstrValue
                                                 : d.mInternalNetwork.isEmpty();
            if (fEqual)
                return hardware::S_UNCHANGED;
            if (bstrValue.isEmpty() && d.mAttachmentType == NetworkAttachmentType_Internal)
                return setError(E_FAIL, "Empty or null internal network name is not valid");
            return S_OK;
        },
        [&](NetworkAdapterData &d) { d.mInternalNetwork = bstrValue.isEmpty() ? com::Bstr() : bstrValue; }, true);
}

HRESULT NetworkAdapter::get_NATNetwork(BSTR *aNATNetwork)
{
    return getText(aNATNetwork, "aNATNetwork", &NetworkAdapterData::mNATNetwork);
}

HRESULT NetworkAdapter::put_NATNetwork(BSTR aNATNetwork)
{
    // Kept in memory only: the settings file never sees it.
    return setText(&NetworkAdapterData::mNATNetwork, aNATNetwork, NullText::AsEmpty, false, "aNATNetwork", false);
}

HRESULT NetworkAdapter::get_GenericDriver(BSTR *aGenericDriver)
{
    return getText(aGenericDriver, "aGenericDriver", &NetworkAdapterData::mGenericDriver);
}

HRESULT NetworkAdapter::put_GenericDriver(BSTR aGenericDriver)
{
    HRESULT const hrc = hardware::settingsTextCheck(this, com::Utf8Str(aGenericDriver), "aGenericDriver");
    if (FAILED(hrc))
        return hrc;
    com::Bstr const bstrValue(aGenericDriver);
    return set(
        [&](const NetworkAdapterData &d) {
            return d.mGenericDriver.isNotEmpty() && d.mGenericDriver == bstrValue ? hardware::S_UNCHANGED : S_OK;
        },
        [&](NetworkAdapterData &d) { d.mGenericDriver = bstrValue.isEmpty() ? com::Bstr() : bstrValue; }, false,
        false);
}

HRESULT NetworkAdapter::get_CableConnected(BOOL *aConnected)
{
    return getField(aConnected, "aConnected", [](const NetworkAdapterData &d) { return d.mCableConnected; });
}

HRESULT NetworkAdapter::put_CableConnected(BOOL aConnected)
{
    return setPlain(&NetworkAdapterData::mCableConnected, aConnected, false);
}

HRESULT NetworkAdapter::get_LineSpeed(ULONG *aSpeed)
{
    return getField(aSpeed, "aSpeed", [](const NetworkAdapterData &d) { return d.mLineSpeed; });
}

HRESULT NetworkAdapter::put_LineSpeed(ULONG aSpeed)
{
    return setPlain(&NetworkAdapterData::mLineSpeed, aSpeed, false);
}

HRESULT NetworkAdapter::get_PromiscModePolicy(NetworkAdapterPromiscModePolicy *aPromiscModePolicy)
{
    return getField(aPromiscModePolicy, "aPromiscModePolicy",
                    [](const NetworkAdapterData &d) { return d.mPromiscModePolicy; });
}

HRESULT NetworkAdapter::put_PromiscModePolicy(NetworkAdapterPromiscModePolicy aPromiscModePolicy)
{
    if (aPromiscModePolicy < NetworkAdapterPromiscModePolicy_Deny
        || aPromiscModePolicy > NetworkAdapterPromiscModePolicy_AllowAll)
        return setError(E_INVALIDARG, "Invalid promiscuous mode policy (%d)", static_cast<int>(aPromiscModePolicy));
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    bool fInPlace;
    HRESULT const hrc = hardware::unguardedWriteCheck(this, mParent, &fInPlace);
    if (FAILED(hrc))
        return hrc;
    {
        util::AutoWriteLock alock(this);
        if (mData->mPromiscModePolicy == aPromiscModePolicy)
            return S_OK;
        if (!fInPlace)
            mData.backup();
        mData->mPromiscModePolicy = aPromiscModePolicy;
        m_fModified = true;
    }
    hardware::machineSetModified(mParent, hardware::Modified_NetworkAdapters);
    hardware::onNetworkAdapterChange(mParent, this, TRUE);
    return S_OK;
}

HRESULT NetworkAdapter::get_TraceEnabled(BOOL *aEnabled)
{
    return getField(aEnabled, "aEnabled", [](const NetworkAdapterData &d) { return d.mTraceEnabled; });
}

HRESULT NetworkAdapter::put_TraceEnabled(BOOL aEnabled)
{
    return setPlain(&NetworkAdapterData::mTraceEnabled, aEnabled, true);
}

HRESULT NetworkAdapter::get_TraceFile(BSTR *aTraceFile)
{
    return getText(aTraceFile, "aTraceFile", &NetworkAdapterData::mTraceFile);
}

HRESULT NetworkAdapter::put_TraceFile(BSTR aTraceFile)
{
    return setText(&NetworkAdapterData::mTraceFile, aTraceFile, NullText::AsGiven, false, "aTraceFile");
}

HRESULT NetworkAdapter::get_NatDriver(INATEngine **aNatDriver)
{
    HRESULT const hrc = outPointerCheck(aNatDriver, "aNatDriver");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    return mNATEngine.queryInterfaceTo(aNatDriver);
}

HRESULT NetworkAdapter::get_BootPriority(ULONG *aBootPriority)
{
    return getField(aBootPriority, "aBootPriority", [](const NetworkAdapterData &d) { return d.mBootPriority; });
}

HRESULT NetworkAdapter::put_BootPriority(ULONG aBootPriority)
{
    return setPlain(&NetworkAdapterData::mBootPriority, aBootPriority, false);
}

HRESULT NetworkAdapter::get_BandwidthGroup(IBandwidthGroup **aBwGroup)
{
    HRESULT const hrc = outPointerCheck(aBwGroup, "aBwGroup");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aBwGroup = nullptr;
    if (mData->mBandwidthGroup)
        mData->mBandwidthGroup.queryInterfaceTo(aBwGroup);
    return S_OK;
}

HRESULT NetworkAdapter::put_BandwidthGroup(IBandwidthGroup *aBwGroup)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    // Only a group of this machine's current list: its name is saved and must load again.
    ComObjPtr<BandwidthGroup> pGroup;
    if (aBwGroup)
    {
        if (BandwidthControl *pControl = hardware::machineBandwidthControl(mParent))
        {
            util::AutoReadLock controlLock(pControl);
            for (const ComObjPtr<BandwidthGroup> &pCandidate : pControl->groups())
                if (static_cast<IBandwidthGroup *>(pCandidate) == aBwGroup)
                    pGroup = pCandidate;
        }
        if (!pGroup)
            return argumentConditionCheck(false, "aBwGroup", "null or a bandwidth group of this machine");
    }
    return set(
        [&](const NetworkAdapterData &d) { return d.mBandwidthGroup == pGroup ? hardware::S_UNCHANGED : S_OK; },
        [&](NetworkAdapterData &) { updateBandwidthGroup(pGroup); }, false);
}

HRESULT NetworkAdapter::GetProperty(BSTR aKey, BSTR *aValue)
{
    HRESULT const hrc = outPointerCheck(aValue, "aValue");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    auto const it = mData->mGenericProperties.find(com::Utf8Str(aKey));
    if (it != mData->mGenericProperties.end())
        it->second.cloneTo(aValue);
    return S_OK;
}

HRESULT NetworkAdapter::SetProperty(BSTR aKey, BSTR aValue)
{
    com::Utf8Str const strKey(aKey);
    com::Utf8Str const strValue(aValue);
    HRESULT const hrc = hardware::propertyTextCheck(this, strKey, strValue);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    bool fGeneric;
    {
        // In place into a record a session adapter may share with its peer: both locks, peer first.
        util::AutoMultiWriteLock2 alock(mPeer, this);
        fGeneric = mData->mAttachmentType == NetworkAttachmentType_Generic;
        hardware::storeProperty(mData->mGenericProperties, strKey, strValue);
    }
    hardware::machineSetModified(mParent, hardware::Modified_NetworkAdapters);
    dependency.release();
    hardware::onNetworkAdapterChange(mParent, this, fGeneric);
    return S_OK;
}

HRESULT NetworkAdapter::GetProperties(BSTR aNames, SAFEARRAY **aReturnNames, SAFEARRAY **aReturnValues)
{
    (void)aNames; // every property is returned
    if (!aReturnNames)
        return setError(E_POINTER, "Output argument %s points to invalid memory location (%p)", "aReturnNames",
                        static_cast<void *>(aReturnNames));
    if (!aReturnValues)
        return setError(E_POINTER, "Output argument %s points to invalid memory location (%p)", "aReturnValues",
                        static_cast<void *>(aReturnValues));
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::SafeArray<BSTR> aKeys(mData->mGenericProperties.size());
    com::SafeArray<BSTR> aValues(mData->mGenericProperties.size());
    size_t i = 0;
    for (const auto &[strKey, strValue] : mData->mGenericProperties)
    {
        strKey.cloneTo(&aKeys[i]);
        strValue.cloneTo(&aValues[i]);
        ++i;
    }
    aKeys.detachTo(aReturnNames);
    aValues.detachTo(aReturnValues);
    return S_OK;
}
