// The storage controller's internal operations and its bus rules.
#include <server/hardware/storage-controller.h>

namespace {

struct BusRule
{
    StorageBus enmBus;
    ULONG cInitPorts;
    StorageControllerType enmInitType;
    ULONG cMinPorts;
    ULONG cMaxPorts;
    StorageControllerType aTypes[3];
    bool fHostIOCache;
};

constexpr BusRule g_aBusRules[] = {
    {StorageBus_IDE, 2, StorageControllerType_PIIX4, 2, 2,
     {StorageControllerType_PIIX3, StorageControllerType_PIIX4, StorageControllerType_ICH6}, true},
    {StorageBus_SATA, 30, StorageControllerType_IntelAhci, 1, 30, {StorageControllerType_IntelAhci}, false},
    {StorageBus_SCSI, 16, StorageControllerType_LsiLogic, 16, 16,
     {StorageControllerType_LsiLogic, StorageControllerType_BusLogic}, false},
    {StorageBus_Floppy, 1, StorageControllerType_I82078, 1, 1, {StorageControllerType_I82078}, true},
    {StorageBus_SAS, 8, StorageControllerType_LsiLogicSas, 8, 8, {StorageControllerType_LsiLogicSas}, false},
};

const BusRule *busRule(StorageBus enmBus) noexcept
{
    for (const BusRule &r : g_aBusRules)
        if (r.enmBus == enmBus)
            return &r;
    return nullptr;
}

} // namespace

StorageController::StorageController() = default;
StorageController::~StorageController() = default;

HRESULT StorageController::init(Machine *aParent, const com::Utf8Str &aName, StorageBus aStorageBus,
                                ULONG aInstance, bool aBootable)
{
    if (!aParent || aName.isEmpty())
    {
        reportAssertion("aParent && !aName.isEmpty()", __FILE__, __LINE__, "StorageController::init");
        return E_INVALIDARG;
    }
    const BusRule *pRule = busRule(aStorageBus);
    if (!pRule)
        return setError(E_INVALIDARG, "Invalid storage connection type");
    ULONG cMaxInstances = 0;
    HRESULT const hrc = hardware::machineMaxInstancesOfStorageBus(aParent, aStorageBus, &cMaxInstances);
    if (FAILED(hrc))
        return hrc;
    if (aInstance >= cMaxInstances)
        return setError(E_INVALIDARG, "Too many storage controllers of this type");
    return initNew(aParent, "StorageController::init", [&] {
        mData->strName = aName;
        mData->mInstance = aInstance;
        mData->fBootable = aBootable ? TRUE : FALSE;
        mData->mStorageBus = aStorageBus;
        mData->fUseHostIOCache = pRule->fHostIOCache ? TRUE : FALSE;
        mData->mPortCount = pRule->cInitPorts;
        mData->mStorageControllerType = pRule->enmInitType;
        return S_OK;
    });
}

HRESULT StorageController::init(Machine *aParent, StorageController *aThat, bool aReshare)
{
    if (!aParent || !aThat)
    {
        reportAssertion("aParent && aThat", __FILE__, __LINE__, "StorageController::init");
        return E_INVALIDARG;
    }
    if (aReshare)
        return initReshared(aParent, aThat);
    return initFrom(aParent, aThat, false, "aParent && aThat", "StorageController::init", hardware::noFill);
}

HRESULT StorageController::initCopy(Machine *aParent, StorageController *aThat)
{
    return initFrom(aParent, aThat, true, "aParent && aThat", "StorageController::initCopy", hardware::noFill);
}

void StorageController::uninit()
{
    uninitData();
}

HRESULT StorageController::setBootable(BOOL fBootable)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    mData.backup();
    mData->fBootable = fBootable;
    return S_OK;
}

HRESULT StorageController::checkPortAndDeviceValid(LONG aControllerPort, LONG aDevice)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    StorageBus enmBus;
    ULONG cPorts;
    {
        util::AutoReadLock alock(this);
        enmBus = mData->mStorageBus;
        cPorts = mData->mPortCount;
    }
    ULONG cDevices = 0;
    HRESULT const hrc = hardware::machineMaxDevicesPerPort(mParent, enmBus, &cDevices);
    if (FAILED(hrc))
        return hrc;
    // Signed comparisons: a negative port or device is out of range too.
    if (aControllerPort < 0 || aControllerPort >= static_cast<LONG>(cPorts) || aDevice < 0
        || aDevice >= static_cast<LONG>(cDevices))
        return setError(E_INVALIDARG,
                        "The port and/or device parameter are out of range: port=%d (must be in range [0, %d]), "
                        "device=%d (must be in range [0, %d])",
                        static_cast<int>(aControllerPort), static_cast<int>(cPorts) - 1, static_cast<int>(aDevice),
                        static_cast<int>(cDevices) - 1);
    return S_OK;
}

