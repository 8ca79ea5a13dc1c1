// The VDMA heap and its control messages, command-buffer descriptors plain and tracked, the
// shared commands' completion, and the worker pipe.
#include "wddm-world.h"

#include <quilwddm/QuilVdma.h>
#include <quilwddm/QuilWddmDmaOp.h>
#include <quilwddm/QuilWddmFence.h>

#include <QuilDev/QLVA.h>

#include <thread>

using namespace wddm_world;

namespace {

// Tests of the VDMA layer act on the state inside m_pDevExt and then compare it with what the
// simulated device, adapter and log recorded. Submissions(), TakeNotifications() and LogText()
// hand over only what has gathered since their last call, so the place of each call decides what a
// later check sees. Descriptors come from the command-buffer heap, whose reference count must be
// zero again once they are freed, while control messages come from a separate heap that
// CtlHeapBuffers() watches.
class WddmVdma : public WddmWorld
{
protected:
    /** Control messages among the submissions. */
    static std::vector<uint32_t> Controls(const std::vector<guestdev::GraphicsSubmission> &subs)
    {
        std::vector<uint32_t> v;
        // A control message lies behind the shared command header in its submission, hence the
        // offset passed to DataAt. Other submissions are skipped, so the result keeps the order in
        // which the control messages were sent.
        for (auto const &s : subs)
            if (s.u16Info == QLVA_CMD_VDMA_CONTROL)
                v.push_back(DataAt<QuilVdmaCtl>(s, sizeof(QuilSharedCommandHeader)).enmCtl);
        return v;
    }

