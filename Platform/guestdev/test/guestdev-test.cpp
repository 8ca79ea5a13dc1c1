// The integration device on its own: requests written to its port from contiguous memory, the
// header checks, events through the filter to the interrupt line, and the log port.
#include <guestdev/integration-device.h>

#include "nt-fixture.h"

#include <QuilDev/DeviceMemory.h>
#include <QuilDev/HGCM.h>
#include <QuilDev/Requests.h>

#include <rt/err.h>

#include <nt/hal.h>
#include <nt/mm.h>

#include <cstring>

#include <malloc.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define GUESTDEV_TEST_ASAN 1
#endif
#endif

namespace guestdev_test {

/** Contiguous memory below 4 GiB for requests, given back at the end of the test. */
class ContiguousPage
{
public:
    explicit ContiguousPage(uint64_t uLowest = 0, uint64_t uHighest = 0xFFFFFFFF)
    {
        PHYSICAL_ADDRESS low, high, boundary{};
        low.QuadPart = LONGLONG(uLowest);
        high.QuadPart = LONGLONG(uHighest);
        m_pb = static_cast<uint8_t *>(MmAllocateContiguousMemorySpecifyCache(PAGE_SIZE, low, high, boundary, MmCached));
    }
    ~ContiguousPage()
    {
        if (m_pb)
            MmFreeContiguousMemory(m_pb);
    }
    ContiguousPage(const ContiguousPage &) = delete;
    ContiguousPage &operator=(const ContiguousPage &) = delete;

    uint8_t *At(size_t off) const { return m_pb + off; }
    uint64_t PhysAt(size_t off) const { return uint64_t(MmGetPhysicalAddress(m_pb).QuadPart) + off; }

private:
    uint8_t *m_pb = nullptr;
};

class GuestDev : public NtKernel
{
protected:
    void SetUp() override
    {
        NtKernel::SetUp();
        m_pDev = std::make_unique<guestdev::IntegrationDevice>();
        m_pPage = std::make_unique<ContiguousPage>();
    }
    void TearDown() override
    {
        m_pPage.reset();
        m_pDev.reset();
        NtKernel::TearDown();
    }

    /** A request of type T (or cb bytes) at the start of the page, its header written, its
     *  fields zero. */
    template <typename T>
    T *Build(uint32_t uType, uint32_t cb = sizeof(T))
    {
        memset(m_pPage->At(0), 0, PAGE_SIZE);
        auto *p = reinterpret_cast<T *>(m_pPage->At(0));
        VMMDevReqHeader &hdr = *reinterpret_cast<VMMDevReqHeader *>(p);
        hdr.size = cb;
        hdr.version = VMMDEV_REQUEST_HEADER_VERSION;
        hdr.requestType = uType;
        hdr.rc = VERR_GENERAL_FAILURE;
        return p;
    }
    /** Writes a physical address to the request port, 4 or 2 bytes wide. */
    void WriteRequestPort(uint64_t uPhys, unsigned cb = 4)
    {
        auto *pPort = reinterpret_cast<PUCHAR>(uintptr_t(m_pDev->RequestPort()));
        if (cb == 4)
            WRITE_PORT_ULONG(reinterpret_cast<PULONG>(pPort), ULONG(uPhys));
        else
            WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(pPort), USHORT(uPhys));
    }
    /** Submits the request built on the page; its status afterwards. */
    int32_t Submit()
    {
        WriteRequestPort(m_pPage->PhysAt(0));
        return reinterpret_cast<VMMDevReqHeader *>(m_pPage->At(0))->rc;
    }

    std::unique_ptr<guestdev::IntegrationDevice> m_pDev;
    std::unique_ptr<ContiguousPage> m_pPage;
};

TEST_F(GuestDev, ResourcesDescribeThePortsMemoryAndInterrupt)
{
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> res = m_pDev->Resources();
    ASSERT_EQ(res.size(), 3u);
    EXPECT_EQ(res[0].Type, CmResourceTypePort);
    EXPECT_EQ(LONGLONG(res[0].u.Port.Start.QuadPart), m_pDev->RequestPort());   // packed: read by value
    EXPECT_EQ(res[1].Type, CmResourceTypeMemory);
    EXPECT_EQ(res[1].Flags & 0x3F, 0);   // what a guest driver takes for the device's memory
    EXPECT_EQ(res[2].Type, CmResourceTypeInterrupt);
    EXPECT_EQ(res[2].ShareDisposition, CmResourceShareShared);

    // The memory region as a driver maps it: its size and version 1, no events.
    auto *pMemory = static_cast<VMMDevMemory *>(MmMapIoSpace(res[1].u.Memory.Start, res[1].u.Memory.Length, MmNonCached));
    ASSERT_EQ(pMemory, m_pDev->Memory());
    EXPECT_EQ(pMemory->size, res[1].u.Memory.Length);
    EXPECT_EQ(pMemory->version, VMMDEV_MEMORY_VERSION);
    EXPECT_EQ(pMemory->fEventsPending, 0);
    MmUnmapIoSpace(pMemory, res[1].u.Memory.Length);
}