HRESULT StorageController::putControllerType(StorageControllerType aType)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    // In place: a session controller's record may be its peer's, which readers hold by its lock.
    util::AutoMultiWriteLock2 alock(mPeer, this);
    if (!isControllerTypeValid(mData->mStorageBus, aType))
        return setError(E_INVALIDARG, "Invalid controller type %d", static_cast<int>(aType));
    mData->mStorageControllerType = aType;
    return S_OK;
}

HRESULT StorageController::putInstance(ULONG aInstance)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoMultiWriteLock2 alock(mPeer, this);
    mData->mInstance = aInstance;
    return S_OK;
}

HRESULT StorageController::putPortCount(ULONG aPortCount, bool *pfChanged)
{
    if (pfChanged)
        *pfChanged = false;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    HRESULT const hrc = portCountCheck(aPortCount);
    if (FAILED(hrc))
        return hrc;
    {
        util::AutoWriteLock alock(this);
        if (mData->mPortCount == aPortCount)
            return S_OK;
        mData.backup();
        mData->mPortCount = aPortCount;
    }
    hardware::machineSetModified(mParent, hardware::Modified_Storage);
    if (pfChanged)
        *pfChanged = true;
    return S_OK;
}

HRESULT StorageController::putUseHostIOCache(BOOL fUseHostIOCache, bool *pfChanged)
{
    if (pfChanged)
        *pfChanged = false;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    BOOL const fNew = fUseHostIOCache ? TRUE : FALSE;
    {
        util::AutoWriteLock alock(this);
        if (mData->fUseHostIOCache == fNew)
            return S_OK;
        mData.backup();
        mData->fUseHostIOCache = fNew;
    }
    hardware::machineSetModified(mParent, hardware::Modified_Storage);
    if (pfChanged)
        *pfChanged = true;
    return S_OK;
}

HRESULT StorageController::portCountCheck(ULONG aPortCount)
{
    ULONG cMin, cMax;
    portCountRange(mData->mStorageBus, &cMin, &cMax); // the bus never changes after init
    if (aPortCount < cMin || aPortCount > cMax)
        return setError(E_INVALIDARG, "Invalid port count: %lu (must be in range [%lu, %lu])",
                        static_cast<unsigned long>(aPortCount), static_cast<unsigned long>(cMin),
                        static_cast<unsigned long>(cMax));
    return S_OK;
}

LONG *StorageController::emulationPort(LONG aDevicePosition) const noexcept
{
    switch (aDevicePosition)
    {
        case 0:
            return &mData->mPortIde0Master;
        case 1:
            return &mData->mPortIde0Slave;
        case 2:
            return &mData->mPortIde1Master;
        case 3:
            return &mData->mPortIde1Slave;
        default:
            return nullptr;
    }
}

HRESULT StorageController::putIDEEmulationPort(LONG aDevicePosition, LONG aPortNumber)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoMultiWriteLock2 alock(mPeer, this);
    if (mData->mStorageControllerType != StorageControllerType_IntelAhci)
        return setError(E_NOTIMPL, "Invalid controller type");
    // Compared unsigned, so that a negative port fails too.
    if (static_cast<ULONG>(aPortNumber) > 29)
        return setError(E_INVALIDARG, "Invalid port number: %ld (must be in range [%lu, %lu])",
                        static_cast<long>(aPortNumber), 0ul, 29ul);
    LONG *pPort = emulationPort(aDevicePosition);
    if (!pPort)
        return E_INVALIDARG;
    *pPort = aPortNumber;
    return S_OK;
}

HRESULT StorageController::getIDEEmulationPort(LONG aDevicePosition, LONG *aPortNumber)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    if (mData->mStorageControllerType != StorageControllerType_IntelAhci)
        return setError(E_NOTIMPL, "Invalid controller type");
    LONG *pPort = emulationPort(aDevicePosition);
    if (!pPort)
        return E_INVALIDARG;
    *aPortNumber = *pPort;
    return S_OK;
}

ULONG StorageController::getPortCount()
{
    util::AutoReadLock alock(this);
    return mData->mPortCount;
}

BOOL StorageController::getUseHostIOCache()
{
    util::AutoReadLock alock(this);
    return mData->fUseHostIOCache;
}

void StorageController::portCountRange(StorageBus aBus, ULONG *pcMin, ULONG *pcMax) noexcept
{
    const BusRule *pRule = busRule(aBus);
    *pcMin = pRule ? pRule->cMinPorts : 0;
    *pcMax = pRule ? pRule->cMaxPorts : 0;
}