    // What a completion routine leaves behind for the test. The count is atomic because the
    // routine may run in another thread than the one that checks it.
    struct Deferred
    {
        std::atomic<int> c{0};
        std::thread::id thread;
    };
    // Completion routine handed to quilDdiCommandInit. It gets back from the embedded command to
    // its descriptor and frees it, so a test whose routine has run must not free the descriptor
    // again.
    static void FreeDescriptor(QuilMpDevExt *pDevExt, QuilDdiCommand *pCmd, void *pv)
    {
        auto *p = static_cast<Deferred *>(pv);
        p->thread = std::this_thread::get_id();
        quilVdmaCBufDrFree(&pDevExt->Vdma, quilVdmaCBufDrFromDdiCmd(pCmd));
        // Raised last, after the thread is stored and the descriptor is back in its heap: whoever
        // sees the new count may read the rest.
        p->c++;
    }
};

TEST_F(WddmVdma, CreateRefusesRangesOffPageBoundaries)
{
    // Taken before the refused calls and compared after them, so that a range turned down does not
    // leave a mapping behind.
    size_t const cMaps = m_pAdapter->Mappings().size();
    QuilVdmaInfo info;
    // 0x1800 is one and a half pages of 0x1000, so it fails once as a size and once as an offset.
    // The other two cases have a zero offset or a zero size, which are multiples of a page and are
    // refused all the same.
    struct Case
    {
        uint32_t off, cb;
        const char *pszLog;
    } const aCases[] = {
        {0x1000, 0x1800, "QuilMP::quilVdmaCreate: invalid parameters: offBuffer(0x1000), cbBuffer(0x1800)\n"},
        {0, 0x1000, "QuilMP::quilVdmaCreate: invalid parameters: offBuffer(0x0), cbBuffer(0x1000)\n"},
        {0x1800, 0x1000, "QuilMP::quilVdmaCreate: invalid parameters: offBuffer(0x1800), cbBuffer(0x1000)\n"},
        {0x2000, 0, "QuilMP::quilVdmaCreate: invalid parameters: offBuffer(0x2000), cbBuffer(0x0)\n"},
    };
    for (Case const &c : aCases)
    {
        EXPECT_EQ(quilVdmaCreate(m_pDevExt, &info, c.off, c.cb), VERR_INVALID_PARAMETER);
        // Reading the log empties it, so the whole text can be compared with the one line of this
        // case.
        EXPECT_EQ(LogText(), c.pszLog);
    }
    EXPECT_EQ(m_pAdapter->Mappings().size(), cMaps);
}

// A call that finds nothing to do answers VINF_ALREADY_INITIALIZED, an informational success, and
// sends no message. Flushing counts as such a call while VDMA is disabled.
TEST_F(WddmVdma, EnableDisableAndFlushAreSentOnlyWhenTheyChangeSomething)
{
    EXPECT_EQ(quilVdmaDisable(m_pDevExt, &m_pDevExt->Vdma), VINF_ALREADY_INITIALIZED);
    EXPECT_EQ(quilVdmaFlush(m_pDevExt, &m_pDevExt->Vdma), VINF_ALREADY_INITIALIZED);
    EXPECT_EQ(quilVdmaEnable(m_pDevExt, &m_pDevExt->Vdma), VINF_SUCCESS);
    EXPECT_EQ(quilVdmaEnable(m_pDevExt, &m_pDevExt->Vdma), VINF_ALREADY_INITIALIZED);
    EXPECT_EQ(quilVdmaFlush(m_pDevExt, &m_pDevExt->Vdma), VINF_SUCCESS);
    std::vector<guestdev::GraphicsSubmission> subs = Submissions();
    // Five calls were made, but only the first enable and the flush after it reached the device.
    EXPECT_EQ(Controls(subs), (std::vector<uint32_t>{QUILVDMA_CTL_TYPE_ENABLE, QUILVDMA_CTL_TYPE_FLUSH}));
    // The enable message tells the host where in video memory the VDMA heap begins.
    EXPECT_EQ(DataAt<QuilVdmaCtl>(subs[0], sizeof(QuilSharedCommandHeader)).u32Offset, kVdmaOffset);
    EXPECT_EQ(CtlHeapBuffers(), 0u);

    // A host that completes later: the caller waits for the interrupt path.
    m_pDevice->SetCompletionPolicy(guestdev::CompletionPolicy::Later);
    // Started before the disable, because that call blocks until its message is completed. The
    // loop is needed since CompletePending() finds nothing until the message has been submitted.
    std::thread host([&] {
        while (!m_pDevice->CompletePending())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(quilVdmaDisable(m_pDevExt, &m_pDevExt->Vdma), VINF_SUCCESS);
    host.join();
    // The earlier messages were taken by the previous Submissions() call, so the disable stands
    // alone here.
    EXPECT_EQ(Controls(Submissions()), (std::vector<uint32_t>{QUILVDMA_CTL_TYPE_DISABLE}));
    EXPECT_FALSE(m_pDevExt->Vdma.fEnabled);
    EXPECT_EQ(CtlHeapBuffers(), 0u);
}

TEST_F(WddmVdma, InformHostWithoutItsEventSendsNothing)
{
    // Pool allocations with the driver's tag now fail, which takes the event away from the call.
    // The message buffer comes from the control heap instead, so it has to be given back on this
    // way out, as the empty heap below confirms.
    ntsim::Knobs().uFailPoolTag = QUILWDDM_POOL_TAG;
    EXPECT_EQ(quilVdmaInformHost(m_pDevExt, &m_pDevExt->Vdma, QUILVDMA_CTL_TYPE_ENABLE), VERR_NO_MEMORY);
    ntsim::Knobs().uFailPoolTag = 0;
    EXPECT_TRUE(Submissions().empty());
    EXPECT_EQ(CtlHeapBuffers(), 0u);

    // No room for the message at all.
    HGSMIHeap const heap = m_pDevExt->HGSMI.guestCtx.heapCtx;
    // The heap record was copied whole and goes back directly after the call, so that whatever
    // allocates later finds the real heap again.
    m_pDevExt->HGSMI.guestCtx.heapCtx.u.hPtr = NIL_RTHEAPSIMPLE;
    EXPECT_EQ(quilVdmaInformHost(m_pDevExt, &m_pDevExt->Vdma, QUILVDMA_CTL_TYPE_ENABLE), VERR_OUT_OF_RESOURCES);
    m_pDevExt->HGSMI.guestCtx.heapCtx = heap;
    EXPECT_EQ(LogText(), "QuilMP::quilVdmaInformHost: HGSMIHeapAlloc failed\n");
}

// The host's result code picks the interrupt type: success completes the fence, an interruption
// preempts it and another error faults it. Only the completed command has its routine run, and
// this decides who frees the descriptor.
TEST_F(WddmVdma, TrackedBuffersReportTheirFenceByTheHostsResult)
{
    struct Case
    {
        int32_t rcHost;
        UINT uType;
        bool fRoutine;
    } const aCases[] = {
        {VINF_SUCCESS, DXGK_INTERRUPT_DMA_COMPLETED, true},
        {VERR_INTERRUPTED, DXGK_INTERRUPT_DMA_PREEMPTED, false},
        {VERR_INVALID_PARAMETER, DXGK_INTERRUPT_DMA_FAULTED, false},
    };
    uint32_t uFence = 10;
    for (Case const &c : aCases)
    {
        m_pDevice->SetCompletionStatus(c.rcHost);
        QuilVdmaCBufDr *pDr = quilVdmaCBufDrCreate(&m_pDevExt->Vdma, 16);
        ASSERT_NE(pDr, nullptr);
        // Set to a value that is none of the three host results, so the interrupt type cannot come
        // from what the descriptor held before.
        pDr->rc = VERR_NOT_IMPLEMENTED;
        Deferred deferred;
        // The fence goes up before use, so the three cases carry 11, 12 and 13.
        quilDdiCommandInit(quilVdmaCBufDrDdiCmd(pDr), 0, ++uFence, FreeDescriptor, &deferred);
        // Completed during the write: the interrupt path's steps run in this thread.
        ASSERT_EQ(quilVdmaCBufDrSubmitTracked(m_pDevExt, &m_pDevExt->Vdma, pDr), VINF_SUCCESS);
        std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> n = m_pAdapter->TakeNotifications();
        // Exactly one notification per submission. The union member read below depends on
        // InterruptType, so the type is checked first.
        ASSERT_EQ(n.size(), 1u) << c.rcHost;
        EXPECT_EQ(n[0].InterruptType, c.uType);
        if (c.uType == DXGK_INTERRUPT_DMA_COMPLETED)
        {
            EXPECT_EQ(n[0].DmaCompleted.SubmissionFenceId, uFence);
        }
        else if (c.uType == DXGK_INTERRUPT_DMA_PREEMPTED)
        {
            EXPECT_EQ(n[0].DmaPreempted.PreemptionFenceId, uFence);
            EXPECT_EQ(n[0].DmaPreempted.LastCompletedFenceId, 11u);   // the completed one before
        }
        else
        {
            EXPECT_EQ(n[0].DmaFaulted.FaultedFenceId, uFence);
            EXPECT_EQ(n[0].DmaFaulted.Status, STATUS_UNSUCCESSFUL);
        }
        // The routine is counted only after the deferred calls have been run.
        m_pAdapter->FlushDpcs();
        EXPECT_EQ(deferred.c, c.fRoutine ? 1 : 0);
        if (!c.fRoutine)
            quilVdmaCBufDrFree(&m_pDevExt->Vdma, pDr);   // a command not completed stays its owner's
    }
    EXPECT_GE(m_pAdapter->NotifyDpcCount(), 1u);
    // Each descriptor went back once, by the routine in the first case and by the loop in the
    // other two.
    EXPECT_EQ(m_pDevExt->Vdma.CmdHeap.cRefs, 0u);
    // The host result is a setting that lasts, so success is restored before the next submission.
    m_pDevice->SetCompletionStatus(VINF_SUCCESS);

    // Later: the interrupt routine collects it from the command-buffer heap.
    m_pDevice->SetCompletionPolicy(guestdev::CompletionPolicy::Later);
    QuilVdmaCBufDr *pDr = quilVdmaCBufDrCreate(&m_pDevExt->Vdma, 0);
    ASSERT_NE(pDr, nullptr);
    Deferred deferred;
    // The second argument is the node and the third the fence; both return in the notification as
    // 1 and 99.
    quilDdiCommandInit(quilVdmaCBufDrDdiCmd(pDr), 1, 99, FreeDescriptor, &deferred);
    ASSERT_EQ(quilVdmaCBufDrSubmitTracked(m_pDevExt, &m_pDevExt->Vdma, pDr), VINF_SUCCESS);
    // Submitting alone must not report the fence while the host still holds the command.
    EXPECT_TRUE(m_pAdapter->TakeNotifications().empty());
    m_pDevice->CompletePending();
    m_pAdapter->FlushDpcs();
    std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> n = m_pAdapter->TakeNotifications();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].DmaCompleted.SubmissionFenceId, 99u);
    EXPECT_EQ(n[0].DmaCompleted.NodeOrdinal, 1u);
    EXPECT_EQ(deferred.c, 1);
    // In contrast to the cases above, the routine ran in another thread than the submitter.
    EXPECT_NE(deferred.thread, std::this_thread::get_id());
    EXPECT_EQ(m_pDevExt->Vdma.CmdHeap.cRefs, 0u);
}

// An untracked descriptor travels with its payload in one buffer. Nothing frees it on completion
// here, so the test does.
TEST_F(WddmVdma, PlainBuffersAreReadFromTheVdmaHeap)
{
    QuilVdmaCBufDr *pDr = quilVdmaCBufDrCreate(&m_pDevExt->Vdma, 8);
    ASSERT_NE(pDr, nullptr);
    pDr->cbBuf = 8;
    // The payload starts right behind the descriptor. Its 8 bytes are the seven letters and the
    // terminating zero, the size asked for at creation.
    memcpy(pDr + 1, "payload", 8);
    ASSERT_EQ(quilVdmaCBufDrSubmit(m_pDevExt, &m_pDevExt->Vdma, pDr), VINF_SUCCESS);
    std::vector<guestdev::GraphicsSubmission> subs = Submissions();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].u16Info, QLVA_CMD_VDMA_BUFFER);
    // The offset has to fall within the VDMA heap's part of video memory, from its start up to but
    // not including its end.
    EXPECT_GE(subs[0].off, kVdmaOffset);
    EXPECT_LT(subs[0].off, kVdmaOffset + kcbVdma);
    EXPECT_EQ(DataAt<QuilSharedCommandHeader>(subs[0]).fFlags, QUIL_SHGSMI_FLAG_GH_ASYNCH_NOFORCE);
    // The submission holds the shared header, then the descriptor, then the payload, so both sizes
    // are skipped to reach the text.
    EXPECT_EQ(memcmp(subs[0].abData.data() + sizeof(QuilSharedCommandHeader) + sizeof(QuilVdmaCBufDr), "payload", 8), 0);
    quilVdmaCBufDrFree(&m_pDevExt->Vdma, pDr);
    EXPECT_EQ(m_pDevExt->Vdma.CmdHeap.cRefs, 0u);
}

