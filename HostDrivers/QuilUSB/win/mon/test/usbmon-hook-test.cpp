// The hub hook's removal: back in place at the last close, kept (and the monitor with it) when
// another driver took the entry over, and safe against requests that race with it.
#include "usbmon-fixture.h"

#include <nt/rtl.h>

#include <atomic>
#include <thread>

namespace {

/** Another driver's routine that took the hub's entry over after the monitor: it passes on. */
PDRIVER_DISPATCH g_pfnUnderOther;
NTSTATUS OtherDriverPnp(PDEVICE_OBJECT pDevObj, PIRP pIrp)
{
    return __atomic_load_n(&g_pfnUnderOther, __ATOMIC_ACQUIRE)(pDevObj, pIrp);
}

size_t Occurrences(const std::string &text, const char *psz)
{
    size_t c = 0;
    for (size_t off = text.find(psz); off != std::string::npos; off = text.find(psz, off + 1))
        c++;
    return c;
}

} // namespace

TEST_F(UsbMon, LastCloseRestoresTheHubEntryAndUnloadLeavesNothing)
{
    PDRIVER_DISPATCH *ppfnEntry = &m_pHub->Pdo()->DriverObject->MajorFunction[IRP_MJ_PNP];
    PDRIVER_DISPATCH const pfnHub = *ppfnEntry;
    NewClient();
    usbsim::Device &mouse = NewDevice(Mouse(), 1);
    EXPECT_NE(*ppfnEntry, pfnHub);
    m_Clients.clear();
    EXPECT_EQ(*ppfnEntry, pfnHub);
    ntsim::TakeDbgPrint();
    EXPECT_EQ(mouse.Unplug(), STATUS_SUCCESS);
    EXPECT_FALSE(Contains(ntsim::TakeDbgPrint(), "==>PnP"));
    EXPECT_EQ(ntsim::UnloadDriver(m_pMonitor), STATUS_SUCCESS);
    m_pMonitor = nullptr;
    EXPECT_EQ(ntsim::TakeFailures(), std::vector<std::string>());    // no pool left under "QLUM"
}

TEST_F(UsbMon, HookReplacedByAnotherDriverStaysAndKeepsTheMonitorLoaded)
{
    PDRIVER_DISPATCH *ppfnEntry = &m_pHub->Pdo()->DriverObject->MajorFunction[IRP_MJ_PNP];
    Client &client = NewClient();
    PDRIVER_DISPATCH const pfnOther = OtherDriverPnp;
    __atomic_store_n(&g_pfnUnderOther, __atomic_exchange_n(ppfnEntry, pfnOther, __ATOMIC_SEQ_CST), __ATOMIC_RELEASE);
    ntsim::TakeDbgPrint();
    ASSERT_EQ(client.pProc->Close(client.hMon), STATUS_SUCCESS);
    EXPECT_TRUE(Contains(ntsim::TakeDbgPrint(), "ulPreventUnloadOn not set, preventing unload\n"));
    EXPECT_EQ(*ppfnEntry, pfnOther);

    // The hook still works, with a device manager: the monitor holds itself open.
    usbsim::Device &mouse = NewDevice(Mouse(), 1);
    EXPECT_TRUE(Contains(ntsim::TakeDbgPrint(), "==>PnP: Mn(IRP_MN_QUERY_ID)"));
    uint64_t uSlot = reinterpret_cast<uintptr_t>(mouse.Pdo());
    EXPECT_EQ(KernelCall(QUILUSBIDC_INTERNAL_IOCTL_PROXY_STARTUP, &uSlot), STATUS_SUCCESS);
    EXPECT_NE(uSlot, 0u);
    EXPECT_EQ(KernelCall(QUILUSBIDC_INTERNAL_IOCTL_PROXY_TEARDOWN, &uSlot), STATUS_SUCCESS);
    m_fMonitorHeld = true;                 // the unload at the end reports it held
}

