// The component factory the support driver lists, the trunk factory it hands the switch, the
// connection to the support driver, and CreateAndConnect.
#include "netflt-fixture.h"

#include <sup/SUPDrvIDC.h>
#include <sup/SUPR0IdcClient.h>

#include <rt/err.h>

#include <nt/rtl.h>

#include <dlfcn.h>
#include <functional>

namespace {

uint32_t FactoryRefs(const NETFLTTESTROUTINES &r)
{
    return __atomic_load_n(&r.pGlobals->cFactoryRefs, __ATOMIC_ACQUIRE);
}

/**
 * A filter device over the support driver's device: every request passes through it, and a
 * test can act just before a factory deregistration goes on down.
 */
class SupDrvTap
{
public:
    static std::function<void()> s_OnDeregister;

    SupDrvTap()
    {
        NTSTATUS rc;
        m_pDriver = ntsim::CreateDriver(u"\\Driver\\QuilDrvTap", Entry, &rc);
        EXPECT_EQ(rc, STATUS_SUCCESS);
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, u"\\Device\\QuilDrv");
        PFILE_OBJECT pFile = nullptr;
        PDEVICE_OBJECT pTarget = nullptr;
        EXPECT_EQ(IoGetDeviceObjectPointer(&Name, FILE_ALL_ACCESS, &pFile, &pTarget), STATUS_SUCCESS);
        EXPECT_EQ(IoCreateDevice(m_pDriver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &m_pDevice), STATUS_SUCCESS);
        s_pLower = IoAttachDeviceToDeviceStack(m_pDevice, pTarget);
        m_pDevice->Flags &= ~DO_DEVICE_INITIALIZING;
        ObDereferenceObject(pFile);
    }
    ~SupDrvTap()
    {
        s_OnDeregister = nullptr;
        IoDetachDevice(s_pLower);
        IoDeleteDevice(m_pDevice);
        s_pLower = nullptr;
    }

private:
    static NTSTATUS Entry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
    {
        for (PDRIVER_DISPATCH &pfn : pDriver->MajorFunction)
            pfn = Dispatch;
        return STATUS_SUCCESS;
    }
    static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP pIrp)
    {
        PIO_STACK_LOCATION pSl = IoGetCurrentIrpStackLocation(pIrp);
        if (   pSl->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL
            && pSl->Parameters.DeviceIoControl.IoControlCode == SUPDRV_IDC_REQ_COMPONENT_DEREGISTER_FACTORY
            && s_OnDeregister)
            s_OnDeregister();
        IoSkipCurrentIrpStackLocation(pIrp);
        return IoCallDriver(s_pLower, pIrp);
    }

    static PDEVICE_OBJECT s_pLower;
    PDRIVER_OBJECT m_pDriver = nullptr;
    PDEVICE_OBJECT m_pDevice = nullptr;
};
std::function<void()> SupDrvTap::s_OnDeregister;
PDEVICE_OBJECT SupDrvTap::s_pLower;


} // namespace

TEST_F(NetFlt, FactoryAnswersOnlyTheTrunkInterfaceAndCountsItsReferences)
{
    struct Case
    {
        const char *pszUuid;
        int rc;
    };
    const Case aCases[] = {
        {"not a uuid", VERR_SUPDRV_INTERFACE_NOT_SUPPORTED},
        {"9f7d9a1d-cf64-472e-9c38-fa8d6e7b1d7", VERR_SUPDRV_INTERFACE_NOT_SUPPORTED},   // one digit short
        {"00000000-0000-0000-0000-000000000000", VERR_SUPDRV_INTERFACE_NOT_SUPPORTED},
        {"9F7D9A1D-CF64-472E-9C38-FA8D6E7B1D70", VINF_SUCCESS},
        {NETTRUNKFACTORY_UUID_STR, VINF_SUCCESS},
    };
    uint32_t cExpected = 0;
    for (const Case &c : aCases)
    {
        EXPECT_EQ(QueryFactory(c.pszUuid), c.rc) << c.pszUuid;
        cExpected += c.rc == VINF_SUCCESS;
        EXPECT_EQ(FactoryRefs(R()), cExpected) << c.pszUuid;
    }
    for (; cExpected; cExpected--)
    {
        EXPECT_EQ(ReleaseFactory(), VINF_SUCCESS);
        EXPECT_EQ(FactoryRefs(R()), cExpected - 1);
    }
}

TEST_F(NetFlt, SupportConnectionClosesOnlyWhenNothingHoldsTheDriver)
{
    auto TryClose = [this] {
        int rc = VERR_INTERNAL_ERROR;
        InKernel([&] { rc = R().pfnTryCloseSupport(R().pGlobals); });
        return rc;
    };
    ASSERT_EQ(Attach("eth0"), VINF_SUCCESS);
    EXPECT_EQ(TryClose(), VERR_WRONG_ORDER);               // an instance is listed
    EXPECT_EQ(Detach("eth0"), VINF_SUCCESS);
    ASSERT_EQ(QueryFactory(), VINF_SUCCESS);
    EXPECT_EQ(TryClose(), VERR_WRONG_ORDER);               // the switch holds a reference
    EXPECT_EQ(QueryFactory(), VINF_SUCCESS);               // and the factory is still there
    EXPECT_EQ(ReleaseFactory(), VINF_SUCCESS);
    EXPECT_EQ(ReleaseFactory(), VINF_SUCCESS);
    EXPECT_EQ(TryClose(), VINF_SUCCESS);
    EXPECT_FALSE(R().pGlobals->fSupportOpen);
    EXPECT_EQ(QueryFactory(), VERR_SUPDRV_COMPONENT_NOT_FOUND);
    EXPECT_EQ(TryClose(), VINF_SUCCESS);                   // nothing left to close
}

