// What the machine object's objects and their session peers see of each other's writes: a
// value written in place on a registered machine's own object while no session exists is what
// the next session shares, and the in-place writes into a shared record race no peer reader.
#include <server/hardware/bandwidth-control.h>
#include <server/hardware/network-adapter.h>
#include <server/hardware/qrde-server.h>
#include <server/hardware/storage-controller.h>

#include "hardware-test-support.h"

#include <glue/bstr.h>

#include <atomic>
#include <thread>

using namespace hwtest;
using hardware::UnguardedWrite;

// Both objects are committed before the write mode changes, so no backup is pending when the
// in-place writes start. The later isBackedUp checks therefore speak for those writes alone.
TEST_F(HardwareTest, InPlaceWritesOnTheMachineObjectReachTheNextSession)
{
    auto pControl = create<BandwidthControl>();
    ASSERT_EQ(pControl->init(g_pMachine), S_OK);
    ASSERT_EQ(pControl->createGroup("Disk1", BandwidthGroupType_Disk, 1), S_OK);
    pControl->commit();
    auto pAdapter = create<NetworkAdapter>();
    ASSERT_EQ(pAdapter->init(g_pMachine, 0u), S_OK);
    pAdapter->commit();

    // The machine is registered and no session exists: in place, nothing backed up.
    g_enmUnguarded = UnguardedWrite::InPlace;
    // Disk1 is the one group in this control, so front() is the machine's own group object and not
    // a copy.
    ComObjPtr<BandwidthGroup> pGroup = pControl->groups().front();
    ASSERT_EQ(pGroup->put_MaxMbPerSec(7), S_OK);
    ASSERT_EQ(pAdapter->put_PromiscModePolicy(NetworkAdapterPromiscModePolicy_AllowNetwork), S_OK);
    // The host address is set through the adapter's NAT engine object, which the session must also
    // reach through its own adapter below.
    ComPtr<INATEngine> pNat;
    ASSERT_EQ(pAdapter->get_NatDriver(pNat.asOutParam()), S_OK);
    ASSERT_EQ(pNat->put_HostIP(com::Bstr("127.0.0.1").raw()), S_OK);
    EXPECT_FALSE(pGroup->isBackedUp());
    EXPECT_FALSE(pAdapter->isBackedUp());
    // Back to backup mode before the session objects exist. The session's later rate of 9 then
    // goes into a copy, and the machine's group still reads 7.
    g_enmUnguarded = UnguardedWrite::Backup;

    // A session shares the records and reads the values.
    auto pSessionControl = create<BandwidthControl>();
    ASSERT_EQ(pSessionControl->init(g_pSessionMachine, pControl), S_OK);
    auto pSessionAdapter = create<NetworkAdapter>();
    ASSERT_EQ(pSessionAdapter->init(g_pSessionMachine, pAdapter), S_OK);
    // The starting values differ from the expected ones (0 against 7, Null against AllowNetwork),
    // so a getter that wrote nothing would show.
    ULONG cRate = 0;
    NetworkAdapterPromiscModePolicy enmPolicy = NetworkAdapterPromiscModePolicy_Null;
    com::Bstr bstrHostIP;
    ComPtr<INATEngine> pSessionNat;
    EXPECT_EQ(pSessionControl->groups().front()->get_MaxMbPerSec(&cRate), S_OK);
    EXPECT_EQ(pSessionAdapter->get_PromiscModePolicy(&enmPolicy), S_OK);
    ASSERT_EQ(pSessionAdapter->get_NatDriver(pSessionNat.asOutParam()), S_OK);
    EXPECT_EQ(pSessionNat->get_HostIP(bstrHostIP.asOutParam()), S_OK);
    EXPECT_EQ(cRate, 7u);
    EXPECT_EQ(enmPolicy, NetworkAdapterPromiscModePolicy_AllowNetwork);
    EXPECT_EQ(str(bstrHostIP), "127.0.0.1");

    // A session's change and its end leave the machine object's values alone.
    EXPECT_EQ(pSessionControl->groups().front()->put_MaxMbPerSec(9), S_OK);
    // The interface pointer is dropped before its adapter ends, and the session objects end before
    // the machine objects they were initialised from.
    pSessionNat.setNull();
    pSessionAdapter->uninit();
    pSessionControl->uninit();
    // Read from the machine group's record itself. The session's 9 was not committed, so the 7
    // written in place must still stand.
    EXPECT_EQ(pGroup->data().cMaxMbPerSec, 7u);
    pNat.setNull();
    pAdapter->uninit();
    pControl->uninit();
}