// Walks one pipe through created, opened, closing and closed, trying the calls that do not fit
// each state. The pipe only moves forward: once closed it cannot be opened again.
TEST_F(WddmVdma, PipeStates)
{
    QuilVdmaPipe pipe;
    QuilVdmaPipeCmd cmd{};
    LIST_ENTRY list;
    InitializeListHead(&list);
    quilVdmaPipeInit(&pipe);
    EXPECT_EQ(quilVdmaPipeSend(&pipe, &cmd), STATUS_INVALID_PIPE_STATE);   // created, not open
    EXPECT_EQ(quilVdmaPipeCloseAck(&pipe), STATUS_INVALID_PIPE_STATE);
    EXPECT_EQ(quilVdmaPipeOpen(&pipe), STATUS_SUCCESS);
    // Opening a pipe that is already open succeeds and changes nothing the next steps depend on.
    EXPECT_EQ(quilVdmaPipeOpen(&pipe), STATUS_SUCCESS);
    EXPECT_EQ(quilVdmaPipeSend(&pipe, &cmd), STATUS_SUCCESS);
    EXPECT_EQ(quilVdmaPipeClose(&pipe), STATUS_SUCCESS);
    EXPECT_EQ(quilVdmaPipeClose(&pipe), STATUS_INVALID_PIPE_STATE);   // closing
    // What was queued is still received; then the closing ends the reader.
    EXPECT_EQ(quilVdmaPipeReceive(&pipe, &list), STATUS_SUCCESS);
    // The pipe links the caller's own entry instead of a copy, so a command must stay alive until
    // it has been received.
    EXPECT_EQ(list.Flink, &cmd.ListEntry);
    EXPECT_EQ(quilVdmaPipeReceive(&pipe, &list), STATUS_PIPE_CLOSING);
    EXPECT_EQ(quilVdmaPipeSend(&pipe, &cmd), STATUS_INVALID_PIPE_STATE);
    // The acknowledgement takes the pipe from closing to closed. From then on acknowledging or
    // closing again succeeds, whereas a second close was an error while the pipe was still
    // closing.
    EXPECT_EQ(quilVdmaPipeCloseAck(&pipe), STATUS_SUCCESS);
    EXPECT_EQ(quilVdmaPipeCloseAck(&pipe), STATUS_SUCCESS);
    EXPECT_EQ(quilVdmaPipeClose(&pipe), STATUS_SUCCESS);
    EXPECT_EQ(quilVdmaPipeOpen(&pipe), STATUS_INVALID_PIPE_STATE);
    EXPECT_EQ(quilVdmaPipeSend(&pipe, &cmd), STATUS_INVALID_PIPE_STATE);
    // A fresh head, since the first list still links the command received above.
    LIST_ENTRY empty;
    InitializeListHead(&empty);
    EXPECT_EQ(quilVdmaPipeReceive(&pipe, &empty), STATUS_INVALID_PIPE_STATE);
}

