// The network adapter's internal operations: init forms with their NAT engine, loading and
// saving, the MAC address rules and the bandwidth group's reference count.
#include <server/hardware/network-adapter.h>

#include <server/guest-os-type.h>
#include <server/hardware/mac-address.h>

#include <glue/result-codes.h>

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
