// The world of the miniport core's tests: a fresh simulated kernel, the integration device for
// the log port, the graphics device with a recording host, and an adapter on the
// display-driver-model kernel stand-in whose start sets up the core the way the miniport does:
// the services table from the display port's callbacks, the channel, a kernel mapping of video
// memory, the sources, and (when asked) the VDMA heap with its worker.
#pragma once

#include <quilwddm/QuilMPDevExt.h>
#include <quilwddm/QuilVdma.h>
#include <quilwddm/QuilWddmMisc.h>
#include <quilwddm/QuilWddmIrq.h>

#include <quilvideo/QuilVideoDisplay.h>

#include <dxgk/sim.h>
#include <guestdev/graphics-device.h>
#include <guestdev/integration-device.h>
#include <guestdev/recording-graphics-host.h>

#include <nt/ex.h>
#include <nt/sim.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace wddm_world {

inline constexpr uint32_t kcbVRAM = 16u << 20;
inline constexpr uint32_t kVdmaOffset = 0x800000;
inline constexpr uint32_t kcbVdma = 0x100000;

/** What the next start does beyond the channel. */
struct StartOptions
{
    bool fVdma = true;
};
inline StartOptions g_StartOptions;

inline NTSTATUS testAddDevice(PDEVICE_OBJECT pPdo, PVOID *ppvContext)
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilMpDevExt), QUILWDDM_POOL_TAG));
    if (!pDevExt)
        return STATUS_NO_MEMORY;
    memset(pDevExt, 0, sizeof(*pDevExt));
    pDevExt->pPDO = pPdo;
    quilWddmInitDevExt(pDevExt);
    *ppvContext = pDevExt;
    return STATUS_SUCCESS;
}

inline NTSTATUS testStartDevice(PVOID pvContext, DXGK_START_INFO *, DXGKRNL_INTERFACE *pInterface, PULONG pcSources,
                                PULONG pcChildren)
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(pvContext);
    pDevExt->DxgkInterface = *pInterface;
    quilWddmSetupServices(pDevExt);
    QuilHGSMISetupCommon(&pDevExt->HGSMI, kcbVRAM, 3);
    if (!pDevExt->HGSMI.fHGSMI)
        return STATUS_UNSUCCESSFUL;
    if (RT_FAILURE(QuilMapAdapterMemory(&pDevExt->HGSMI, &pDevExt->pvVisibleVram, 0, kcbVRAM)))
        return STATUS_UNSUCCESSFUL;
    pDevExt->cbVisibleVram = kcbVRAM;
    pDevExt->cSources = pDevExt->HGSMI.cDisplays;
    if (g_StartOptions.fVdma && RT_FAILURE(quilVdmaCreate(pDevExt, &pDevExt->Vdma, kVdmaOffset, kcbVdma)))
        return STATUS_UNSUCCESSFUL;
    *pcSources = pDevExt->cSources;
    *pcChildren = pDevExt->cSources;
    return STATUS_SUCCESS;
}

inline NTSTATUS testStopDevice(PVOID pvContext)
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(pvContext);
    if (pDevExt->Vdma.CmdHeap.u.hPtr)
        quilVdmaDestroy(pDevExt, &pDevExt->Vdma);
    QuilUnmapAdapterMemory(&pDevExt->HGSMI, &pDevExt->pvVisibleVram);
    QuilHGSMIFreeCommon(&pDevExt->HGSMI);
    QuilVideoSetServices(nullptr);
    return STATUS_SUCCESS;
}

inline NTSTATUS testRemoveDevice(PVOID pvContext)
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(pvContext);
    if (pDevExt->VideoKeyName.Buffer)
        ExFreePoolWithTag(pDevExt->VideoKeyName.Buffer, QUILWDDM_POOL_TAG);
    ExFreePoolWithTag(pDevExt, QUILWDDM_POOL_TAG);
    return STATUS_SUCCESS;
}

inline DRIVER_INITIALIZATION_DATA testDriver()
{
    DRIVER_INITIALIZATION_DATA d{};
    d.Version = DXGKDDI_INTERFACE_VERSION_VISTA_SP1;
    d.DxgkDdiAddDevice = testAddDevice;
    d.DxgkDdiStartDevice = testStartDevice;
    d.DxgkDdiStopDevice = testStopDevice;
    d.DxgkDdiRemoveDevice = testRemoveDevice;
    d.DxgkDdiInterruptRoutine = DxgkDdiInterruptRoutine;
    d.DxgkDdiDpcRoutine = DxgkDdiDpcRoutine;
    return d;
}

class WddmWorld : public ::testing::Test
{
protected:
    virtual StartOptions Options() { return StartOptions(); }

    void SetUp() override
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;   // the 2 ms polls and waits run on real time
        ntsim::Start(cfg);
        m_pLogDevice = std::make_unique<guestdev::IntegrationDevice>();
        guestdev::GraphicsConfig gcfg;
        gcfg.cbVRAM = kcbVRAM;
        gcfg.cMonitors = 2;
        gcfg.cbHostAreaWanted = 0x10000;
        m_pDevice = std::make_unique<guestdev::GraphicsDevice>(gcfg);
        m_pDevice->SetHost(&m_Host);
        g_StartOptions = Options();
        m_pAdapter = std::make_unique<dxgksim::Adapter>(testDriver());
        ASSERT_EQ(m_pAdapter->Add(), STATUS_SUCCESS);
        ASSERT_EQ(m_pAdapter->Start(), STATUS_SUCCESS);
        m_pDevExt = static_cast<QuilMpDevExt *>(m_pAdapter->Context());
        m_pDevice->TakeSubmissions();
        LogText();
    }

    void TearDown() override
    {
        m_pAdapter.reset();
        m_pDevice.reset();
        m_pLogDevice.reset();
        ntsim::Knobs().uFailPoolTag = 0;
        ntsim::Stop();
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }

    std::vector<guestdev::GraphicsSubmission> Submissions() { return m_pDevice->TakeSubmissions(); }
    std::string LogText()
    {
        std::string s;
        for (const std::string &w : m_pLogDevice->TakeLogWrites())
            s += w;
        return s;
    }
    /** Buffers the main channel heap holds. */
    uint32_t CtlHeapBuffers() const { return m_pDevExt->HGSMI.guestCtx.heapCtx.cRefs; }

    std::unique_ptr<guestdev::IntegrationDevice> m_pLogDevice;
    std::unique_ptr<guestdev::GraphicsDevice> m_pDevice;
    guestdev::RecordingGraphicsHost m_Host;
    std::unique_ptr<dxgksim::Adapter> m_pAdapter;
    QuilMpDevExt *m_pDevExt = nullptr;
};

/** The data of a submission as a record at an offset. */
template <typename T>
T DataAt(const guestdev::GraphicsSubmission &sub, size_t off = 0)
{
    T t{};
    EXPECT_GE(sub.abData.size(), off + sizeof(T));
    if (sub.abData.size() >= off + sizeof(T))
        memcpy(&t, sub.abData.data() + off, sizeof(T));
    return t;
}

} // namespace wddm_world