// Two threads submit at once while the worker takes commands off the pipe. The allocation's
// reference count shows whether the worker handled them all before it ended.
TEST_F(WddmVdma, PipeWorkerTakesEverySendAndEndsOnDestroy)
{
    // Flips with 3D contexts hold their allocation until the worker gives it back.
    QuilWddmAllocation alloc{};
    // This one reference is the test's own. A final count of 1 therefore means that what the flips
    // took was given back, no more and no less.
    alloc.cRefs = 1;
    constexpr unsigned kcOps = 200;
    std::thread senders[2];
    for (auto &t : senders)
        t = std::thread([&] {
            for (unsigned i = 0; i < kcOps; i++)
            {
                QuilWddmDmaOp *pOp = quilWddmDmaOpAlloc(m_pDevExt, QUILWDDM_DMAOP_FLIP, 0, 0, i + 1);
                // A failed assertion leaves only the lambda, so that thread stops early and the
                // notification count below falls short as well.
                ASSERT_NE(pOp, nullptr);
                pOp->fFlags = QUILWDDM_DMAOP_F_3D_CONTEXTS;
                pOp->u.Flip.pAlloc = &alloc;
                ASSERT_EQ(quilWddmDmaOpSubmit(m_pDevExt, &pOp->Hdr), STATUS_SUCCESS);
            }
        });
    for (auto &t : senders)
        t.join();
    // Two threads with 200 flips each make 400 notifications. They are there once the senders have
    // returned, before the pipe is closed.
    EXPECT_EQ(m_pAdapter->TakeNotifications().size(), 2 * kcOps);
    // Destroying closes the pipe and waits for the worker, which drains what it was sent.
    ASSERT_EQ(quilVdmaDestroy(m_pDevExt, &m_pDevExt->Vdma), VINF_SUCCESS);
    EXPECT_EQ(m_pDevExt->CmdPipe.enmState, QUILVDMAPIPE_STATE_CLOSED);
    EXPECT_EQ(alloc.cRefs, 1u);
    QuilVdmaPipeCmd cmd{};
    EXPECT_EQ(quilVdmaPipeSend(&m_pDevExt->CmdPipe, &cmd), STATUS_INVALID_PIPE_STATE);
    memset(&m_pDevExt->Vdma, 0, sizeof(m_pDevExt->Vdma));   // nothing left for the stop
}

} // namespace