TEST_F(NetFltLoad, SupportConnectionStaysWhenAReferenceComesDuringDeregistration)
{
    LoadSupport();
    auto pTap = std::make_unique<SupDrvTap>();
    // A second kernel client of the support driver queries the factory while it is deregistered.
    SUPDRVIDCHANDLE Idc{};
    InKernel([&] { ASSERT_EQ(SUPR0IdcClientOpen(&Idc, 0, 0, nullptr, nullptr, nullptr), VINF_SUCCESS); });
    void *pvDrv = dlopen(QUIL_DRV_IMAGE, RTLD_NOW | RTLD_NOLOAD);
    auto pfnQuery = reinterpret_cast<int (*)(SUPDRVSESSION *, const char *, const char *, void **)>(
        dlsym(pvDrv, "QuilR0_SUPR0ComponentQueryFactory"));
    dlclose(pvDrv);
    ASSERT_NE(pfnQuery, nullptr);
    PNETTRUNKFACTORY pFactory = nullptr;
    SupDrvTap::s_OnDeregister = [&] {
        EXPECT_EQ(pfnQuery(Idc.pSession, "QuilNetFlt", NETTRUNKFACTORY_UUID_STR, reinterpret_cast<void **>(&pFactory)),
                  VINF_SUCCESS);
    };
    LoadNetFlt();
    ASSERT_TRUE(WaitSupportReady());

    int rc = VERR_INTERNAL_ERROR;
    InKernel([&] { rc = R().pfnTryCloseSupport(R().pGlobals); });
    EXPECT_EQ(rc, VERR_WRONG_ORDER);
    ASSERT_NE(pFactory, nullptr);
    EXPECT_EQ(FactoryRefs(R()), 1u);
    SupDrvTap::s_OnDeregister = nullptr;
    EXPECT_TRUE(R().pGlobals->fSupportOpen);
    EXPECT_EQ(QueryFactory(), VINF_SUCCESS);               // registered again
    EXPECT_EQ(ReleaseFactory(), VINF_SUCCESS);

    pFactory->Release(pFactory);
    InKernel([&] { rc = R().pfnTryCloseSupport(R().pGlobals); });
    EXPECT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(QueryFactory(), VERR_SUPDRV_COMPONENT_NOT_FOUND);
    UnloadNetFlt();
    InKernel([&] { EXPECT_EQ(SUPR0IdcClientClose(&Idc), VINF_SUCCESS); });
    pTap.reset();
}

TEST_F(NetFlt, CreateAndConnectChecksTheFlagsTheNameAndTheState)
{
    ASSERT_EQ(Attach("eth0"), VINF_SUCCESS);
    ASSERT_EQ(Attach("eth1"), VINF_SUCCESS);
    ASSERT_EQ(QueryFactory(), VINF_SUCCESS);
    struct Case
    {
        const char *pszName;
        uint32_t fFlags;
        int rcConnectHook;
        uint32_t uSlot;
        int rc;
        uint32_t enmState, enmTrunkState, cRefs;   // afterwards
        const char *pszReports;
    };
    const Case aCases[] = {
        {"eth0", 2, 0, 0, VERR_INVALID_PARAMETER, 2, 3, 1, ""},
        {"eth9", 0, 0, 0, VERR_INTNET_FLT_IF_NOT_FOUND, 0, 0, 0, ""},
        {"ETH0", 0, 0, 0, VERR_INTNET_FLT_IF_NOT_FOUND, 0, 0, 0, ""},
        {"eth1", 1, VERR_INTNET_FLT_IF_FAILED, 1, VERR_INTNET_FLT_IF_FAILED, 2, 3, 1, ""},
        {"eth0", 0, 0, 0, VINF_SUCCESS, 3, 1, 2,
         "slot0 mac 02:51:4e:46:00:01\nslot0 promiscuous 1\nslot0 offload 0x0 0x3\nslot0 no-preempt 0x0\n"},
        {"eth0", 0, 0, 1, VERR_INTNET_FLT_IF_BUSY, 3, 1, 2, ""},
        {"eth1", 1, 0, 1, VINF_SUCCESS, 3, 1, 2,
         "slot1 mac 02:51:4e:46:00:01\nslot1 promiscuous 0\nslot1 offload 0x0 0x3\nslot1 no-preempt 0x0\n"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.pszName << " flags " << c.fFlags << " hook " << c.rcConnectHook);
        R().pfnSetAnswers(0, c.rcConnectHook, 0);
        uint32_t au32Words[2] = {};
        EXPECT_EQ(Connect(c.pszName, c.fFlags, c.uSlot, au32Words), c.rc);
        EXPECT_EQ(TakeSwitchLog(), c.pszReports);
        NETFLTTESTINFO Inst{};
        if (!Info(c.pszName, &Inst))
        {
            EXPECT_EQ(c.enmState, 0u);
            continue;
        }
        EXPECT_EQ(Inst.enmState, c.enmState);
        EXPECT_EQ(Inst.enmTrunkState, c.enmTrunkState);
        EXPECT_EQ(Inst.cRefs, c.cRefs);
        if (c.rc == VINF_SUCCESS)
        {
            EXPECT_EQ(au32Words[0], 0xA2CDE001u);
            EXPECT_EQ(au32Words[1], 0xA2CDE001u);
            EXPECT_NE(Inst.pSwitchPort, nullptr);
            EXPECT_EQ(Inst.fNoPromiscuous, c.fFlags == 1);
            EXPECT_TRUE(Counts().fConnectOnWorker);
        }
        else if (c.enmState == NETFLT_STATE_UNCONNECTED)
        {
            EXPECT_EQ(Inst.pSwitchPort, nullptr);
        }
    }
    R().pfnSetAnswers(0, 0, 0);
}
