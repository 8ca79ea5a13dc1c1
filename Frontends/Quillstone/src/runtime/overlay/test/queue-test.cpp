// The command queue through the overlay: events per group of entries, a view attached later,
// freezing while the GUI thread holds a batch, an empty pool, and posting from four threads.
#include "overlay-fixture.h"

#include <atomic>
#include <thread>

namespace {

// Posting and running are checked separately here: countEvents() takes the events while the
// entries stay queued, and processQueuedCommands() then runs them by hand.
class VHWAQueue : public OverlayFixture
{
public:
    // SetUp() reads the flag after construction and then skips sharedContext().
    VHWAQueue() { fGL = false; }

    /** Gives the view its events without running the queue for them. */
    int countEvents()
    {
        // Without a callback ViewStub::event() just counts. The handler put back below is the one
        // makeOverlay() installs.
        view.onProcess = nullptr;
        int const cBefore = view.cEvents;
        deliver();
        view.onProcess = [this] { pOverlay->processQueuedCommands(); };
        return view.cEvents - cBefore;
    }
};

TEST_F(VHWAQueue, WithoutViewCommandsWaitAndAttachingPostsOneEventPerGroup)
{
    // Must come before the view is detached, because construct() needs a delivered event to get
    // its result.
    construct();
    pOverlay->setView(nullptr, false);
    EXPECT_FALSE(pOverlay->allowResize());
    uint8_t *apb[4] = {writer.simple(QuilVHWACmd_Enable), writer.simple(QuilVHWACmd_Disable), writer.flip(1, 2),
                       writer.simple(QuilVHWACmd_Enable)};
    for (uint8_t *pb : apb)
        pOverlay->onVHWACommand(pb);
    // Nothing is completed without a view; the commands are only marked asynchronous and wait.
    deliver();
    EXPECT_EQ(host.completedCount(), 0u);
    for (uint8_t *pb : apb)
        EXPECT_EQ(vhwaFlags(pb) & QUIL_VHWA_F_ASYNC, QUIL_VHWA_F_ASYNC);

    /* Groups: {enable, disable, flip} and {enable}. */
    pOverlay->setView(&view, true);
    // Uses up both events but leaves the four commands queued. Detaching and attaching again must
    // therefore post two new events for the same groups.
    EXPECT_EQ(countEvents(), 2);
    pOverlay->setView(nullptr, false);
    pOverlay->setView(&view, true);
    int const cBefore = view.cEvents;
    deliver();
    EXPECT_EQ(view.cEvents - cBefore, 2);
    EXPECT_EQ(host.completedCount(), 4u);
    EXPECT_EQ(vhwaResult(apb[0]), VINF_SUCCESS);
    // The flip names surfaces 1 and 2, but this test created none.
    EXPECT_EQ(vhwaResult(apb[2]), VERR_INVALID_PARAMETER);
    EXPECT_TRUE(pOverlay->allowResize());
}

// A flip closes its group. The first three posts share one event; flip, enable, enable then form
// {flip} and {enable, enable}, so two events and two passes.
TEST_F(VHWAQueue, PostsWhileIdleRideOneEventAndAFlipStartsTheNext)
{
    construct();
    pOverlay->onVHWACommand(writer.simple(QuilVHWACmd_Enable));
    pOverlay->onVHWACommand(writer.simple(QuilVHWACmd_Disable));
    pOverlay->postUpdateRect(0, 0, 4, 4);
    EXPECT_EQ(countEvents(), 1);
    pOverlay->processQueuedCommands();
    // The update rectangle is no command, so the host sees two completions for three entries.
    EXPECT_EQ(host.completedCount(), 2u);

    pOverlay->onVHWACommand(writer.flip(1, 2));
    pOverlay->onVHWACommand(writer.simple(QuilVHWACmd_Enable));
    pOverlay->onVHWACommand(writer.simple(QuilVHWACmd_Enable));
    EXPECT_EQ(countEvents(), 2);
    pOverlay->processQueuedCommands();
    pOverlay->processQueuedCommands();
    EXPECT_EQ(host.completedCount(), 5u);
    /* Nothing left: a pass without work changes nothing. */
    pOverlay->processQueuedCommands();
    EXPECT_EQ(pOverlay->queue().freeCount(), QUIL_VHWA_QUEUE_POOL);
}

// The callback holds the batch on this thread while the console thread calls HostDisable. The
// flags fix the order: fInside lets the console thread start, and fCalling tells the callback that
// the call is about to happen. If fDisabled were set before the callback ends, the freeze would
// not have waited.
TEST_F(VHWAQueue, HostDisableWaitsForTheBatchAndFrozenCommandsRunAfterHostEnable)
{
    construct();
    std::atomic<bool> fInside{false}, fCalling{false}, fDisabled{false};
    std::thread console([&] {
        EXPECT_TRUE(waitFor([&] { return fInside.load(); }));
        fCalling = true;
        pOverlay->onVHWACommand(hostCommand(QuilVHWACmd_HostDisable));
        fDisabled = true;
    });
    // The callback captures nothing, so its state travels through the void pointer. fDisabledEarly
    // can be a plain bool: it is written and read on this thread, inside and after deliver().
    struct Ctx
    {
        std::atomic<bool> *pfInside, *pfCalling, *pfDisabled;
        bool fDisabledEarly = false;
    } ctx{&fInside, &fCalling, &fDisabled};
    auto const callback = [](void *pv, void *) {
        auto *p = static_cast<Ctx *>(pv);
        *p->pfInside = true;
        EXPECT_TRUE(waitFor([p] { return p->pfCalling->load(); }));
        /* The console thread is on its way into the freeze: give it time to get there. */
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p->fDisabledEarly = p->pfDisabled->load();
    };
    pOverlay->queue().postCallback(callback, &ctx, nullptr, 0);
    deliver();
    EXPECT_FALSE(ctx.fDisabledEarly) << "HostDisable returned while the batch was out";
    EXPECT_TRUE(waitFor([&] { return fDisabled.load(); }));
    // Joined before hostCommand() is used here again, as it appends to a vector without a lock.
    console.join();

    uint8_t *pb = writer.simple(QuilVHWACmd_Enable);
    pOverlay->onVHWACommand(pb);
    deliver();
    // Calling the queue directly shows that the freeze itself holds the command back, not just a
    // missing event.
    pOverlay->processQueuedCommands();
    EXPECT_FALSE(host.wasCompleted(pb));
    uint8_t *pbEnable = hostCommand(QuilVHWACmd_HostEnable);
    pOverlay->onVHWACommand(pbEnable);
    // Checked before deliver(): HostEnable is done when the call returns, while the held command
    // still needs its event.
    EXPECT_EQ(vhwaResult(pbEnable), VINF_SUCCESS);
    deliver();
    EXPECT_TRUE(host.wasCompleted(pb));
    EXPECT_EQ(vhwaResult(pb), VINF_SUCCESS);
}

// Posts one command more than the pool has entries, with no event delivered in between. The last
// one gets its error written into the command at once, without the asynchronous flag, and the host
// is never told of its completion.
TEST_F(VHWAQueue, AnEmptyPoolFailsTheCommandAtOnce)
{
    construct();
    std::vector<uint8_t *> commands;
    for (unsigned i = 0; i < QUIL_VHWA_QUEUE_POOL + 1; ++i)
    {
        commands.push_back(writer.simple(QuilVHWACmd_Enable));
        pOverlay->onVHWACommand(commands.back());
    }
    for (unsigned i = 0; i < QUIL_VHWA_QUEUE_POOL; ++i)
        ASSERT_EQ(vhwaFlags(commands[i]) & QUIL_VHWA_F_ASYNC, QUIL_VHWA_F_ASYNC) << i;
    EXPECT_EQ(vhwaFlags(commands.back()) & QUIL_VHWA_F_ASYNC, 0u);
    EXPECT_EQ(vhwaResult(commands.back()), VERR_NO_MEMORY);
    EXPECT_EQ(pOverlay->queue().freeCount(), 0u);
    deliver();
    EXPECT_EQ(host.completedCount(), size_t(QUIL_VHWA_QUEUE_POOL));
    EXPECT_FALSE(host.wasCompleted(commands.back()));
    EXPECT_EQ(pOverlay->queue().freeCount(), QUIL_VHWA_QUEUE_POOL);
}

TEST_F(VHWAQueue, FourConsoleThreadsPost)
{
    construct();
    constexpr unsigned kcThreads = 4, kcPerThread = 400;
    std::vector<uint8_t *> commands;
    // All 1600 commands are made before the threads start, so the writer is used by one thread
    // only. Every third is a flip, which keeps starting new groups during the posting.
    for (unsigned i = 0; i < kcThreads * kcPerThread; ++i)
        commands.push_back(writer.simple(i % 3 ? QuilVHWACmd_Enable : QuilVHWACmd_SurfaceFlip));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kcThreads; ++t)
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < kcPerThread; ++i)
            {
                pOverlay->onVHWACommand(commands[t * kcPerThread + i]);
                // Adds 100 rectangles per thread, which take pool entries but are not counted as
                // completions.
                if (i % 4 == 0)
                    pOverlay->postUpdateRect(int(i), int(t), 2, 2);
            }
        });
    // waitFor() processes no events, so the condition delivers them itself. A command refused by
    // an empty pool would never be completed, and the counts would not meet.
    bool const fDone = waitFor([&] {
        QCoreApplication::sendPostedEvents(&view, QUIL_VHWA_EVENT_PROCESS);
        return host.completedCount() == commands.size();
    });
    for (auto &thread : threads)
        thread.join();
    EXPECT_TRUE(fDone) << host.completedCount();
    deliver();
    // Every entry must be back in the pool, including those of the rectangles.
    EXPECT_EQ(pOverlay->queue().freeCount(), QUIL_VHWA_QUEUE_POOL);
}

} // namespace