TEST_F(GuestDev, ServedRequestsAnswerInPlace)
{
    // The host's side, as a test sets it.
    m_pDev->SetHostVersion({4, 1, 12, 38065, VMMDEV_HOST_F_PAGE_LISTS});
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 300, -2);
    m_pDev->SetHypervisorAreaSize(0x800000);
    m_pDev->SetBalloon(12, 2048);

    auto *pVer = Build<VMMDevReqHostVersion>(VMMREQ_HOST_VERSION_QUERY);
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    EXPECT_EQ(pVer->major, 4);
    EXPECT_EQ(pVer->minor, 1);
    EXPECT_EQ(pVer->build, 12u);
    EXPECT_EQ(pVer->revision, 38065u);
    EXPECT_EQ(pVer->fHostFeatures, VMMDEV_HOST_F_PAGE_LISTS);

    // The guest's mouse features are kept and come back with the host's.
    auto *pMouse = Build<VMMDevReqMouseStatus>(VMMREQ_MOUSE_STATUS_SET);
    pMouse->fMouseFeatures = VMMDEV_MOUSE_F_GUEST_ABSOLUTE;
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    EXPECT_EQ(m_pDev->GuestMouseFeatures(), VMMDEV_MOUSE_F_GUEST_ABSOLUTE);
    pMouse = Build<VMMDevReqMouseStatus>(VMMREQ_MOUSE_STATUS_QUERY);
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    EXPECT_EQ(pMouse->fMouseFeatures, VMMDEV_MOUSE_F_GUEST_ABSOLUTE | VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE);
    EXPECT_EQ(pMouse->xPointer, 300);
    EXPECT_EQ(pMouse->yPointer, -2);

    auto *pArea = Build<VMMDevReqHypervisorArea>(VMMREQ_HYPERVISOR_AREA_QUERY);
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    EXPECT_EQ(pArea->cbArea, 0x800000u);

    auto *pQuery = Build<VMMDevReqBalloonQuery>(VMMREQ_BALLOON_QUERY);
    pQuery->uEventAck = VMMDEV_EVENT_BALLOON_SIZE;
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    EXPECT_EQ(pQuery->cWantedChunks, 12u);
    EXPECT_EQ(pQuery->cGuestChunks, 2048u);

    // A balloon change's page count must match its size; the pages are recorded.
    auto *pChange = Build<VMMDevReqBalloonChange>(VMMREQ_BALLOON_CHANGE, VMMDevBalloonChangeSize(2));
    pChange->cPages = 2;
    pChange->fInflate = 1;
    VMMDevBalloonPages(pChange)[0] = 0x123000;
    VMMDevBalloonPages(pChange)[1] = 0x456000;
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    pChange->cPages = 3;
    pChange->header.rc = VERR_GENERAL_FAILURE;
    EXPECT_EQ(Submit(), VERR_INVALID_PARAMETER);

    // Reports are recorded as sent; host-guest requests without a host answer "not
    // supported"; a failure set by the test answers in their place.
    auto *pInfo = Build<VMMDevReqGuestInfo>(VMMREQ_GUEST_INFO_REPORT);
    pInfo->uInterfaceVersion = VMMDEV_GUEST_INFO_INTERFACE_VERSION;
    pInfo->uOsType = 0x37100;
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    Build<VMMDevReqHGCMConnect>(VMMREQ_HGCM_CONNECT);
    EXPECT_EQ(Submit(), VERR_NOT_SUPPORTED);
    m_pDev->SetFailure(VMMREQ_HOST_VERSION_QUERY, VERR_NOT_SUPPORTED);
    pVer = Build<VMMDevReqHostVersion>(VMMREQ_HOST_VERSION_QUERY);
    EXPECT_EQ(Submit(), VERR_NOT_SUPPORTED);
    EXPECT_EQ(pVer->major, 0);
    // Too small for the type's fields.
    Build<VMMDevReqMouseStatus>(VMMREQ_MOUSE_STATUS_QUERY, sizeof(VMMDevReqHeader) + 4);
    EXPECT_EQ(Submit(), VERR_INVALID_PARAMETER);

    std::vector<guestdev::Submission> subs = m_pDev->TakeRequests();
    ASSERT_EQ(subs.size(), 11u);
    EXPECT_EQ(subs[0].uPhys, m_pPage->PhysAt(0));
    EXPECT_EQ(subs[0].As<VMMDevReqHeader>().requestType, VMMREQ_HOST_VERSION_QUERY);
    EXPECT_EQ(subs[5].As<VMMDevReqBalloonChange>().fInflate, 1u);
    uint64_t auPages[2];
    memcpy(auPages, subs[5].abRequest.data() + sizeof(VMMDevReqBalloonChange), sizeof(auPages));
    EXPECT_EQ(auPages[1], 0x456000u);
    EXPECT_EQ(subs[7].As<VMMDevReqGuestInfo>().uOsType, 0x37100u);
    EXPECT_EQ(subs[7].rc, VINF_SUCCESS);
    EXPECT_EQ(subs[8].rc, VERR_NOT_SUPPORTED);
}

