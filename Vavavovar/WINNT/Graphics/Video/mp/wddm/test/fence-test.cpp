// Fence reporting in submission order per node.
#include "wddm-world.h"

#include <quilwddm/QuilWddmFence.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

using namespace wddm_world;

namespace {

class WddmFence : public WddmWorld
{
protected:
    StartOptions Options() override { return StartOptions{false}; }

    /** The fences of completed notifications, in order. */
    std::vector<uint32_t> Completed()
    {
        std::vector<uint32_t> v;
        for (auto const &n : m_pAdapter->TakeNotifications())
        {
            EXPECT_EQ(n.InterruptType, DXGK_INTERRUPT_DMA_COMPLETED);
            v.push_back(n.DmaCompleted.SubmissionFenceId);
        }
        return v;
    }
    void Queue(QuilDdiCommand *pCmd)
    {
        struct Ctx
        {
            QuilMpDevExt *pDevExt;
            QuilDdiCommand *pCmd;
        } ctx{m_pDevExt, pCmd};
        BOOLEAN f = FALSE;
        DXGKRNL_INTERFACE const &i = m_pDevExt->DxgkInterface;
        ASSERT_EQ(i.DxgkCbSynchronizeExecution(
                      i.DeviceHandle,
                      [](PVOID pv) -> BOOLEAN {
                          auto *p = static_cast<Ctx *>(pv);
                          quilDdiCommandQueue(p->pDevExt, p->pCmd);
                          return TRUE;
                      },
                      &ctx, 0, &f),
                  STATUS_SUCCESS);
    }
    static void CountRoutine(QuilMpDevExt *, QuilDdiCommand *, void *pv) { (*static_cast<std::atomic<int> *>(pv))++; }
};

TEST_F(WddmFence, CompletionsAreReportedInSubmissionOrder)
{
    std::atomic<int> cRoutines{0};
    QuilDdiCommand aCmds[3];
    for (uint32_t i = 0; i < 3; i++)
    {
        quilDdiCommandInit(&aCmds[i], 0, i + 1, CountRoutine, &cRoutines);
        Queue(&aCmds[i]);
    }
    EXPECT_EQ(m_pDevExt->aNodes[0].cQueuedCmds, 3u);
    ASSERT_EQ(quilDdiCommandCompleteSync(m_pDevExt, &aCmds[2], DXGK_INTERRUPT_DMA_COMPLETED), STATUS_SUCCESS);
    EXPECT_TRUE(Completed().empty());
    ASSERT_EQ(quilDdiCommandCompleteSync(m_pDevExt, &aCmds[0], DXGK_INTERRUPT_DMA_COMPLETED), STATUS_SUCCESS);
    EXPECT_EQ(Completed(), (std::vector<uint32_t>{1}));
    ASSERT_EQ(quilDdiCommandCompleteSync(m_pDevExt, &aCmds[1], DXGK_INTERRUPT_DMA_COMPLETED), STATUS_SUCCESS);
    EXPECT_EQ(Completed(), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(m_pDevExt->aNodes[0].cQueuedCmds, 0u);
    EXPECT_EQ(m_pDevExt->aNodes[0].u32LastCompletedFence, 3u);
    m_pAdapter->FlushDpcs();
    EXPECT_EQ(cRoutines, 3);
    EXPECT_GE(m_pAdapter->NotifyDpcCount(), 1u);
}

TEST_F(WddmFence, FencesReportedNowWaitBehindQueuedCommands)
{
    // An empty node reports at once.
    ASSERT_EQ(quilDdiReportFenceNow(m_pDevExt, 1, 7, DXGK_INTERRUPT_DMA_COMPLETED), STATUS_SUCCESS);
    EXPECT_EQ(Completed(), (std::vector<uint32_t>{7}));

    QuilDdiCommand cmd;
    quilDdiCommandInit(&cmd, 1, 8, nullptr, nullptr);
    Queue(&cmd);
    ASSERT_EQ(quilDdiReportFenceNow(m_pDevExt, 1, 9, DXGK_INTERRUPT_DMA_COMPLETED), STATUS_SUCCESS);
    ASSERT_EQ(quilDdiReportFenceNow(m_pDevExt, 1, 10, DXGK_INTERRUPT_DMA_PREEMPTED), STATUS_SUCCESS);
    // The preempted fence's bare command waits last in the queue.
    void *pvBare = CONTAINING_RECORD(m_pDevExt->aNodes[1].CmdQueue.Blink, QuilDdiCommand, QueueEntry);
    ULONG uTag = 0;
    size_t cb = 0;
    ASSERT_TRUE(ntsim::PoolBlockInfo(pvBare, &uTag, &cb));
    // Node 0 is not held up by node 1.
    ASSERT_EQ(quilDdiReportFenceNow(m_pDevExt, 0, 100, DXGK_INTERRUPT_DMA_COMPLETED), STATUS_SUCCESS);
    EXPECT_EQ(Completed(), (std::vector<uint32_t>{100}));
    ASSERT_EQ(quilDdiCommandCompleteSync(m_pDevExt, &cmd, DXGK_INTERRUPT_DMA_COMPLETED), STATUS_SUCCESS);
    std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> n = m_pAdapter->TakeNotifications();
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0].DmaCompleted.SubmissionFenceId, 8u);
    EXPECT_EQ(n[1].DmaCompleted.SubmissionFenceId, 9u);
    EXPECT_EQ(n[2].InterruptType, DXGK_INTERRUPT_DMA_PREEMPTED);
    EXPECT_EQ(n[2].DmaPreempted.PreemptionFenceId, 10u);
    EXPECT_EQ(n[2].DmaPreempted.LastCompletedFenceId, 9u);
    EXPECT_EQ(n[2].DmaPreempted.NodeOrdinal, 1u);
    // The bare commands behind the queue, the preempted one too, are freed by the deferred call.
    m_pAdapter->FlushDpcs();
    EXPECT_FALSE(ntsim::PoolBlockInfo(pvBare, &uTag, &cb));

