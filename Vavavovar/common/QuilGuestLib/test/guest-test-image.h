// The guest-side test programs' part of a guest driver test image: the image loaded, its device
// created and started on the integration device's resources, and taken down again.
#pragma once

#include <guestdev/integration-device.h>

#include <nt/sim.h>

#include <gtest/gtest.h>

/** The hardware id the test images serve. */
inline constexpr char16_t kwszGuestTestHardwareId[] = u"PCI\\VEN_80EE&DEV_CAFE";

/** Loads a test image and starts its device on the integration device's resources. */
inline void GuestTestImageStart(const char *pszPath, const char16_t *pwszDriver, guestdev::IntegrationDevice &dev,
                                PDRIVER_OBJECT *ppDriver, PDEVICE_OBJECT *ppPdo)
{
    NTSTATUS rc;
    *ppDriver = ntsim::LoadDriver(pszPath, pwszDriver, &rc);
    ASSERT_EQ(rc, STATUS_SUCCESS);
    ntsim::RegisterHardwareId(kwszGuestTestHardwareId, *ppDriver);
    *ppPdo = ntsim::PnpCreateDevice(kwszGuestTestHardwareId, &rc);
    ASSERT_EQ(rc, STATUS_SUCCESS);
    ASSERT_EQ(ntsim::PnpStart(*ppPdo, dev.Resources(), dev.Resources()), STATUS_SUCCESS);
}

/** Removes the device and unloads the image, whichever of them exists. */
inline void GuestTestImageStop(PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pPdo)
{
    if (pPdo)
    {
        EXPECT_EQ(ntsim::PnpRemove(pPdo, false), STATUS_SUCCESS);
    }
    if (pDriver)
    {
        EXPECT_EQ(ntsim::UnloadDriver(pDriver), STATUS_SUCCESS);
    }
}

