// USB devices in the console: what the machine's filters capture at power-up.
#include <client/console.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>

#include <vmm/pdm.h>

#include <rt/err.h>

HRESULT Console::captureUSBDevices(UVM *pUVM)
{
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return reportAssertion("isWriteLockOnCurrentThread()", __FILE__, __LINE__, "Console::captureUSBDevices");
    PPDMIBASE pBase = nullptr;
    int const vrc = PDMR3QueryLun(pUVM, "usb-ohci", 0, 0, &pBase);
    if (vrc == VERR_PDM_DEVICE_NOT_FOUND || vrc == VERR_PDM_DEVICE_INSTANCE_NOT_FOUND)
        return S_OK; // a machine without a USB controller
    if (RT_FAILURE(vrc))
        return E_FAIL;
    // The server captures what the filters match; the devices arrive through the session's
    // OnUSBDeviceAttach, which needs this lock.
    util::AutoWriteLock alock(this);
    alock.leave();
    HRESULT const hrc = mMachineControl->AutoCaptureUSBDevices();
    alock.enter();
    if (FAILED(hrc))
    {
        reportAssertion("SUCCEEDED(hrc)", __FILE__, __LINE__, "Console::captureUSBDevices");
        return hrc;
    }
    return S_OK;
}
