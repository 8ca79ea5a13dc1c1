// The USB controller's internal operations.
#include <server/hardware/usb-controller.h>

USBController::USBController() = default;
USBController::~USBController() = default;

HRESULT USBController::init(Machine *aParent)
{
    return initNew(aParent, "USBController::init", hardware::noFill);
}

HRESULT USBController::init(Machine *aParent, USBController *aPeer)
{
    return initFrom(aParent, aPeer, false, "aParent && aPeer", "USBController::init", hardware::noFill);
}

HRESULT USBController::initCopy(Machine *aParent, USBController *aPeer)
{
    return initFrom(aParent, aPeer, true, "aParent && aPeer", "USBController::initCopy", hardware::noFill);
}

void USBController::uninit()
{
    uninitData();
}

HRESULT USBController::loadSettings(const settings::USBController &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    mData->fEnabled = data.fEnabled ? TRUE : FALSE;
    mData->fEnabledEHCI = data.fEnabledEHCI ? TRUE : FALSE;
    for (const settings::USBDeviceFilter &rFilter : data.llDeviceFilters)
        mData->llDeviceFilters.push_back(rFilter);
    return S_OK;
}

HRESULT USBController::saveSettings(settings::USBController &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    data.fEnabled = mData->fEnabled != 0;
    data.fEnabledEHCI = mData->fEnabledEHCI != 0;
    data.llDeviceFilters.clear();
    for (settings::USBDeviceFilter rFilter : mData->llDeviceFilters)
    {
        // Machine filters carry no action.
        rFilter.action = settings::USBDeviceFilter().action;
        data.llDeviceFilters.push_back(rFilter);
    }
    return S_OK;
}

void USBController::rollback()
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    MachineState enmState;
    if (FAILED(hardware::machineQueryState(mParent, &enmState)))
        return;
    util::AutoWriteLock alock(this);
    mData.rollback();
}

void USBController::copyFrom(USBController *aThat)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk() || hardware::machineRefusesCopy(mParent))
        return;
    HardwareObject::copyFrom(aThat);
}
