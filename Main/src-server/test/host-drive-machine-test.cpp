// Host drives in machines: a DVD drive attached to a machine is saved by its location and found
// again in the host's list when the settings are read back; the root's removable-media lookup
// asks the host's drives first.
#include "machine-media-fixture.h"

#include <server/host/host.h>
#include <server/host/host-testhooks.h>
#include <server/root/quillstone.h>

namespace {

class HostDriveMachineTest : public MachineMediaTest
{
protected:
    void SetUp() override
    {
        MachineMediaTest::SetUp();
        fs::path const blocks = m_base / "sys-block";
        fs::create_directories(blocks / "sr0");
        std::ofstream(blocks / "sr0" / "removable") << "1\n";
        host::testSetBlockDeviceRoot(blocks.c_str());
    }
    void TearDown() override
    {
        MachineMediaTest::TearDown();
        host::testSetBlockDeviceRoot(nullptr);
    }
    ComPtr<IMedium> hostDvd()
    {
        ComPtr<IHost> pHost;
        EXPECT_EQ(m_pRoot->get_Host(pHost.asOutParam()), S_OK);
        ComPtr<IMedium> pDrive;
        EXPECT_EQ(pHost->FindHostDVDDrive(com::Bstr("/dev/sr0").raw(), pDrive.asOutParam()), S_OK) << lastErrorText();
        return pDrive;
    }
};

TEST_F(HostDriveMachineTest, AnAttachedDriveComesBackAfterARestart)
{
    lockedMachine();
    ComPtr<IMedium> pDrive = hostDvd();
    ASSERT_TRUE(pDrive);
    std::string const strDriveId = idOf(pDrive);
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("IDE").raw(), 1, 0, DeviceType_DVD, pDrive), S_OK) << lastErrorText();
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    EXPECT_NE(readText(settingsFile()).find("<HostDrive src=\"/dev/sr0\""), std::string::npos);
    std::string const strMachineId = machineId();
    unlock();
    pDrive.setNull();
    m_pMachine.setNull();

    ASSERT_EQ(openRoot(), S_OK);
    ASSERT_EQ(m_pRoot->FindMachine(com::Bstr(strMachineId.c_str()).raw(), m_pMachine.asOutParam()), S_OK)
        << lastErrorText();
    ComPtr<IMedium> pLoaded = mediumAt(m_pMachine, "IDE", 1, 0);
    ASSERT_TRUE(pLoaded);
    EXPECT_EQ(static_cast<IMedium *>(pLoaded), static_cast<IMedium *>(hostDvd())); // the host list's own object
    EXPECT_EQ(idOf(pLoaded), strDriveId);

    // The root's lookup by UUID finds the host drive; a drive that is gone is not found.
    ComObjPtr<Medium> pFound;
    ASSERT_EQ(m_pRoot->findHostDriveOrImage(DeviceType_DVD, com::Guid(strDriveId.c_str()), true, false, pFound), S_OK);
    EXPECT_EQ(static_cast<IMedium *>(pFound), static_cast<IMedium *>(pLoaded));
    fs::remove_all(m_base / "sys-block" / "sr0");
    EXPECT_EQ(m_pRoot->findHostDriveOrImage(DeviceType_DVD, com::Guid(strDriveId.c_str()), true, false, pFound),
              QUIL_E_OBJECT_NOT_FOUND);
}

} // namespace
