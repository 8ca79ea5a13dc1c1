// Driver entry, device start and stop, the video memory layout, child devices and the adapter
// information.
#include "mp-world.h"

using namespace mp_world;

namespace {

// Three monitors on 256 MiB. SetUp loads the driver but does not start the device, so each test
// picks its own start path, and m_pDevExt stays null until Start() succeeds.
class WddmStart : public MpWorld
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        w.cbVRAM = 256u << 20;
        w.cMonitors = 3;
        return w;
    }
};

TEST_F(WddmStart, EntryRegistersTheCallbacks)
{
    EXPECT_EQ(m_Ddi.Version, 0x2005u);
    EXPECT_EQ(m_Ddi.DxgkDdiLinkDevice, nullptr);
    EXPECT_NE(m_Ddi.DxgkDdiPresent, nullptr);
    EXPECT_NE(m_Ddi.DxgkDdiInterruptRoutine, nullptr);
    EXPECT_NE(LogText().find("QuilMP::DriverEntry: Built "), std::string::npos);
    // This calls the copy of the driver entry linked into the test program, not the image that
    // SetUp loaded. Null arguments must be refused before either is used.
    EXPECT_EQ(DriverEntry(nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(WddmStart, LaysOutVideoMemoryForThreeSources)
{
    ULONG cSources = 0;
    ASSERT_EQ(Start(&cSources), STATUS_SUCCESS);
    EXPECT_EQ(cSources, 3u);
    EXPECT_NE(LogText().find("using HGSMI"), std::string::npos);

    // 256 MiB less the host area and the base area; the command-buffer area takes 64 KiB, the
    // allocation manager half the rest; the rings share half of what is left.
    uint32_t const A0 = (256u << 20) - m_pDevExt->HGSMI.cbHostArea - 0x10000;
    uint32_t const A1 = A0 - 0x10000;
    EXPECT_EQ(m_pDevExt->offVdma, A1);
    EXPECT_EQ(m_pDevExt->cbAllocMgr, A1 / 2);
    // The subtraction, not a second A1 / 2, leaves the odd byte on this side when A1 is odd.
    uint32_t const A2 = A1 - A1 / 2;
    uint32_t cbShare = (A2 / 2) / 3;
    // Each whole MiB of a source's share gives 64 KiB of ring, cut down to a page. With a host
    // area of 0x10000, A2 is 0x7FE8000, half of it over three is a little over 21 MiB, and the
    // ring is 21 * 0x10000 = 0x150000 bytes.
    cbShare = (0x10000 * (cbShare / 0x100000)) & ~0xFFFu;
    uint32_t off = A2;
    // The index runs 2, 1, 0, because the rings are stacked downwards from A2: source 2 lies
    // highest and source 0 lowest. That is why visible memory ends at source 0's ring.
    for (uint32_t i = 3; i-- > 0;)
    {
        off -= cbShare;
        EXPECT_EQ(m_pDevExt->aSources[i].Qlva.Ctx.offVRAMBuffer, off) << "source " << i;
        EXPECT_EQ(m_pDevExt->aSources[i].Qlva.Ctx.cbBuffer, cbShare);
    }
    EXPECT_LT(m_pDevExt->aSources[1].Qlva.Ctx.offVRAMBuffer, m_pDevExt->aSources[2].Qlva.Ctx.offVRAMBuffer);
    EXPECT_EQ(m_pDevExt->cbVisibleVram, m_pDevExt->aSources[0].Qlva.Ctx.offVRAMBuffer & ~0xFFFu);

    QUILWDDM_ADAPTER_INFO info;
    // One byte more than the record, filled with 0xCC, shows whether the driver writes past the
    // 2824 bytes it was offered.
    std::vector<uint8_t> ab(sizeof(info) + 1, 0xCC);
    EXPECT_EQ(m_pHarness->QueryAdapterInfo(DXGKQAITYPE_UMDRIVERPRIVATE, ab.data(), 2823), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(m_pHarness->QueryAdapterInfo(DXGKQAITYPE_UMDRIVERPRIVATE, ab.data(), 2824), STATUS_SUCCESS);
    memcpy(&info, ab.data(), sizeof(info));
    EXPECT_EQ(info.u32Version, 10u);
    EXPECT_EQ(info.cInfos, 3u);
    EXPECT_EQ(ab[2824], 0xCC);

    DXGK_QUERYSEGMENTOUT segs{};
    // With no descriptor array the query only asks for the count. The 77 must be overwritten by 2,
    // so a call that leaves the field alone is noticed.
    segs.NbSegment = 77;
    EXPECT_EQ(m_pHarness->QueryAdapterInfo(DXGKQAITYPE_QUERYSEGMENT, &segs, sizeof(segs)), STATUS_SUCCESS);
    EXPECT_EQ(segs.NbSegment, 2u);
    std::vector<DXGK_SEGMENTDESCRIPTOR> aDesc;
    ASSERT_EQ(m_pHarness->QuerySegments(&aDesc), STATUS_SUCCESS);
    ASSERT_EQ(aDesc.size(), 2u);
    EXPECT_EQ(aDesc[0].CpuTranslatedAddress.QuadPart, 0xE0000000);
    EXPECT_EQ(aDesc[0].Flags, 4u);
    EXPECT_EQ(aDesc[0].Size, m_pDevExt->cbVisibleVram);
    EXPECT_EQ(aDesc[1].CommitLimit, m_pDevExt->cbVisibleVram);
    EXPECT_EQ(aDesc[1].Flags, 0u);
    DXGK_SEGMENTDESCRIPTOR one[1];
    // An array with room for one descriptor does not match the two segments, so the query fails
    // instead of filling part of the list.
    segs.NbSegment = 1;
    segs.pSegmentDescriptor = one;
    EXPECT_EQ(m_pHarness->QueryAdapterInfo(DXGKQAITYPE_QUERYSEGMENT, &segs, sizeof(segs)), STATUS_INVALID_PARAMETER);

    DXGK_DRIVERCAPS caps{};
    ASSERT_EQ(m_pHarness->QueryAdapterInfo(DXGKQAITYPE_DRIVERCAPS, &caps, sizeof(caps)), STATUS_SUCCESS);
    EXPECT_EQ(caps.MaxAllocationListSlotId, 16u);
    EXPECT_EQ(caps.PointerCaps, 3u);
    EXPECT_EQ(caps.SchedulingCaps, 1u);
    EXPECT_EQ(caps.NbAsymetricProcessingNodes, 2u);
    EXPECT_EQ(m_pHarness->QueryAdapterInfo(7, &caps, sizeof(caps)), STATUS_NOT_SUPPORTED);
    EXPECT_NE(LogText().find("unsupported Type (7)"), std::string::npos);

    EXPECT_EQ(m_pHarness->StopAndRemove(), STATUS_SUCCESS);
}

TEST_F(WddmStart, ChildrenAndTheirStatus)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    DXGK_CHILD_DESCRIPTOR a[3]{};
    // The child callbacks are taken from the registered table and called directly with the device
    // extension, so the results are the miniport's own. The size passed is in bytes, for all three
    // descriptors.
    auto pfnRelations = reinterpret_cast<DXGKDDI_QUERY_CHILD_RELATIONS_FN>(m_Ddi.DxgkDdiQueryChildRelations);
    ASSERT_EQ(pfnRelations(m_pDevExt, a, sizeof(a)), STATUS_SUCCESS);
    for (ULONG i = 0; i < 3; i++)
    {
        EXPECT_EQ(a[i].ChildUid, i);
        EXPECT_EQ(a[i].HpdAwareness, 4u);
        EXPECT_EQ(a[i].MonitorOrientationAwareness, 3u);
    }
    auto pfnStatus = reinterpret_cast<DXGKDDI_QUERY_CHILD_STATUS_FN>(m_Ddi.DxgkDdiQueryChildStatus);
    DXGK_CHILD_STATUS st{};
    st.Type = StatusConnection;
    EXPECT_EQ(pfnStatus(m_pDevExt, &st, FALSE), STATUS_SUCCESS);
    EXPECT_TRUE(st.Connected);
    // A status type the miniport does not handle must fail and leave a line in the log.
    st.Type = 3;
    EXPECT_EQ(pfnStatus(m_pDevExt, &st, FALSE), STATUS_INVALID_PARAMETER);
    EXPECT_NE(LogText().find("ERROR: status type: 3"), std::string::npos);
    auto pfnDesc = reinterpret_cast<DXGKDDI_QUERY_DEVICE_DESCRIPTOR_FN>(m_Ddi.DxgkDdiQueryDeviceDescriptor);
    EXPECT_EQ(pfnDesc(m_pDevExt, 0, nullptr), STATUS_MONITOR_NO_DESCRIPTOR);
}

TEST_F(WddmStart, NullChildCountFailsWithoutTouchingTheDevice)
{
    // The device is added but not started, so m_pDevExt is still null and the handle has to come
    // from the harness.
    ASSERT_EQ(m_pHarness->Kernel().Add(), STATUS_SUCCESS);
    auto pfnStart = m_Ddi.DxgkDdiStartDevice;
    DXGKRNL_INTERFACE itf{};
    ULONG cSources = 0;
    EXPECT_EQ(pfnStart(m_pHarness->AdapterHandle(), nullptr, &itf, &cSources, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_NE(LogText().find("invalid parameter, returning err"), std::string::npos);
    // The device saw no command, so the parameters were refused before any hardware work.
    EXPECT_TRUE(m_pGfx->TakeSubmissions().empty());
}

TEST_F(WddmStart, StopReturnsToTheAddedStateAndStartsAgain)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ASSERT_EQ(m_pHarness->Kernel().Stop(), STATUS_SUCCESS);
    // Stop does not remove the device, so the extension can still be read here. The values below
    // are those of a device that was only added, which the second start relies on.
    EXPECT_EQ(m_pDevExt->cSources, 0u);
    EXPECT_EQ(m_pDevExt->aSources[2].offVram, QUILWDDM_OFFSET_NONE);
    EXPECT_EQ(m_pDevExt->pvVisibleVram, nullptr);
    EXPECT_TRUE(m_pHarness->Kernel().Mappings().empty());
    ULONG cSources = 0;
    ASSERT_EQ(m_pHarness->Kernel().Start(&cSources), STATUS_SUCCESS);
    EXPECT_EQ(cSources, 3u);
}

class WddmStartNoChannel : public MpWorld
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        w.fHGSMI = false;
        return w;
    }
};

TEST_F(WddmStartNoChannel, FailedStartLeavesTheAddedState)
{
    // A failed start leaves m_pDevExt null, hence the handle read from the harness further down.
    EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
    // LogText takes the writes out of the device, so the text is fetched once and searched three
    // times.
    std::string const log = LogText();
    EXPECT_NE(log.find("found the VBE card"), std::string::npos);
    EXPECT_NE(log.find("HGSMI unsupported, returning err"), std::string::npos);
    EXPECT_NE(log.find("quilWddmPickResources failed Status(0xc0000001), returning err"), std::string::npos);
    auto *pDevExt = static_cast<QuilMpDevExt *>(m_pHarness->AdapterHandle());
    EXPECT_EQ(pDevExt->cSources, 0u);
    // The two names differ in lifetime: this one must be gone after the failed start, while
    // RegKeyName survives it.
    EXPECT_EQ(pDevExt->VideoKeyName.Buffer, nullptr);
    EXPECT_NE(pDevExt->RegKeyName.Buffer, nullptr);
    EXPECT_EQ(pDevExt->aSources[0].offVram, QUILWDDM_OFFSET_NONE);
    // What the image allocated is checked when it unloads.
}

} // namespace
