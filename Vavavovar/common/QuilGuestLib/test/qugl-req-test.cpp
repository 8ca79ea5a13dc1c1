// The library's request operations in a driver image, against the integration device: starting
// and terminating, a fresh request and its submission, and the size-table check.
#include "qugl-fixture.h"

#include <QuilDev/RequestSizes.h>

#include <rt/err.h>

#include <nt/sim.h>

#include <cstring>

namespace qugl_req_test {

TEST_F(QuglLib, InitAsksTheHostVersionOnceAndTerminateForgetsTheDevice)
{
    m_pDev->SetHostVersion({4, 1, 12, 38065, VMMDEV_HOST_F_PAGE_LISTS});
    InKernel([this] {
        // Before the start and after the end, every operation is refused and freeing does
        // nothing: pReq is not heap memory then (a stack buffer, or a block of the freed heap).
        auto expectRefused = [this](VMMDevReqHeader *pReq) {
            VMMDevReqHeader *pNew = nullptr;
            EXPECT_EQ(m_R.pfnGRAlloc(&pNew, 36, VMMREQ_MOUSE_STATUS_QUERY), VERR_QUGL_NOT_INITIALIZED);
            EXPECT_EQ(pNew, nullptr);
            EXPECT_EQ(m_R.pfnGRPerform(pReq), VERR_QUGL_NOT_INITIALIZED);
            EXPECT_EQ(m_R.pfnGRCheck(pReq, 36), VERR_QUGL_NOT_INITIALIZED);
            m_R.pfnGRFree(pReq);
        };
        uint8_t abNotARequest[64] = {};
        expectRefused(reinterpret_cast<VMMDevReqHeader *>(abNotARequest));
        VMMDevReqHeader *pReq = nullptr;

        ASSERT_EQ(Init(), VINF_SUCCESS);
        EXPECT_EQ(Data().state, QUGL_STATE_READY);
        EXPECT_EQ(Data().portVMMDev, m_pDev->RequestPort());
        EXPECT_EQ(Data().pVMMDevMemory, m_pDev->Memory());
        EXPECT_EQ(Data().hostVersion.header.size, sizeof(VMMDevReqHostVersion));
        EXPECT_EQ(Data().hostVersion.header.rc, VINF_SUCCESS);
        EXPECT_EQ(Data().hostVersion.major, 4);
        EXPECT_EQ(Data().hostVersion.revision, 38065u);
        EXPECT_EQ(Data().hostVersion.fHostFeatures, VMMDEV_HOST_F_PAGE_LISTS);
        EXPECT_EQ(Init(), VINF_SUCCESS);   // started already: nothing is asked again

        ASSERT_EQ(m_R.pfnGRAlloc(&pReq, 36, VMMREQ_MOUSE_STATUS_QUERY), VINF_SUCCESS);
        m_R.pfnTerminate();
        EXPECT_EQ(Data().state, QUGL_STATE_UNINITIALIZED);
        EXPECT_EQ(Data().pChunkHead, nullptr);
        // The request's memory is gone with the heap: nothing may touch it.
        expectRefused(pReq);
    });
    std::vector<guestdev::Submission> subs = m_pDev->TakeRequests();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].As<VMMDevReqHeader>().requestType, VMMREQ_HOST_VERSION_QUERY);
    EXPECT_EQ(subs[0].As<VMMDevReqHeader>().size, 40u);
}

TEST_F(QuglLib, AFailingVersionAnswerStillStarts)
{
    m_pDev->SetHostVersion({4, 1, 12, 38065, VMMDEV_HOST_F_PAGE_LISTS});
    m_pDev->SetFailure(VMMREQ_HOST_VERSION_QUERY, VERR_NOT_SUPPORTED);
    InKernel([this] {
        EXPECT_EQ(Init(), VINF_SUCCESS);
        EXPECT_EQ(Data().state, QUGL_STATE_READY);
        EXPECT_EQ(Data().hostVersion.fHostFeatures, 0u);
        EXPECT_EQ(Data().hostVersion.header.size, 0u);
    });
    EXPECT_EQ(m_pDev->TakeRequests().size(), 1u);
}

