// Driver entry, the support-connection job, the registration with the network driver
// interface, the control device and unload.
#include "netflt-fixture.h"

#include <ndis/sim.h>

#include <rt/err.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr uint64_t kc100nsSecond = 10000000;
constexpr ULONG kuTagQLNF = 0x464E4C51;
constexpr ULONG kuTagQLNA = 0x414E4C51;


std::vector<std::u16string> U16s(std::initializer_list<const char16_t *> list)
{
    return std::vector<std::u16string>(list.begin(), list.end());
}

} // namespace

TEST_F(NetFltLoad, ConnectsOncePerSecondUntilTheSupportDriverIsThere)
{
    LoadNetFlt();
    // The attempt at load fails; then one more per second of the kernel's clock, and none sooner.
    ASSERT_TRUE(WaitDelaysBegun(0));
    for (uint32_t i = 1; i <= 3; i++)
    {
        EXPECT_EQ(R().pfnDelaysBegun(), i);
        ntsim::AdvanceTime(kc100nsSecond - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(R().pfnDelaysBegun(), i);
        ntsim::AdvanceTime(1);
        ASSERT_TRUE(WaitDelaysBegun(i));
    }
    EXPECT_FALSE(R().pfnSupportReady());
    EXPECT_EQ(QueryFactory(), VERR_MODULE_NOT_FOUND);     // no support driver, no switch yet

    // The next attempt after the support driver came registers the factory the switch finds.
    LoadSupport();
    EXPECT_EQ(QueryFactory(), VERR_SUPDRV_COMPONENT_NOT_FOUND);
    ntsim::AdvanceTime(kc100nsSecond);
    ASSERT_TRUE(WaitSupportReady());
    EXPECT_EQ(R().pfnDelaysBegun(), 4u);
    EXPECT_EQ(R().pfnSupportJobStatus(), VINF_SUCCESS);
    EXPECT_EQ(QueryFactory(), VINF_SUCCESS);
    EXPECT_EQ(ReleaseFactory(), VINF_SUCCESS);
}

TEST_F(NetFltLoad, UnloadWithoutTheSupportDriverEndsTheJobAndLeavesNothing)
{
    LoadNetFlt();
    ASSERT_TRUE(WaitDelaysBegun(0));
    int rc = VERR_INTERNAL_ERROR;
    InKernel([&] { rc = R().pfnStopSupport(); });
    EXPECT_EQ(rc, VINF_SUCCESS);                           // nothing was open
    EXPECT_EQ(R().pfnSupportJobStatus(), VERR_INTERRUPTED);
    UnloadNetFlt();

    // An unload in the middle of the job's wait does not wait for the clock; what instances
    // allocated (under the driver's tag) is gone with them.
    LoadNetFlt();
    ASSERT_TRUE(WaitDelaysBegun(0));
    ASSERT_EQ(Attach("eth0"), VINF_SUCCESS);
    EXPECT_EQ(PoolTagOf("eth0"), kuTagQLNF);
    EXPECT_EQ(Detach("eth0"), VINF_SUCCESS);
    UnloadNetFlt();
    EXPECT_EQ(ntsim::TakeFailures(), std::vector<std::string>());
}

TEST_F(NetFlt, RegistersALayeredMiniportOverItsProtocolAndUnregistersAtUnload)
{
    ndissim::Registrations r = ndissim::Registered();
    ASSERT_EQ(r.Miniports.size(), 1u);
    EXPECT_EQ(r.Miniports[0].Driver, u"\\Driver\\QuilNetFlt");
    EXPECT_TRUE(r.Miniports[0].fLayered);
    EXPECT_EQ(r.Miniports[0].MajorNdisVersion, 5);
    EXPECT_EQ(r.Miniports[0].MinorNdisVersion, 0);
    EXPECT_EQ(r.Miniports[0].AssociatedProtocol, u"QuilNetFlt");
    EXPECT_EQ(r.Protocols, U16s({u"QuilNetFlt"}));
    EXPECT_EQ(r.UnloadHandlers, U16s({u"\\Driver\\QuilNetFlt"}));
    EXPECT_TRUE(r.Devices.empty());                        // no control device before an attach

    UnloadNetFlt();
    r = ndissim::Registered();
    EXPECT_TRUE(r.Wrappers.empty() && r.Miniports.empty() && r.Protocols.empty() && r.Devices.empty());
    EXPECT_EQ(QueryFactory(), VERR_SUPDRV_COMPONENT_NOT_FOUND);
}

TEST_F(NetFltLoad, HostOnlyAdapterFormRegistersAPlainMiniportUnderItsOwnNames)
{
    LoadSupport();
    LoadNetFlt(QUIL_NETADP_TEST_DRIVER, u"\\Driver\\QuilNetAdp");
    ASSERT_TRUE(WaitSupportReady());
    ndissim::Registrations r = ndissim::Registered();
    ASSERT_EQ(r.Miniports.size(), 1u);
    EXPECT_FALSE(r.Miniports[0].fLayered);
    EXPECT_TRUE(r.Protocols.empty());
    EXPECT_EQ(r.UnloadHandlers, U16s({u"\\Driver\\QuilNetAdp"}));
    EXPECT_EQ(QueryFactory(NETTRUNKFACTORY_UUID_STR, "QuilNetFlt"), VERR_SUPDRV_COMPONENT_NOT_FOUND);
    EXPECT_EQ(QueryFactory(NETTRUNKFACTORY_UUID_STR, "QuilNetAdp"), VINF_SUCCESS);
    EXPECT_EQ(ReleaseFactory(), VINF_SUCCESS);

    ASSERT_EQ(Attach("\\DEVICE\\{5C3A}"), VINF_SUCCESS);
    EXPECT_EQ(ndissim::Registered().Devices, U16s({u"\\Device\\QuilNetAdp"}));
    EXPECT_EQ(PoolTagOf("\\DEVICE\\{5C3A}"), kuTagQLNA);
    EXPECT_EQ(Detach("\\DEVICE\\{5C3A}"), VINF_SUCCESS);
    EXPECT_TRUE(ndissim::Registered().Devices.empty());
    UnloadNetFlt();
    EXPECT_TRUE(ndissim::Registered().Miniports.empty());
}

TEST_F(NetFltLoad, RegistrationFailuresUndoTheDriverEntry)
{
    LoadSupport();
    struct Case
    {
        NDIS_STATUS rcMiniport, rcProtocol;
    };
    for (const Case &c : {Case{NDIS_STATUS_RESOURCES, 0}, Case{0, NDIS_STATUS_RESOURCES}})
    {
        ndissim::Knobs().rcRegisterMiniport = c.rcMiniport;
        ndissim::Knobs().rcRegisterProtocol = c.rcProtocol;
        NTSTATUS rc = STATUS_SUCCESS;
        EXPECT_EQ(ntsim::LoadDriver(QUIL_NETFLT_TEST_DRIVER, u"\\Driver\\QuilNetFlt", &rc), nullptr);
        EXPECT_EQ(rc, NDIS_STATUS_RESOURCES);
        ndissim::Registrations r = ndissim::Registered();
        EXPECT_TRUE(r.Wrappers.empty() && r.Miniports.empty() && r.Protocols.empty());
        // Whether or not the job had connected meanwhile, the factory is gone again.
        EXPECT_EQ(QueryFactory(), VERR_SUPDRV_COMPONENT_NOT_FOUND);
    }
    ndissim::Knobs() = ndissim::Faults();
}

TEST_F(NetFltLoad, LoopbackFlagsFollowTheOperatingSystemVersion)
{
    struct Case
    {
        ULONG uMajor, uMinor;
        uint32_t fFlags;
    };
    for (const Case &c : {Case{5, 0, 0x480}, Case{5, 1, 0x80}, Case{6, 1, 0x80}})
    {
        ntsim::Knobs().uMajor = c.uMajor;
        ntsim::Knobs().uMinor = c.uMinor;
        LoadNetFlt();
        EXPECT_EQ(R().pfnLoopbackFlags(), c.fFlags) << c.uMajor << "." << c.uMinor;
        UnloadNetFlt();
    }
}

TEST_F(NetFlt, ControlDeviceLivesFromTheFirstAttachToTheLastInstanceAndRefusesControlCodes)
{
    std::unique_ptr<ntsim::Process> pProc = ntsim::CreateProcess();
    HANDLE h = nullptr;
    EXPECT_EQ(pProc->Open(u"\\\\.\\QuilNetFlt", &h), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(Attach("eth0"), VINF_SUCCESS);
    ASSERT_EQ(Attach("eth1"), VINF_SUCCESS);
    EXPECT_EQ(ndissim::Registered().Devices, U16s({u"\\Device\\QuilNetFlt"}));

    ASSERT_EQ(pProc->Open(u"\\\\.\\QuilNetFlt", &h), STATUS_SUCCESS);
    for (ULONG uCode : {0u, CTL_CODE(FILE_DEVICE_NETWORK, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS), 0xFFFFFFFFu})
    {
        uint8_t ab[16] = {};
        ULONG cbReturned = 77;
        EXPECT_EQ(pProc->DeviceIoControl(h, uCode, ab, sizeof(ab), ab, sizeof(ab), &cbReturned), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(cbReturned, 0u);
    }
    EXPECT_EQ(pProc->Close(h), STATUS_SUCCESS);

    EXPECT_EQ(Detach("eth0"), VINF_SUCCESS);
    EXPECT_EQ(ndissim::Registered().Devices.size(), 1u);
    EXPECT_EQ(Detach("eth1"), VINF_SUCCESS);
    EXPECT_TRUE(ndissim::Registered().Devices.empty());
    EXPECT_EQ(pProc->Open(u"\\\\.\\QuilNetFlt", &h), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(NetFlt, UnloadWaitsUntilTheSwitchLetsGoOfItsInstanceAndTheFactory)
{
    ASSERT_EQ(Attach("eth0"), VINF_SUCCESS);
    ASSERT_EQ(QueryFactory(), VINF_SUCCESS);
    ASSERT_EQ(Connect("eth0"), VINF_SUCCESS);
    ASSERT_EQ(Detach("eth0"), VINF_SUCCESS);           // the host interface goes; the switch holds on
    ntsim::TakeCom1();

    uint32_t cDelays = R().pfnDelaysBegun();
    std::atomic<bool> fDone{false};
    std::thread Unloader([&] {
        EXPECT_EQ(ntsim::UnloadDriver(m_pNetFlt), STATUS_SUCCESS);
        fDone = true;
    });
    // Told once; then each second it looks again while the switch holds the instance, then the
    // factory reference.
    ASSERT_TRUE(WaitDelaysBegun(cDelays));
    EXPECT_EQ(ntsim::TakeCom1(),
              "QuilNetFlt: The internal network still holds the driver (rc=-22); waiting for it to let go\r\n");
    for (NETSWITCHOP enmOp : {NETSWITCH_OP_DISCONNECT_AND_RELEASE, NETSWITCH_OP_RELEASE_FACTORY})
    {
        cDelays = R().pfnDelaysBegun();
        ntsim::AdvanceTime(kc100nsSecond);
        ASSERT_TRUE(WaitDelaysBegun(cDelays));
        EXPECT_FALSE(fDone);
        EXPECT_EQ(enmOp == NETSWITCH_OP_DISCONNECT_AND_RELEASE ? PortOp(enmOp) : ReleaseFactory(), VINF_SUCCESS);
    }
    EXPECT_EQ(ntsim::TakeCom1(), "");
    ntsim::AdvanceTime(kc100nsSecond);
    Unloader.join();
    EXPECT_TRUE(fDone);
    m_pNetFlt = nullptr;
    m_pRoutines = nullptr;
    EXPECT_EQ(QueryFactory(), VERR_SUPDRV_COMPONENT_NOT_FOUND);
}
