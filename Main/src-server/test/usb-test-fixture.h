// The fixture of the in-process USB filter tests: a root object whose host has the recording
// USB proxy service (running), a registered machine "usb" and a write session on it, and the
// ways in to the filter objects behind the interfaces.
#pragma once

#include "recording-usb-proxy.h"
#include "registered-machine-fixture.h"

#include <server/usb/host-usb-device-filter.h>
#include <server/usb/usb-controller.h>
#include <server/usb/usb-device-filter.h>

#include <glue/safearray.h>

#include <string>
#include <vector>

class UsbTest : public RegisteredMachineTest
{
protected:
    void SetUp() override
    {
        usbtest::installRecordingProxy();
        RegisteredMachineTest::SetUp();
        registerNewMachine("usb");
        lockWrite(m_pMachine);
        ASSERT_EQ(m_pSM->get_USBController(m_pController.asOutParam()), S_OK) << lastErrorText();
    }
    void TearDown() override
    {
        m_pController.setNull();
        RegisteredMachineTest::TearDown();
        usbtest::removeRecordingProxy();
    }

    /** The session machine as the console has it while the VM runs (or again off). */
    void setRunning(bool fRunning)
    {
        ComPtr<IInternalMachineControl> pControl;
        ASSERT_EQ(m_pSM->QueryInterface(IID_IInternalMachineControl, reinterpret_cast<void **>(pControl.asOutParam())),
                  S_OK);
        if (!fRunning)
        {
            ASSERT_EQ(pControl->UpdateState(MachineState_PoweredOff), S_OK);
            return;
        }
        ASSERT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
        ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    }
    /** A new filter of the session's controller, made active when asked, not inserted. */
    ComPtr<IUSBDeviceFilter> newFilter(const char *pszName, bool fActive = false)
    {
        ComPtr<IUSBDeviceFilter> p;
        EXPECT_EQ(m_pController->CreateDeviceFilter(com::Bstr(pszName).raw(), p.asOutParam()), S_OK) << lastErrorText();
        if (p && fActive)
        {
            EXPECT_EQ(p->put_Active(TRUE), S_OK);
        }
        return p;
    }
    ComPtr<IUSBDeviceFilter> insertNew(const char *pszName, bool fActive, ULONG uPosition = ~0u)
    {
        ComPtr<IUSBDeviceFilter> p = newFilter(pszName, fActive);
        EXPECT_EQ(m_pController->InsertDeviceFilter(uPosition, p), S_OK) << lastErrorText();
        return p;
    }
    /** The names of the controller's filters, in order. */
    std::vector<std::string> filterNames()
    {
        com::SafeIfaceArray<IUSBDeviceFilter> aFilters;
        EXPECT_EQ(m_pController->get_DeviceFilters(aFilters.outParam()), S_OK);
        std::vector<std::string> aNames;
        for (size_t i = 0; i < aFilters.size(); ++i)
        {
            com::Bstr bstr;
            EXPECT_EQ(aFilters[i]->get_Name(bstr.asOutParam()), S_OK);
            aNames.push_back(str(bstr));
        }
        return aNames;
    }
    USBController *controller() { return dynamic_cast<USBController *>(static_cast<IUSBController *>(m_pController)); }
    static USBDeviceFilter *impl(IUSBDeviceFilter *p) { return dynamic_cast<USBDeviceFilter *>(p); }
    ComPtr<IHost> host()
    {
        ComPtr<IHost> p;
        EXPECT_EQ(m_pRoot->get_Host(p.asOutParam()), S_OK);
        return p;
    }

    ComPtr<IUSBController> m_pController;
};