    // Without memory for the bare command nothing is reported.
    quilDdiCommandInit(&cmd, 1, 8, nullptr, nullptr);
    Queue(&cmd);
    ntsim::Knobs().uFailPoolTag = QUILWDDM_POOL_TAG;
    EXPECT_EQ(quilDdiReportFenceNow(m_pDevExt, 1, 11, DXGK_INTERRUPT_DMA_COMPLETED), STATUS_NO_MEMORY);
    ntsim::Knobs().uFailPoolTag = 0;
    ASSERT_EQ(quilDdiCommandCompleteSync(m_pDevExt, &cmd, DXGK_INTERRUPT_DMA_FAULTED), STATUS_SUCCESS);
    n = m_pAdapter->TakeNotifications();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].DmaFaulted.FaultedFenceId, 8u);
}

TEST_F(WddmFence, UnfencedCommandsOnlyRunTheirRoutine)
{
    std::atomic<int> cRoutines{0};
    QuilDdiCommand cmd;
    quilDdiCommandInit(&cmd, 0, 5, CountRoutine, &cRoutines);
    cmd.enmState = QUILDDICMD_STATE_NOTFENCED;
    ASSERT_EQ(quilDdiCommandCompleteSync(m_pDevExt, &cmd, DXGK_INTERRUPT_DMA_COMPLETED), STATUS_SUCCESS);
    EXPECT_TRUE(m_pAdapter->TakeNotifications().empty());
    // Nothing was reported, so the deferred call comes with the next interrupt.
    m_pDevice->RaiseInterrupt();
    m_pAdapter->FlushDpcs();
    EXPECT_EQ(cRoutines, 1);
}

TEST_F(WddmFence, StrictOrderUnderThreads)
{
    constexpr unsigned kcThreads = 4, kcPerThread = 100;
    constexpr uint32_t kcCmds = kcThreads * kcPerThread;
    std::vector<QuilDdiCommand> aCmds(kcCmds);
    for (uint32_t i = 0; i < kcCmds; i++)
    {
        quilDdiCommandInit(&aCmds[i], i % 2, i / 2 + 1, nullptr, nullptr);
        Queue(&aCmds[i]);
    }
    std::vector<uint32_t> order(kcCmds);
    for (uint32_t i = 0; i < kcCmds; i++)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(1234));
    std::thread threads[kcThreads];
    for (unsigned t = 0; t < kcThreads; t++)
        threads[t] = std::thread([&, t] {
            for (unsigned i = t; i < kcCmds; i += kcThreads)
                quilDdiCommandCompleteSync(m_pDevExt, &aCmds[order[i]], DXGK_INTERRUPT_DMA_COMPLETED);
        });
    for (auto &t : threads)
        t.join();
    std::vector<uint32_t> aNext(2, 1);
    std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> n = m_pAdapter->TakeNotifications();
    ASSERT_EQ(n.size(), kcCmds);
    for (auto const &x : n)
    {
        uint32_t const uNode = x.DmaCompleted.NodeOrdinal;
        ASSERT_LT(uNode, 2u);
        EXPECT_EQ(x.DmaCompleted.SubmissionFenceId, aNext[uNode]++) << "node " << uNode;
    }
    m_pAdapter->FlushDpcs();
}

} // namespace