TEST_F(QuglLib, WithoutContiguousMemoryTheLibraryStaysUnstarted)
{
    ntsim::TakeCom1();
    ntsim::Knobs().cPageAllocsBeforeFailure = 0;
    InKernel([this] {
        EXPECT_EQ(Init(), VERR_NO_MEMORY);
        EXPECT_EQ(Data().state, QUGL_STATE_UNINITIALIZED);
    });
    EXPECT_EQ(ntsim::TakeCom1(), "quglPhysHeapChunkAlloc: failed to alloc 65536 contiguous bytes.\r\n"
                                 "quglInitCommon: QuglPhysHeapInit failed. rc=-8\r\n");
    EXPECT_TRUE(m_pDev->TakeRequests().empty());
    ntsim::Knobs().cPageAllocsBeforeFailure = -1;
    InKernel([this] { EXPECT_EQ(Init(), VINF_SUCCESS); });
}

TEST_F(QuglLib, AFreshRequestIsPresetAndPerformsAtItsPhysicalAddress)
{
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 1234, 5678);
    InKernel([this] {
        ASSERT_EQ(Init(), VINF_SUCCESS);
        m_pDev->TakeRequests();
        VMMDevReqHeader *pReq = nullptr;
        ASSERT_EQ(m_R.pfnGRAlloc(&pReq, 36, VMMREQ_MOUSE_STATUS_QUERY), VINF_SUCCESS);
        uint32_t au[6];
        memcpy(au, pReq, sizeof(au));
        EXPECT_EQ(au[0], 36u);
        EXPECT_EQ(au[1], 0x10001u);
        EXPECT_EQ(au[2], 1u);
        EXPECT_EQ(au[3], 0xFFFFFFFFu);
        EXPECT_EQ(au[4], 0u);
        EXPECT_EQ(au[5], 0u);
        for (size_t off = 24; off < 36; off++)
            EXPECT_EQ(reinterpret_cast<uint8_t *>(pReq)[off], 0xAA) << off;

        EXPECT_EQ(m_R.pfnGRPerform(pReq), VINF_SUCCESS);
        auto *pMouse = reinterpret_cast<VMMDevReqMouseStatus *>(pReq);
        EXPECT_EQ(pMouse->fMouseFeatures, VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE);
        EXPECT_EQ(pMouse->xPointer, 1234);
        EXPECT_EQ(pMouse->yPointer, 5678);
        // The device's own status comes back as it is.
        m_pDev->SetFailure(VMMREQ_MOUSE_STATUS_QUERY, VINF_HGCM_ASYNC_EXECUTE);
        EXPECT_EQ(m_R.pfnGRPerform(pReq), VINF_HGCM_ASYNC_EXECUTE);

        // What the device saw: the chunk's physical address plus the block's offset.
        QuglPhysHeapChunk *pChunk = reinterpret_cast<QuglPhysHeapBlock *>(pReq)[-1].pChunk;
        uint64_t const uPhys = pChunk->physAddr + uint64_t(reinterpret_cast<uint8_t *>(pReq) - reinterpret_cast<uint8_t *>(pChunk));
        EXPECT_EQ(m_R.pfnPhysHeapGetPhysAddr(pReq), uPhys);
        std::vector<guestdev::Submission> subs = m_pDev->TakeRequests();
        ASSERT_EQ(subs.size(), 2u);
        EXPECT_EQ(subs[0].uPhys, uPhys);
        m_R.pfnGRFree(pReq);

        // Too small for a header: refused, nothing allocated. Any type goes, known or not.
        QuglPhysHeapBlock *pFreeBefore = Data().pFreeBlocksHead;
        pReq = nullptr;
        EXPECT_EQ(m_R.pfnGRAlloc(&pReq, 23, VMMREQ_MOUSE_STATUS_QUERY), VERR_INVALID_PARAMETER);
        EXPECT_EQ(pReq, nullptr);
        EXPECT_EQ(Data().pAllocBlocksHead, nullptr);
        EXPECT_EQ(Data().pFreeBlocksHead, pFreeBefore);
        ASSERT_EQ(m_R.pfnGRAlloc(&pReq, sizeof(VMMDevReqHGCMCancel2), VMMREQ_HGCM_CANCEL2), VINF_SUCCESS);
        EXPECT_EQ(pReq->requestType, VMMREQ_HGCM_CANCEL2);
        m_R.pfnGRFree(pReq);
        EXPECT_EQ(m_R.pfnGRAlloc(nullptr, 36, VMMREQ_MOUSE_STATUS_QUERY), VERR_INVALID_PARAMETER);
        EXPECT_EQ(m_R.pfnGRPerform(nullptr), VERR_INVALID_PARAMETER);
        // A size the heap cannot carve: no memory, not a block too small.
        EXPECT_EQ(m_R.pfnGRAlloc(&pReq, 0xFFFFFFF0, VMMREQ_BALLOON_CHANGE), VERR_NO_MEMORY);
    });
}

