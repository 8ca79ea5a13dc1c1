// The guest-library tests' world: a fresh simulated kernel with the integration device, the
// test driver image started on the device's resources, and the library's routines in hand.
// Tests call them on kernel threads (InKernel); at the end the image is unloaded, which finds
// any pool it left behind.
#pragma once

#include "qugl-test-driver-ioctl.h"

#include "QuglInternal.h"
#include "r0-fixture.h"

#include <guestdev/integration-device.h>

#include <memory>

class QuglLib : public R0Kernel
{
protected:
    void SetUp() override
    {
        R0Kernel::SetUp();
        m_pDev = std::make_unique<guestdev::IntegrationDevice>();
        NTSTATUS rc;
        m_pDriver = ntsim::LoadDriver(QUIL_QUGL_TEST_DRIVER, u"\\Driver\\QuglTest", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        ntsim::RegisterHardwareId(u"PCI\\VEN_80EE&DEV_CAFE", m_pDriver);
        m_pPdo = ntsim::PnpCreateDevice(u"PCI\\VEN_80EE&DEV_CAFE", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        ASSERT_EQ(ntsim::PnpStart(m_pPdo, m_pDev->Resources(), m_pDev->Resources()), STATUS_SUCCESS);
        InKernel([this] { TakeRoutines(u"\\Device\\QuglTest", QUGLTEST_IOCTL_GET_ROUTINES, &m_R, sizeof(m_R)); });
        ASSERT_EQ(m_R.uPort, m_pDev->RequestPort());
        ASSERT_EQ(m_R.pMemory, m_pDev->Memory());
    }
    void TearDown() override
    {
        if (m_R.pData && m_R.pData->state != QUGL_STATE_UNINITIALIZED)
            InKernel(m_R.pfnTerminate);
        if (m_pPdo)
        {
            EXPECT_EQ(ntsim::PnpRemove(m_pPdo, false), STATUS_SUCCESS);
        }
        if (m_pDriver)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pDriver), STATUS_SUCCESS);
        }
        m_pDev.reset();
        R0Kernel::TearDown();
    }

    /** Starts the library on the device, as the guest driver does at its start. */
    int Init() { return m_R.pfnInit(m_R.uPort, m_R.pMemory); }
    QuglData &Data() const { return *m_R.pData; }

    std::unique_ptr<guestdev::IntegrationDevice> m_pDev;
    PDRIVER_OBJECT m_pDriver = nullptr;
    PDEVICE_OBJECT m_pPdo = nullptr;
    QUGLTESTROUTINES m_R{};
};