// The writes go in through the session objects while a second thread reads through the machine
// objects they share records with. The reader checks for success and not for a value, because
// which of the two alternating values it meets depends on timing.
TEST_F(HardwareTest, InPlaceWritesIntoASharedRecordRaceNoPeerReader)
{
    auto pController = create<StorageController>();
    ASSERT_EQ(pController->init(g_pMachine, "SCSI", StorageBus_SCSI, 0, false), S_OK);
    auto pSessionController = create<StorageController>();
    ASSERT_EQ(pSessionController->init(g_pSessionMachine, pController, false), S_OK);
    auto pServer = create<QRDEServer>();
    ASSERT_EQ(pServer->init(g_pMachine), S_OK);
    auto pSessionServer = create<QRDEServer>();
    ASSERT_EQ(pSessionServer->init(g_pSessionMachine, pServer), S_OK);
    auto pAdapter = create<NetworkAdapter>();
    ASSERT_EQ(pAdapter->init(g_pMachine, 0u), S_OK);
    auto pSessionAdapter = create<NetworkAdapter>();
    ASSERT_EQ(pSessionAdapter->init(g_pSessionMachine, pAdapter), S_OK);

    // Written by this thread and read by the reader, so it has to be atomic; with a plain bool the
    // flag itself would be a data race.
    std::atomic<bool> fDone{false};
    // The lambda captures the local variables by reference, so the thread must have ended before
    // they go out of scope.
    std::thread reader([&] {
        while (!fDone)
        {
            StorageControllerType enmType;
            com::Bstr bstr;
            EXPECT_EQ(pController->get_ControllerType(&enmType), S_OK);
            EXPECT_EQ(pServer->GetQRDEProperty(com::Bstr("Key").raw(), bstr.asOutParam()), S_OK);
            EXPECT_EQ(pAdapter->GetProperty(com::Bstr("Key").raw(), bstr.asOutParam()), S_OK);
        }
    });
    for (int i = 0; i < 200; i++)
    {
        // Odd passes write the long value and BusLogic, even passes the short value and LsiLogic.
        // The last pass is i = 199, which is odd, and that fixes the value expected after the
        // loop.
        bool const fOdd = i % 2;
        EXPECT_EQ(pSessionController->put_ControllerType(fOdd ? StorageControllerType_BusLogic
                                                              : StorageControllerType_LsiLogic),
                  S_OK);
        // The two values differ widely in length, so from the second pass on a write replaces a
        // string of another size and not just its characters.
        com::Bstr const bstrValue(fOdd ? "a much longer value than the other one" : "b");
        EXPECT_EQ(pSessionServer->SetQRDEProperty(com::Bstr("Key").raw(), bstrValue.raw()), S_OK);
        EXPECT_EQ(pSessionAdapter->SetProperty(com::Bstr("Key").raw(), bstrValue.raw()), S_OK);
    }
    // The reader sees the flag at its next loop test. The join must come before the uninit calls,
    // so that no getter is still running on an object that ends, and before the thread object is
    // destroyed, which would otherwise terminate the program.
    fDone = true;
    reader.join();
    // After 200 writes the record is still shared, which is why the machine's server shows the
    // session's last value without a commit.
    EXPECT_TRUE(pSessionServer->isDataShared());
    EXPECT_STREQ(pServer->data().mapProperties.at("Key").c_str(), "a much longer value than the other one");
    pSessionAdapter->uninit();
    pAdapter->uninit();
    pSessionServer->uninit();
    pServer->uninit();
    pSessionController->uninit();
    pController->uninit();
}

// Here the reader and the writer use the same group object, unlike the test above, where they work
// on two peers. Setting the rate does not touch the name, so each read must give Disk1 whichever
// record is current at that moment.
TEST_F(HardwareTest, FixedValuesAreReadWhileTheRecordIsReplaced)
{
    auto pControl = create<BandwidthControl>();
    ASSERT_EQ(pControl->init(g_pMachine), S_OK);
    ASSERT_EQ(pControl->createGroup("Disk1", BandwidthGroupType_Disk, 1), S_OK);
    pControl->commit();
    auto pSessionControl = create<BandwidthControl>();
    ASSERT_EQ(pSessionControl->init(g_pSessionMachine, pControl), S_OK);
    ComObjPtr<BandwidthGroup> pGroup = pSessionControl->groups().front();

    // Each change backs the record up into a new copy and each rollback frees that copy.
    std::atomic<bool> fDone{false};
    std::thread reader([&] {
        while (!fDone)
        {
            com::Bstr bstrName;
            EXPECT_EQ(pGroup->get_Name(bstrName.asOutParam()), S_OK);
            EXPECT_EQ(str(bstrName), "Disk1");
        }
    });
    // The rollback in each pass drops the backup, so the next change has to make a new one while
    // the reader may be in the middle of get_Name.
    for (ULONG i = 0; i < 200; i++)
    {
        EXPECT_EQ(pGroup->put_MaxMbPerSec(i), S_OK);
        pGroup->rollback();
    }
    fDone = true;
    reader.join();
    pSessionControl->uninit();
    pControl->uninit();
}