namespace {

TEST_F(WddmVdma, InterruptsThatAreNotTheDevicesAreNotClaimed)
{
    // Before the channel tells where the host flags are, nothing is read.
    volatile HGSMIHostFlags *pFlags = m_pDevExt->HGSMI.hostCtx.pfHostFlags;
    // The pointer is taken away only for this one call and put back before an interrupt is raised
    // on the line.
    m_pDevExt->HGSMI.hostCtx.pfHostFlags = nullptr;
    EXPECT_FALSE(DxgkDdiInterruptRoutine(m_pDevExt, 0));
    m_pDevExt->HGSMI.hostCtx.pfHostFlags = pFlags;
    // A line another device raised: no flag, not ours, no deferred call.
    unsigned const cDpcs = m_pAdapter->DpcCount();
    EXPECT_FALSE(ntsim::RaiseInterrupt(10));
    m_pAdapter->FlushDpcs();
    EXPECT_EQ(m_pAdapter->DpcCount(), cDpcs);
    // The device's own: claimed and acknowledged.
    EXPECT_TRUE(m_pDevice->RaiseInterrupt());
    // The interrupt routine has to clear the flag in the shared host flags; a claimed interrupt
    // that leaves it set would not count as acknowledged.
    EXPECT_FALSE(m_pDevice->HostFlags() & HGSMIHOSTFLAGS_IRQ);
}

} // namespace