TEST_F(QuglLib, PerformRefusesABlockThatIsNoLongerAllocated)
{
    InKernel([this] {
        ASSERT_EQ(Init(), VINF_SUCCESS);
        m_pDev->TakeRequests();
        VMMDevReqHeader *pReq = nullptr;
        ASSERT_EQ(m_R.pfnGRAlloc(&pReq, 36, VMMREQ_MOUSE_STATUS_QUERY), VINF_SUCCESS);
        m_R.pfnGRFree(pReq);
        // The block stays in the kept chunk, its header no longer marked allocated.
        EXPECT_EQ(m_R.pfnPhysHeapGetPhysAddr(pReq), 0u);
        EXPECT_EQ(m_R.pfnGRPerform(pReq), VERR_QUGL_INVALID_ADDR);
    });
    EXPECT_TRUE(m_pDev->TakeRequests().empty());
}

TEST_F(QuglLib, CheckComparesTheBufferWithTheSizeTable)
{
    struct Case
    {
        uint32_t uType;
        uint32_t cbHeader;     // the header's size field
        uint32_t cbBuffer;
        int rc;
    } const aCases[] = {
        {VMMREQ_MOUSE_STATUS_QUERY, 36, 36, VINF_SUCCESS},
        {VMMREQ_MOUSE_STATUS_QUERY, 36, 40, VERR_IO_BAD_LENGTH},   // a fixed size in a larger buffer
        {VMMREQ_MOUSE_STATUS_QUERY, 32, 36, VERR_INVALID_PARAMETER},
        {VMMREQ_MOUSE_STATUS_QUERY, 24, 32, VERR_INVALID_PARAMETER},
        {VMMREQ_VISIBLE_REGION_SET, 60, 60, VINF_SUCCESS},
        {VMMREQ_BALLOON_CHANGE, 40, 0x100000, VINF_SUCCESS},
        {VMMREQ_BALLOON_CHANGE, 40, 0x100001, VERR_BUFFER_OVERFLOW},
        {7, 24, 24, VERR_IO_BAD_LENGTH},                         // unknown to the table
        {VMMREQ_HGCM_CANCEL2, 28, 28, VERR_IO_BAD_LENGTH},
        {VMMREQ_MOUSE_STATUS_QUERY, 44, 40, VERR_INVALID_PARAMETER},   // the header claims more than the buffer
        {VMMREQ_MOUSE_STATUS_QUERY, 0, 0, VERR_INVALID_PARAMETER},
        {VMMREQ_MOUSE_STATUS_QUERY, 0, 23, VERR_INVALID_PARAMETER},
    };
    InKernel([&] {
        ASSERT_EQ(Init(), VINF_SUCCESS);
        VMMDevReqHeader hdr{0, VMMDEV_REQUEST_HEADER_VERSION, 0, VERR_GENERAL_FAILURE, 0, 0};
        for (const Case &c : aCases)
        {
            hdr.requestType = c.uType;
            hdr.size = c.cbHeader;
            EXPECT_EQ(m_R.pfnGRCheck(&hdr, c.cbBuffer), c.rc) << "type " << c.uType << " in " << c.cbBuffer;
        }
        EXPECT_EQ(m_R.pfnGRCheck(nullptr, 36), VERR_INVALID_PARAMETER);

        // Every fixed type of the table: right at its size, refused four bytes larger.
        unsigned cFixed = 0;
        for (uint32_t uType = 0; uType < 256; uType++)
        {
            uint32_t const cb = VMMDevRequestSize(uType);
            if (!cb || VMMDevRequestIsVariable(uType))
                continue;
            cFixed++;
            hdr.requestType = uType;
            hdr.size = cb;
            EXPECT_EQ(m_R.pfnGRCheck(&hdr, cb), VINF_SUCCESS) << uType;
            EXPECT_EQ(m_R.pfnGRCheck(&hdr, cb + 4), VERR_IO_BAD_LENGTH) << uType;
        }
        EXPECT_EQ(cFixed, 41u);   // 48 types in the table, 7 of them variable
    });
}

} // namespace qugl_req_test
