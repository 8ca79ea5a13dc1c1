// The guest-library tests' world: a fresh simulated kernel with the integration device, the
// test driver image started on the device's resources, and the library's routines in hand.
// Tests call them on kernel threads (InKernel); at the end the image is unloaded, which finds
// any pool it left behind.
#pragma once

#include "qugl-test-driver-ioctl.h"

#include "QuglInternal.h"
#include "guest-test-image.h"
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
        GuestTestImageStart(QUIL_QUGL_TEST_DRIVER, u"\\Driver\\QuglTest", *m_pDev, &m_pDriver, &m_pPdo);
        if (HasFatalFailure())
            return;
        InKernel([this] { TakeRoutines(u"\\Device\\QuglTest", QUGLTEST_IOCTL_GET_ROUTINES, &m_R, sizeof(m_R)); });
        ASSERT_EQ(m_R.uPort, m_pDev->RequestPort());
        ASSERT_EQ(m_R.pMemory, m_pDev->Memory());
    }
    void TearDown() override
    {
        if (m_R.pData && m_R.pData->state != QUGL_STATE_UNINITIALIZED)
            InKernel(m_R.pfnTerminate);
        GuestTestImageStop(m_pDriver, m_pPdo);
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