TEST_F(GuestDev, HeadersOutOfBoundsAreRefusedUnread)
{
    struct Case
    {
        uint32_t cb;
        int32_t rc;
    } const aCases[] = {
        {23, VERR_INVALID_PARAMETER},
        {0, VERR_INVALID_PARAMETER},
        {VMMDEV_MAX_REQUEST_SIZE + 1, VERR_INVALID_PARAMETER},
        {sizeof(VMMDevReqHostVersion), VINF_SUCCESS},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << "size " << c.cb);
        auto *pVer = Build<VMMDevReqHostVersion>(VMMREQ_HOST_VERSION_QUERY, c.cb);
        pVer->major = 0xEEEE;
        EXPECT_EQ(Submit(), c.rc);
        EXPECT_EQ(pVer->major, c.rc == VINF_SUCCESS ? 4 : 0xEEEE);
    }

    // A request at the end of the memory below 4 GiB: the frame after it does not exist.
    ContiguousPage last(0x80FF000, 0x80FFFFF);
    ASSERT_EQ(last.PhysAt(0), 0x80FF000u);
    auto *pHdr = reinterpret_cast<VMMDevReqHeader *>(last.At(PAGE_SIZE - sizeof(VMMDevReqHeader)));
    *pHdr = VMMDevReqHeader{sizeof(VMMDevReqHostVersion), VMMDEV_REQUEST_HEADER_VERSION, VMMREQ_HOST_VERSION_QUERY,
                            VERR_GENERAL_FAILURE, 0, 0};
    WriteRequestPort(last.PhysAt(PAGE_SIZE - sizeof(VMMDevReqHeader)));
    EXPECT_EQ(pHdr->rc, VERR_INVALID_PARAMETER);
    EXPECT_EQ(pHdr->requestType, VMMREQ_HOST_VERSION_QUERY);

    // A header that is not in the guest's memory at all, and port writes narrower than the
    // address, are not answered.
    m_pDev->TakeRequests();
    auto *pVer = Build<VMMDevReqHostVersion>(VMMREQ_HOST_VERSION_QUERY);
    WriteRequestPort(0x10);
    WriteRequestPort(m_pPage->PhysAt(0), 2);
    EXPECT_EQ(pVer->header.rc, VERR_GENERAL_FAILURE);
    std::vector<guestdev::Submission> subs = m_pDev->TakeRequests();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].uPhys, 0x10u);
    EXPECT_FALSE(subs[0].fAnswered);
    EXPECT_TRUE(subs[0].abRequest.empty());
}

/** Counts the interrupt routine's calls and what it found when it ran. */
struct GuestDevIsr
{
    int cCalls = 0;
    uint8_t bEventsPending = 0;
    VMMDevMemory *pMemory = nullptr;
    static BOOLEAN Routine(PKINTERRUPT, PVOID pv)
    {
        auto *p = static_cast<GuestDevIsr *>(pv);
        p->cCalls++;
        p->bEventsPending = p->pMemory->fEventsPending;
        return p->bEventsPending != 0;
    }
};