bool StorageController::isControllerTypeValid(StorageBus aBus, StorageControllerType aType) noexcept
{
    const BusRule *pRule = busRule(aBus);
    if (!pRule || aType == StorageControllerType_Null)
        return false;
    for (StorageControllerType enmType : pRule->aTypes)
        if (enmType == aType)
            return true;
    return false;
}

// The name never changes, but a rollback frees the record it sits in: read under the lock.
HRESULT StorageController::get_Name(BSTR *aName)
{
    return getField(aName, "aName", [](const auto &d) { return d.strName; });
}

HRESULT StorageController::get_MaxDevicesPerPortCount(ULONG *aMaxDevices)
{
    HRESULT const hrc = outPointerCheck(aMaxDevices, "aMaxDevices");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    return hardware::machineMaxDevicesPerPort(mParent, mData->mStorageBus, aMaxDevices);
}

HRESULT StorageController::get_MinPortCount(ULONG *aMinPortCount)
{
    return getField(aMinPortCount, "aMinPortCount", [](const auto &d) {
        ULONG cMin, cMax;
        portCountRange(d.mStorageBus, &cMin, &cMax);
        return cMin;
    });
}

HRESULT StorageController::get_MaxPortCount(ULONG *aMaxPortCount)
{
    return getField(aMaxPortCount, "aMaxPortCount", [](const auto &d) {
        ULONG cMin, cMax;
        portCountRange(d.mStorageBus, &cMin, &cMax);
        return cMax;
    });
}

HRESULT StorageController::get_Instance(ULONG *aInstance)
{
    return getField(aInstance, "aInstance", [](const auto &d) { return d.mInstance; });
}

HRESULT StorageController::put_Instance(ULONG aInstance)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    bool fInPlace;
    HRESULT hrc = hardware::unguardedWriteCheck(this, mParent, &fInPlace);
    if (FAILED(hrc))
        return hrc;
    // The same limit as init: an instance beyond it is saved but the machine would not load.
    ULONG cMaxInstances = 0;
    hrc = hardware::machineMaxInstancesOfStorageBus(mParent, getStorageBus(), &cMaxInstances);
    if (FAILED(hrc))
        return hrc;
    if (aInstance >= cMaxInstances)
        return setError(E_INVALIDARG, "Too many storage controllers of this type");
    return putInstance(aInstance);
}

HRESULT StorageController::get_PortCount(ULONG *aPortCount)
{
    return getField(aPortCount, "aPortCount", [](const auto &d) { return d.mPortCount; });
}

HRESULT StorageController::put_PortCount(ULONG aPortCount)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    // The count is checked before the state, so that a bad count is named on any machine.
    HRESULT hrc = portCountCheck(aPortCount);
    if (FAILED(hrc))
        return hrc;
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    bool fChanged = false;
    hrc = putPortCount(aPortCount, &fChanged);
    if (SUCCEEDED(hrc) && fChanged)
        hardware::onStorageControllerChange(mParent);
    return hrc;
}

HRESULT StorageController::get_Bus(StorageBus *aBus)
{
    return getField(aBus, "aBus", [](const auto &d) { return d.mStorageBus; });
}

HRESULT StorageController::get_ControllerType(StorageControllerType *aControllerType)
{
    return getField(aControllerType, "aControllerType", [](const auto &d) { return d.mStorageControllerType; });
}

HRESULT StorageController::put_ControllerType(StorageControllerType aControllerType)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    bool fInPlace;
    HRESULT const hrc = hardware::unguardedWriteCheck(this, mParent, &fInPlace);
    if (FAILED(hrc))
        return hrc;
    return putControllerType(aControllerType);
}

HRESULT StorageController::get_UseHostIOCache(BOOL *aUseHostIOCache)
{
    return getField(aUseHostIOCache, "aUseHostIOCache", [](const auto &d) { return d.fUseHostIOCache; });
}

HRESULT StorageController::put_UseHostIOCache(BOOL aUseHostIOCache)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    bool fChanged = false;
    HRESULT const hrc = putUseHostIOCache(aUseHostIOCache, &fChanged);
    if (SUCCEEDED(hrc) && fChanged)
        hardware::onStorageControllerChange(mParent);
    return hrc;
}

HRESULT StorageController::get_Bootable(BOOL *aBootable)
{
    return getField(aBootable, "aBootable", [](const auto &d) { return d.fBootable; });
}

HRESULT StorageController::GetIDEEmulationPort(LONG aDevicePosition, LONG *aPortNumber)
{
    HRESULT const hrc = outPointerCheck(aPortNumber, "aPortNumber");
    if (FAILED(hrc))
        return hrc;
    return getIDEEmulationPort(aDevicePosition, aPortNumber);
}

HRESULT StorageController::SetIDEEmulationPort(LONG aDevicePosition, LONG aPortNumber)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    return putIDEEmulationPort(aDevicePosition, aPortNumber);
}
