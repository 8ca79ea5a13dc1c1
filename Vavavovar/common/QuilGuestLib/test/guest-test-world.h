// The guest driver tests' world: a fresh simulated kernel with a running clock (the library's
// polls read the system clock), the integration device, and its test host as the host side of
// host-guest calls. Fixtures load their images after SetUp and remove them before TearDown.
#pragma once

#include "r0-fixture.h"

#include <guestdev/integration-device.h>
#include <guestdev/test-hgcm-host.h>

#include <memory>

class GuestTestWorld : public R0Kernel
{
protected:
    ntsim::Config Settings() override
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;
        return cfg;
    }
    void SetUp() override
    {
        R0Kernel::SetUp();
        m_pDev = std::make_unique<guestdev::IntegrationDevice>();
        m_pHost = std::make_unique<guestdev::TestHgcmHost>(*m_pDev);
    }
    void TearDown() override
    {
        m_pHost.reset();
        m_pDev.reset();
        R0Kernel::TearDown();
    }

    std::unique_ptr<guestdev::IntegrationDevice> m_pDev;
    std::unique_ptr<guestdev::TestHgcmHost> m_pHost;
};