TEST_F(GuestDev, EventsPassTheFilterToTheInterruptLine)
{
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> res = m_pDev->Resources();
    GuestDevIsr isr;
    isr.pMemory = m_pDev->Memory();
    PKINTERRUPT pInterrupt = nullptr;
    KIRQL const irql = static_cast<KIRQL>(res[2].u.Interrupt.Level);
    ASSERT_EQ(IoConnectInterrupt(&pInterrupt, GuestDevIsr::Routine, &isr, nullptr, res[2].u.Interrupt.Vector, irql, irql,
                                 LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);

    // Outside the filter: pending, but not raised.
    EXPECT_FALSE(m_pDev->RaiseEvents(VMMDEV_EVENT_MOUSE_POSITION | VMMDEV_EVENT_HGCM_COMPLETED));
    EXPECT_EQ(isr.cCalls, 0);
    EXPECT_EQ(m_pDev->Memory()->fEventsPending, 0);

    // A filter that lets one of them through raises the line before the port write returns.
    auto *pFilter = Build<VMMDevReqEventFilter>(VMMREQ_EVENT_FILTER_SET);
    pFilter->fOrMask = VMMDEV_EVENT_MOUSE_POSITION | VMMDEV_EVENT_BALLOON_SIZE;
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    EXPECT_EQ(isr.cCalls, 1);
    EXPECT_EQ(isr.bEventsPending, 1);
    EXPECT_EQ(m_pDev->EventFilter(), VMMDEV_EVENT_MOUSE_POSITION | VMMDEV_EVENT_BALLOON_SIZE);

    // Acknowledging returns what passed the filter and clears it and the byte.
    auto *pAck = Build<VMMDevReqEventsAck>(VMMREQ_EVENTS_ACK);
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    EXPECT_EQ(pAck->fEvents, VMMDEV_EVENT_MOUSE_POSITION);
    EXPECT_EQ(m_pDev->PendingEvents(), VMMDEV_EVENT_HGCM_COMPLETED);
    EXPECT_EQ(m_pDev->Memory()->fEventsPending, 0);

    // Raised inside the filter: the routine runs before RaiseEvents returns and claims it.
    EXPECT_TRUE(m_pDev->RaiseEvents(VMMDEV_EVENT_BALLOON_SIZE));
    EXPECT_EQ(isr.cCalls, 2);
    EXPECT_EQ(m_pDev->Memory()->fEventsPending, 1);

    // Removing a bit from the filter hides it again.
    pFilter = Build<VMMDevReqEventFilter>(VMMREQ_EVENT_FILTER_SET);
    pFilter->fOrMask = VMMDEV_EVENT_HGCM_COMPLETED;
    pFilter->fNotMask = VMMDEV_EVENT_BALLOON_SIZE | VMMDEV_EVENT_HGCM_COMPLETED;
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    EXPECT_EQ(m_pDev->EventFilter(), VMMDEV_EVENT_MOUSE_POSITION);
    EXPECT_EQ(m_pDev->Memory()->fEventsPending, 0);
    EXPECT_EQ(isr.cCalls, 2);
    IoDisconnectInterrupt(pInterrupt);
}

TEST_F(GuestDev, LogPortKeepsEachWrite)
{
    char sz[] = "42\n";
    WRITE_PORT_BUFFER_UCHAR(reinterpret_cast<PUCHAR>(guestdev::kLogPort), reinterpret_cast<PUCHAR>(sz), 3);
    for (char ch : {'o', 'k'})
        WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(guestdev::kLogPort), static_cast<UCHAR>(ch));
    EXPECT_EQ(m_pDev->TakeLogWrites(), (std::vector<std::string>{"42\n", "o", "k"}));
    EXPECT_TRUE(m_pDev->TakeLogWrites().empty());
}