namespace {

struct RaceRequest
{
    std::atomic<int> cCompletions{0};
};

NTSTATUS RaceCompletion(PDEVICE_OBJECT, PIRP, PVOID pvRequest)
{
    static_cast<RaceRequest *>(pvRequest)->cCompletions++;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/** One plug-and-play request to a device, as a driver above it sends one; true when it completed once. */
bool RaceSendOne(PDEVICE_OBJECT pPdo, bool fQueryId)
{
    PIRP pIrp = IoAllocateIrp(pPdo->StackSize, FALSE);
    pIrp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
    s->MajorFunction = IRP_MJ_PNP;
    DEVICE_CAPABILITIES caps{};
    caps.Size = sizeof(caps);
    caps.Version = 1;
    if (fQueryId)
    {
        s->MinorFunction = IRP_MN_QUERY_ID;
        s->Parameters.QueryId.IdType = BusQueryInstanceID;
    }
    else
    {
        s->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
        s->Parameters.DeviceCapabilities.Capabilities = &caps;
    }
    RaceRequest request;
    IoSetCompletionRoutine(pIrp, RaceCompletion, &request, TRUE, TRUE, TRUE);
    NTSTATUS const rc = IoCallDriver(pPdo, pIrp);     // the hub answers at once
    bool const fOk = rc == STATUS_SUCCESS && request.cCompletions == 1 && pIrp->IoStatus.Status == STATUS_SUCCESS;
    if (fQueryId && pIrp->IoStatus.Information)
        ExFreePool(reinterpret_cast<PVOID>(pIrp->IoStatus.Information));
    IoFreeIrp(pIrp);
    return fOk;
}

} // namespace

class UsbMonRace : public UsbMon
{
};

TEST_F(UsbMonRace, RequestsRacingWithTheLastClose)
{
    PDRIVER_DISPATCH *ppfnEntry = &m_pHub->Pdo()->DriverObject->MajorFunction[IRP_MJ_PNP];
    PDRIVER_DISPATCH const pfnHub = *ppfnEntry;
    NewClient();
    PDEVICE_OBJECT apPdo[3];
    for (UCHAR i = 0; i < 3; i++)
        apPdo[i] = NewDevice(UsbMonDevice(0x1000, i, 0x0100), UCHAR(i + 1)).Pdo();

    constexpr unsigned kcThreads = 8, kcWarmUp = 50;
    std::atomic<bool> fStop{false};
    std::atomic<unsigned> acSent[kcThreads] = {}, acBad[kcThreads] = {};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kcThreads; t++)
        threads.emplace_back([&, t] {
            for (unsigned i = 0; !fStop.load(); i++)
            {
                if (!RaceSendOne(apPdo[(t + i) % 3], (i & 1) != 0))
                    acBad[t]++;
                acSent[t]++;
            }
        });
    auto waitForEach = [&](unsigned cAtLeast) {
        for (unsigned t = 0; t < kcThreads; t++)
            while (acSent[t].load() < cAtLeast)
                std::this_thread::yield();
    };
    waitForEach(kcWarmUp);
    m_Clients.clear();                     // the last close removes the hook under the requests
    // Every request that went into the hook came out before the close returned.
    std::string const trace = ntsim::TakeDbgPrint();
    EXPECT_EQ(Occurrences(trace, "==>PnP"), Occurrences(trace, "<==PnP"));
    EXPECT_GT(Occurrences(trace, "==>PnP"), 0u);
    unsigned cSentAtClose[kcThreads];
    for (unsigned t = 0; t < kcThreads; t++)
        cSentAtClose[t] = acSent[t].load();
    for (unsigned t = 0; t < kcThreads; t++)
        while (acSent[t].load() < cSentAtClose[t] + kcWarmUp)
            std::this_thread::yield();
    fStop = true;
    for (std::thread &thread : threads)
        thread.join();

    for (unsigned t = 0; t < kcThreads; t++)
        EXPECT_EQ(acBad[t].load(), 0u) << "thread " << t;
    EXPECT_EQ(*ppfnEntry, pfnHub);
    ntsim::TakeDbgPrint();
    EXPECT_TRUE(RaceSendOne(apPdo[0], true));
    EXPECT_FALSE(Contains(ntsim::TakeDbgPrint(), "==>PnP"));
}