/** The heap the process holds now. */
size_t heapInUse()
{
#ifdef GUESTDEV_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST_F(GuestDev, LogPortKeepsTheNewestBytesAndCountsWhatItDropped)
{
    // A guest program writing 4 KiB at a time, without end: the device's memory stays where the
    // first writes took it, and what it keeps is the newest of what was written.
    std::vector<char> ab(4096);
    auto write = [&](uint32_t i) {
        memset(ab.data(), 'a' + int(i % 26), ab.size());
        memcpy(ab.data(), &i, sizeof(i));
        WRITE_PORT_BUFFER_UCHAR(reinterpret_cast<PUCHAR>(guestdev::kLogPort), reinterpret_cast<PUCHAR>(ab.data()),
                                ULONG(ab.size()));
    };
    constexpr uint32_t kcWrites = 40000, kcFirst = 4000;
    for (uint32_t i = 0; i < kcFirst; i++)
        write(i);
    size_t const cbAfterFirst = heapInUse();
    for (uint32_t i = kcFirst; i < kcWrites; i++)
        write(i);
    size_t const cbAfterAll = heapInUse();
    EXPECT_LT(cbAfterAll, cbAfterFirst + (8u << 20)) << "36,000 more writes of 4 KiB each took "
                                                     << (cbAfterAll - cbAfterFirst) << " bytes";

    uint64_t cbDropped = 0;
    std::vector<std::string> const v = m_pDev->TakeLogWrites(&cbDropped);
    ASSERT_FALSE(v.empty());
    uint64_t cbKept = 0;
    for (const std::string &w : v)
        cbKept += w.size();
    EXPECT_EQ(cbKept + cbDropped, uint64_t(kcWrites) * ab.size());
    EXPECT_LE(cbKept, guestdev::kcbLogKept);
    uint32_t iLast = 0;
    ASSERT_EQ(v.back().size(), ab.size());
    memcpy(&iLast, v.back().data(), sizeof(iLast));
    EXPECT_EQ(iLast, kcWrites - 1);
    // Taken: nothing is left, nothing more was dropped.
    EXPECT_TRUE(m_pDev->TakeLogWrites(&cbDropped).empty());
    EXPECT_EQ(cbDropped, 0u);

    // A single write beyond what the log keeps leaves its newest bytes.
    std::vector<char> huge(guestdev::kcbLogKept + 100, 'x');
    huge.back() = 'z';
    WRITE_PORT_BUFFER_UCHAR(reinterpret_cast<PUCHAR>(guestdev::kLogPort), reinterpret_cast<PUCHAR>(huge.data()),
                            ULONG(huge.size()));
    std::vector<std::string> const w = m_pDev->TakeLogWrites(&cbDropped);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].size(), guestdev::kcbLogKept);
    EXPECT_EQ(w[0].back(), 'z');
    EXPECT_EQ(cbDropped, 100u);
}

TEST_F(GuestDev, VideoRequestsAnswerWhatTheTestSet)
{
    // Every mode until a list is set; then the list, per display or for all of them.
    auto *pCheck = Build<VMMDevReqVideoModeCheckDisplay>(VMMREQ_VIDEO_MODE_CHECK_DISPLAY);
    *pCheck = VMMDevReqVideoModeCheckDisplay{pCheck->header, 3, 1234, 567, 24, 0, {}};
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    EXPECT_EQ(pCheck->fSupported, 1);
    m_pDev->SetSupportedModes({{1, 1024, 768, 32}, {~0u, 800, 600, 16}});
    struct Case
    {
        uint32_t iDisplay, cx, cy, cBits;
        uint8_t fWant, fWantOld;
    } const aCases[] = {
        {1, 1024, 768, 32, 1, 0}, {0, 1024, 768, 32, 0, 0}, {5, 800, 600, 16, 1, 1}, {1, 1024, 768, 16, 0, 0},
    };
    for (const Case &c : aCases)
    {
        pCheck = Build<VMMDevReqVideoModeCheckDisplay>(VMMREQ_VIDEO_MODE_CHECK_DISPLAY);
        pCheck->iDisplay = c.iDisplay;
        pCheck->cx = c.cx;
        pCheck->cy = c.cy;
        pCheck->cBits = c.cBits;
        EXPECT_EQ(Submit(), VINF_SUCCESS);
        EXPECT_EQ(pCheck->fSupported, c.fWant) << c.iDisplay << " " << c.cx;
        auto *pOld = Build<VMMDevReqVideoModeCheck>(VMMREQ_VIDEO_MODE_CHECK);
        pOld->cx = c.cx;
        pOld->cy = c.cy;
        pOld->cBits = c.cBits;
        EXPECT_EQ(Submit(), VINF_SUCCESS);
        EXPECT_EQ(pOld->fSupported, c.fWantOld) << c.cx;
    }

    m_pDev->SetHeightReduction(20);
    auto *pRed = Build<VMMDevReqHeightReduction>(VMMREQ_HEIGHT_REDUCTION_QUERY);
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    EXPECT_EQ(pRed->cyReduction, 20u);

    m_pDev->SetDisplayChangeRequest(1280, 1024, 32, 2);
    auto *pChange = Build<VMMDevReqDisplayChange>(VMMREQ_DISPLAY_CHANGE_QUERY);
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    EXPECT_EQ(pChange->cx, 1280u);
    EXPECT_EQ(pChange->cBits, 32u);
    EXPECT_EQ(pChange->iDisplay, 2u);
    EXPECT_EQ(m_pDev->DisplayChangeAcknowledges(), 0u);
    pChange = Build<VMMDevReqDisplayChange>(VMMREQ_DISPLAY_CHANGE_QUERY);
    pChange->uEventAck = 4;
    EXPECT_EQ(Submit(), VINF_SUCCESS);
    EXPECT_EQ(m_pDev->DisplayChangeAcknowledges(), 1u);
}

} // namespace guestdev_test
