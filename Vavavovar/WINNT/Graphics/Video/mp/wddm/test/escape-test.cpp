// Escapes through the kernel harness: the size rules of every code, debug text, the screen
// layout, and the allocation manager's buffers mapped into a simulated process, submitted with
// its event and unmapped while the host still holds them; the pointer callbacks.
#include "mp-world.h"
#include "../QuilVideoAMgr.h"

#include <QuilDev/DispIfEscape.h>
#include <QuilDev/RequestHeader.h>
#include <QuilDev/Requests.h>
#include <QuilDev/SharedCommand.h>

#include <atomic>
#include <thread>

using namespace mp_world;

namespace {

// Builds the buffer of an escape: code and command word first, zeros after them. It is made at
// least 8 bytes long so that the header fits and is then cut to cb, which lets a test pass buffers
// shorter than the header.
std::vector<uint8_t> EscapeData(uint32_t uCode, uint32_t cb, uint32_t u32Cmd = 0)
{
    std::vector<uint8_t> v(std::max<uint32_t>(cb, 8), 0);
    QUILESCAPE_HDR const h{uCode, u32Cmd};
    memcpy(v.data(), &h, sizeof(h));
    v.resize(cb);
    return v;
}

// Copies a value to any byte offset, aligned or not. Nothing checks the range, so the caller must
// have made the buffer long enough.
template <typename T>
void Put(std::vector<uint8_t> &v, size_t off, const T &t)
{
    memcpy(v.data() + off, &t, sizeof(T));
}

// Escapes are made from inside a simulated process, on a 3D context of the one open device. The
// helpers build the escape buffers by hand at fixed offsets, so the tests can also get sizes and
// counts wrong on purpose.
class WddmEscape : public MpWorld
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        // The layout tests move source 1 and check that source 0 is left alone, so there must be
        // two.
        w.cMonitors = 2;
        return w;
    }
    void SetUp() override
    {
        MpWorld::SetUp();
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        ASSERT_EQ(m_pHarness->CreateDevice(&m_hDevice), STATUS_SUCCESS);
        // The context type matters: a context created without this info refuses buffer mapping, as
        // the test of plain contexts shows.
        QUILDISP_CONTEXTINFO Info{QUILDISP_CONTEXT_IFVERSION, QUILDISP_CONTEXT_TYPE_3D_CMDS, {0, 0}};
        ASSERT_EQ(m_pHarness->CreateContext(m_hDevice, 0, 0, &Info, sizeof(Info), &m_hContext), STATUS_SUCCESS);
        m_pProc = ntsim::CreateProcess();
        LogText();
    }
    void TearDown() override
    {
        // A test may have left the host set to complete later. This is undone first, so that
        // nothing the teardown waits for is held back.
        m_pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Now);
        EXPECT_EQ(m_pHarness->DestroyContext(m_hContext), STATUS_SUCCESS);
        EXPECT_EQ(m_pHarness->DestroyDevice(m_hDevice), STATUS_SUCCESS);
        // The process goes only after the context and the device, because buffers mapped into it
        // and events opened in it may still be in use by them.
        m_pProc.reset();
        MpWorld::TearDown();
    }

    /** An escape made by the simulated process. */
    NTSTATUS Escape(std::vector<uint8_t> &v) { return Escape(v.data(), uint32_t(v.size())); }
    /** The same with the first cb bytes at pb (the process's memory may go on past them). */
    NTSTATUS Escape(uint8_t *pb, uint32_t cb)
    {
        // The callback is a plain function with one pointer, so the fixture, the buffer and the
        // result travel in this structure. The call has to run inside the process, where its
        // addresses and event handles are valid.
        struct Call
        {
            WddmEscape *pThis;
            uint8_t *pb;
            uint32_t cb;
            NTSTATUS rc;
        } c{this, pb, cb, STATUS_UNSUCCESSFUL};
        m_pProc->CallKernel(
            [](void *pv) {
                auto *p = static_cast<Call *>(pv);
                p->rc = p->pThis->m_pHarness->Escape(p->pThis->m_hDevice, p->pThis->m_hContext, p->pb, UINT(p->cb));
            },
            &c);
        return c.rc;
    }

    /** Maps a buffer with an event (or none); its description as answered. */
    NTSTATUS Map(uint32_t cb, QuilVideoAMgrBufDesc *pDesc, PKEVENT *ppEvent = nullptr)
    {
        // Eight bytes of header and 32 for the description. The length must be exact: SizeRules
        // shows 39 and 41 being refused.
        std::vector<uint8_t> v = EscapeData(QUILESC_MAPALLOC, 40);
        QuilVideoAMgrBufDesc d{};
        d.cbBuffer = cb;
        if (ppEvent)
        {
            d.hSynch = uint64_t(uintptr_t(m_pProc->CreateEventHandle(ppEvent)));
            d.enmSynchType = 1;
        }
        Put(v, 8, d);
        NTSTATUS rc = Escape(v);
        // The driver answers in place, over the request. This copy is made after a failure too, so
        // the description means something only when the status is a success.
        memcpy(pDesc, v.data() + 8, sizeof(*pDesc));
        return rc;
    }
    NTSTATUS Unmap(uint32_t hAlloc)
    {
        std::vector<uint8_t> v = EscapeData(QUILESC_UNMAPALLOC, 12);
        Put(v, 8, hAlloc);
        return Escape(v);
    }
    NTSTATUS Submit(const std::vector<QuilVideoAMgrSubmitEntry> &aEntries)
    {
        // The header's command word carries the number of entries and each entry takes 16 bytes,
        // so two entries make a buffer of 40. The driver refuses a count that does not match the
        // length, and also an empty list.
        std::vector<uint8_t> v = EscapeData(QUILESC_SUBMITALLOCS, uint32_t(8 + 16 * aEntries.size()),
                                            uint32_t(aEntries.size()));
        for (size_t i = 0; i < aEntries.size(); i++)
            Put(v, 8 + 16 * i, aEntries[i]);
        return Escape(v);
    }

    struct Sent3D
    {
        QuilVdma3DBody body;
        std::vector<QuilVdma3DEntry> entries;
    };
    /** The 3D commands the device was handed since the last call. */
    std::vector<Sent3D> Take3D()
    {
        std::vector<Sent3D> out;
        // The 3D command does not start the submission; it follows the shared command header and
        // the buffer description.
        size_t const off = sizeof(QuilSharedCommandHeader) + sizeof(QuilVdmaCBufDr);
        for (const guestdev::GraphicsSubmission &s : m_pGfx->TakeSubmissions())
        {
            // Other kinds of submission may be too short to hold a 3D body at all, so the length
            // is checked before the type is read.
            if (s.abData.size() < off + sizeof(QuilVdma3DBody))
                continue;
            Sent3D c{};
            memcpy(&c.body, s.abData.data() + off, sizeof(c.body));
            if (c.body.enmType != QUILVDMA_CMD_3D)
                continue;
            c.entries.resize(c.body.cEntries);
            // The entry count comes from the command itself, so it is checked against the bytes
            // really present. If they fall short, the entries stay zero and nothing is read past
            // the end.
            if (s.abData.size() >= off + sizeof(c.body) + c.entries.size() * sizeof(QuilVdma3DEntry))
                memcpy(c.entries.data(), s.abData.data() + off + sizeof(c.body), c.entries.size() * sizeof(QuilVdma3DEntry));
            out.push_back(c);
        }
        return out;
    }

    HANDLE m_hDevice = nullptr;
    HANDLE m_hContext = nullptr;
    std::unique_ptr<ntsim::Process> m_pProc;
};

} // namespace

TEST_F(WddmEscape, SizeRules)
{
    struct Case
    {
        // The last number is written into the buffer as its element count. A visible region needs
        // exactly 40 + 16 * count bytes, so two rectangles need 72: 71 and 73 fail, and so does a
        // count of 3. A region of no rectangles is refused even at its matching size of 40.
        uint32_t uCode, cb, u32Cmd, uRectsOrAllocs;
        NTSTATUS rc;
    } const aCases[] = {
        {QUILESC_NOOP, 7, 0, 0, STATUS_BUFFER_TOO_SMALL},           // before the code is read
        {QUILESC_NOOP, 8, 0, 0, STATUS_SUCCESS},
        {0xABCD9000, 8, 0, 0, STATUS_NOT_SUPPORTED},
        {QUILESC_SETVISIBLEREGION, 72, 0, 2, STATUS_SUCCESS},
        {QUILESC_SETVISIBLEREGION, 71, 0, 2, STATUS_INVALID_PARAMETER},
        {QUILESC_SETVISIBLEREGION, 73, 0, 2, STATUS_INVALID_PARAMETER},
        {QUILESC_SETVISIBLEREGION, 40, 0, 0, STATUS_INVALID_PARAMETER},
        {QUILESC_SETVISIBLEREGION, 72, 0, 3, STATUS_INVALID_PARAMETER},
        {QUILESC_GETNOTIFICATIONS, 23, 0, 0, STATUS_BUFFER_TOO_SMALL},
        {QUILESC_SCREENLAYOUT, 23, 0, 0, STATUS_INVALID_PARAMETER},
        {QUILESC_SWAPCHAININFO, 47, 0, 0, STATUS_INVALID_PARAMETER},
        {QUILESC_SWAPCHAININFO, 48 + 4 * 2 - 1, 0, 2, STATUS_INVALID_PARAMETER},
        {QUILESC_MAPALLOC, 39, 0, 0, STATUS_BUFFER_TOO_SMALL},
        {QUILESC_MAPALLOC, 41, 0, 0, STATUS_BUFFER_TOO_SMALL},
        {QUILESC_UNMAPALLOC, 11, 0, 0, STATUS_BUFFER_TOO_SMALL},
        {QUILESC_SUBMITALLOCS, 8, 0, 0, STATUS_BUFFER_TOO_SMALL},
        {QUILESC_SUBMITALLOCS, 8 + 16 * 2, 1, 0, STATUS_BUFFER_TOO_SMALL},
    };
    for (const Case &c : aCases)
    {
        std::vector<uint8_t> v = EscapeData(c.uCode, c.cb, c.u32Cmd);
        // The count is written only if the buffer reaches that far, since Put would otherwise
        // write past the end of the short cases.
        if (c.uCode == QUILESC_SETVISIBLEREGION && c.cb >= 20)
            Put(v, 16, c.uRectsOrAllocs);
        if (c.uCode == QUILESC_SWAPCHAININFO && c.cb >= 48)
            Put(v, 44, c.uRectsOrAllocs);
        EXPECT_EQ(Escape(v), c.rc) << std::hex << c.uCode << std::dec << " with " << c.cb << " bytes";
    }
    std::string const log = LogText();
    EXPECT_NE(log.find("pEscape->PrivateDriverDataSize(7) < (8)"), std::string::npos);
    EXPECT_NE(log.find("unsupported escape code (0xabcd9000)"), std::string::npos);
    EXPECT_NE(log.find("QUILESC_SETVISIBLEREGION: incorrect buffer size (71), reported count (2)"), std::string::npos);
}

TEST_F(WddmEscape, VisibleRegionReachesTheIntegrationDevice)
{
    std::vector<uint8_t> v = EscapeData(QUILESC_SETVISIBLEREGION, 72);
    Put(v, 16, uint32_t(2));
    Put(v, 40, VMMDevRect{1, 2, 3, 4});
    Put(v, 56, VMMDevRect{10, 20, 30, 40});
    m_pDev->TakeRequests();
    ASSERT_EQ(Escape(v), STATUS_SUCCESS);
    // Without this flag the test would pass even if no region request had reached the device,
    // because the checks sit inside the loop.
    bool fSeen = false;
    for (const auto &r : m_pDev->TakeRequests())
    {
        auto const *pHdr = reinterpret_cast<const VMMDevReqHeader *>(r.abRequest.data());
        if (r.abRequest.size() < sizeof(VMMDevReqHeader) || pHdr->requestType != VMMREQ_VISIBLE_REGION_SET)
            continue;
        // A 24-byte header, the 4-byte count and two rectangles of 16 bytes make 60. The second
        // rectangle therefore starts at 28 + 16 = 44.
        ASSERT_EQ(r.abRequest.size(), 28u + 32);
        uint32_t cRects;
        memcpy(&cRects, r.abRequest.data() + 24, 4);
        EXPECT_EQ(cRects, 2u);
        VMMDevRect rc;
        memcpy(&rc, r.abRequest.data() + 44, sizeof(rc));
        EXPECT_EQ(rc.left, 10);
        EXPECT_EQ(rc.bottom, 40);
        fSeen = true;
    }
    EXPECT_TRUE(fSeen);
}

TEST_F(WddmEscape, DebugTextAndNotifications)
{
    // Room for a single character. The last byte always becomes the terminator, so the 'x' is lost
    // and nothing is printed.
    std::vector<uint8_t> v9 = EscapeData(QUILESC_DBGPRINT, 9);
    v9[8] = 'x';
    EXPECT_EQ(Escape(v9), STATUS_SUCCESS);
    EXPECT_EQ(LogText(), "");
    std::vector<uint8_t> v = EscapeData(QUILESC_DBGPRINT, 12);
    memcpy(v.data() + 8, "abcd", 4);   // not terminated: the last byte becomes the end
    EXPECT_EQ(Escape(v), STATUS_SUCCESS);
    EXPECT_EQ(LogText(), "abc");

    // Exactly the output header: nothing is queued, nothing returned, the code left in place.
    std::vector<uint8_t> n = EscapeData(QUILESC_GETNOTIFICATIONS, 24);
    // Filled with nonzero bytes so that the zeros read back must have been written by the driver
    // and are not left over from the request.
    memset(n.data() + 8, 0xEE, 16);
    EXPECT_EQ(Escape(n), STATUS_SUCCESS);
    QUILDISPIFESCAPE_NOTIFICATIONS out;
    memcpy(&out, n.data(), sizeof(out));
    EXPECT_EQ(out.hdr.escapeCode, QUILESC_GETNOTIFICATIONS);
    EXPECT_EQ(out.cbCopied, 0u);
    EXPECT_EQ(out.cbRemaining, 0u);
    EXPECT_EQ(out.cbNext, 0u);
}

TEST_F(WddmEscape, ScreenLayoutSkipsUnknownSourcesAndReadsOnlyItsPayload)
{
    // Three entries: source 70 (no such source), source 1, and a count claiming five.
    std::vector<uint8_t> v = EscapeData(QUILESC_SCREENLAYOUT, 12 + 2 * 12);
    Put(v, 8, uint32_t(5));
    Put(v, 12, QUILDISPIFESCAPE_SCREENENTRY{70, 5, 5});
    Put(v, 24, QUILDISPIFESCAPE_SCREENENTRY{1, 1024, 16});
    EXPECT_EQ(Escape(v), STATUS_SUCCESS);
    EXPECT_EQ(m_pDevExt->aSources[1].xPos, 1024);
    EXPECT_EQ(m_pDevExt->aSources[1].yPos, 16);
    EXPECT_EQ(m_pDevExt->aSources[0].xPos, 0);
}

// A thread of the process flips the count between one entry and a million while the escape runs:
// only the entry its size holds is read, never what lies past it (entries for source 1 there).
TEST_F(WddmEscape, AScreenCountRewrittenDuringTheCallReadsOnlyThePayload)
{
    constexpr uint32_t kcFar = 0x100000;
    // The memory behind the first entry is real and filled with entries for source 1. A read past
    // the payload therefore does not fault but leaves 777 in that source's position, where the
    // loop can see it.
    std::vector<uint8_t> v = EscapeData(QUILESC_SCREENLAYOUT, 12 + kcFar * 12);
    Put(v, 8, uint32_t(1));
    Put(v, 12, QUILDISPIFESCAPE_SCREENENTRY{0, 64, 32});
    for (uint32_t i = 1; i < kcFar; i++)
        Put(v, 12 + 12 * i, QUILDISPIFESCAPE_SCREENENTRY{1, 777, 777});
    std::atomic<bool> fStop{false}, fFlipping{false};
    std::thread racer([&] {
        auto *pcScreens = reinterpret_cast<uint32_t *>(v.data() + 8);
        for (uint32_t i = 0; !fStop.load(std::memory_order_relaxed); i++)
        {
            // Written atomically because the escape reads the same word from another thread. Even
            // rounds store 1 and odd rounds 0x100000.
            __atomic_store_n(pcScreens, i % 2 ? kcFar : 1u, __ATOMIC_RELAXED);
            fFlipping.store(true, std::memory_order_relaxed);
        }
    });
    // Waits until the other thread is really writing, so that the escapes overlap with its changes
    // from the start.
    while (!fFlipping)
        std::this_thread::yield();
    unsigned cOk = 0, cPast = 0;
    for (int i = 0; i < 1000000 && !cPast; i++)
    {
        // Twenty-four bytes are the header, the count and one entry. That is the whole payload,
        // whatever the count says at the time it is read.
        cOk += Escape(v.data(), 24) == STATUS_SUCCESS;
        cPast += m_pDevExt->aSources[1].xPos == 777;
    }
    fStop = true;
    // The thread writes into the buffer, so it has to end before the buffer goes away.
    racer.join();
    EXPECT_EQ(0u, cPast) << "entries past the payload were read, after " << cOk << " escapes";
    // If no escape had succeeded, no entry would have been read and a zero in cPast would prove
    // nothing.
    EXPECT_GT(cOk, 0u);
    EXPECT_EQ(m_pDevExt->aSources[0].xPos, 64);
    EXPECT_EQ(m_pDevExt->aSources[0].yPos, 32);
}

TEST_F(WddmEscape, BuffersArePageGranularAndReachTheHost)
{
    QuilVideoAMgrBufDesc a{}, b{}, c{};
    PKEVENT pEvent = nullptr;
    // Sizes of 1, 4097 and 16 bytes take one, two and one page. Submitted together, their offsets
    // in video memory show how the space was divided.
    ASSERT_EQ(Map(1, &a, &pEvent), STATUS_SUCCESS);
    ASSERT_EQ(Map(4097, &b), STATUS_SUCCESS);
    ASSERT_EQ(Map(16, &c), STATUS_SUCCESS);
    EXPECT_NE(a.pvBuf, 0u);
    EXPECT_EQ(b.cbBuffer, 4097u);
    memcpy(reinterpret_cast<void *>(uintptr_t(a.pvBuf)), "cmds", 4);

    m_pGfx->TakeSubmissions();
    // An entry holds handle, flags, offset and length. The second starts at 16 and takes 4081
    // bytes, ending exactly at the buffer's 4097, the furthest a submission may reach.
    ASSERT_EQ(Submit({{a.hAlloc, 0, 0, 1}, {b.hAlloc, 0x8, 16, 4081}, {c.hAlloc, 0, 0, 16}}), STATUS_SUCCESS);
    std::vector<Sent3D> sent = Take3D();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].entries.size(), 3u);
    uint64_t const offA = sent[0].entries[0].offVram;
    EXPECT_EQ(offA % 4096, 0u);
    EXPECT_EQ(sent[0].entries[1].offVram, offA + 4096 + 16);    // one page for 1 byte
    EXPECT_EQ(sent[0].entries[2].offVram, offA + 3 * 4096);      // two for 4097
    EXPECT_EQ(sent[0].entries[1].cbData, 4081u);
    // The bit given as 0x8 in the escape arrives at the host as 1, so the flags are translated and
    // not passed through.
    EXPECT_EQ(sent[0].entries[1].fFlags, 1u);
    EXPECT_EQ(memcmp(m_pGfx->VRAM() + offA, "cmds", 4), 0);     // what the process wrote
    // Completion is handled in a deferred procedure call, so these have to run before the event
    // can be tested.
    m_pHarness->Kernel().FlushDpcs();
    EXPECT_NE(KeReadStateEvent(pEvent), 0);

    // Flag bit 3 leaves the event alone.
    KeClearEvent(pEvent);
    ASSERT_EQ(Submit({{a.hAlloc, 0x8, 0, 1}}), STATUS_SUCCESS);
    m_pHarness->Kernel().FlushDpcs();
    EXPECT_EQ(KeReadStateEvent(pEvent), 0);

    for (uint32_t h : {a.hAlloc, b.hAlloc, c.hAlloc})
        EXPECT_EQ(Unmap(h), STATUS_SUCCESS);
    // The handle must be dead after the first unmap; a second one finds nothing to release.
    EXPECT_EQ(Unmap(a.hAlloc), STATUS_INVALID_PARAMETER);
}

TEST_F(WddmEscape, SubmissionErrorsSendNothingAndKeepNoReferences)
{
    QuilVideoAMgrBufDesc a{};
    ASSERT_EQ(Map(8192, &a), STATUS_SUCCESS);
    m_pGfx->TakeSubmissions();
    // The first entry is valid and the second names no buffer. Any reference taken for the first
    // has to be given back, or the unmap at the end would wait for good.
    EXPECT_EQ(Submit({{a.hAlloc, 0, 0, 16}, {a.hAlloc + 7, 0, 0, 16}}), STATUS_INVALID_PARAMETER);
    // The offset is inside the buffer, but 8176 + 17 = 8193 is one byte more than it holds.
    EXPECT_EQ(Submit({{a.hAlloc, 0, 8192 - 16, 17}}), STATUS_INVALID_PARAMETER);   // past the buffer
    // More buffers than a submission may carry, each of which would hold heap space.
    uint32_t const cHeapBefore = m_pDevExt->Vdma.CmdHeap.cRefs;
    std::vector<QuilVideoAMgrSubmitEntry> const aMax(QUILESC_HGBUF_SUBMIT_MAX, {a.hAlloc, 0x8, 0, 16});
    std::vector<QuilVideoAMgrSubmitEntry> aOver = aMax;
    // One entry beyond the limit is refused, while exactly QUILESC_HGBUF_SUBMIT_MAX go through
    // below as a single command.
    aOver.push_back(aMax[0]);
    EXPECT_EQ(Submit(aOver), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Submit(std::vector<QuilVideoAMgrSubmitEntry>(2700, aMax[0])), STATUS_INVALID_PARAMETER);
    // The refused submissions must not have kept command memory either, so the heap's count has to
    // be back where it was.
    EXPECT_EQ(m_pDevExt->Vdma.CmdHeap.cRefs, cHeapBefore);
    EXPECT_TRUE(Take3D().empty());
    ASSERT_EQ(Submit(aMax), STATUS_SUCCESS);
    ASSERT_EQ(Take3D().size(), 1u);
    m_pHarness->Kernel().FlushDpcs();
    // No reference is left behind: the unmap does not wait.
    EXPECT_EQ(Unmap(a.hAlloc), STATUS_SUCCESS);

    QuilVideoAMgrBufDesc d{};
    std::vector<uint8_t> v = EscapeData(QUILESC_MAPALLOC, 40);
    QuilVideoAMgrBufDesc bad{};
    bad.cbBuffer = 16;
    bad.enmSynchType = 3;
    Put(v, 8, bad);
    EXPECT_EQ(Escape(v), STATUS_INVALID_PARAMETER);
    EXPECT_NE(LogText().find("QuilMP::quilVideoAMgrCtxAllocMap: ERROR: invalid synch info type(3)\n"), std::string::npos);
    // Almost 2 GiB, more than the manager can hand out. The request is well formed, so it fails
    // for lack of space and not as an invalid parameter.
    EXPECT_EQ(Map(0x7FFFFFFF, &d), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(WddmEscape, UnmapWaitsForTheHost)
{
    QuilVideoAMgrBufDesc a{};
    PKEVENT pEvent = nullptr;
    ASSERT_EQ(Map(4096, &a, &pEvent), STATUS_SUCCESS);
    // From here on the host keeps commands instead of finishing them, so the buffer stays in use
    // after the submission has returned.
    m_pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Later);
    ASSERT_EQ(Submit({{a.hAlloc, 0, 0, 64}}), STATUS_SUCCESS);
    std::atomic<bool> fDone{false};
    // The unmap blocks until the host is done, and the host finishes only when this test tells it
    // to, so the two need separate threads.
    std::thread t([&] {
        EXPECT_EQ(Unmap(a.hAlloc), STATUS_SUCCESS);
        fDone = true;
    });
    // The unmap cannot end before the host completes; then it must.
    for (int i = 0; i < 20 && !fDone; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(fDone);
    EXPECT_EQ(KeReadStateEvent(pEvent), 0);
    ASSERT_EQ(m_pGfx->CompletePending(), 1u);
    t.join();
    EXPECT_TRUE(fDone);
}

TEST_F(WddmEscape, ContextsWithoutTheManagerRefuseBuffers)
{
    HANDLE hPlain = nullptr;
    ASSERT_EQ(m_pHarness->CreateContext(m_hDevice, 0, 1, nullptr, 0, &hPlain), STATUS_SUCCESS);
    // The helpers use the fixture's context, so the plain one takes its place for a single call.
    // It is swapped back before anything is destroyed, because TearDown expects to destroy the
    // original.
    std::swap(hPlain, m_hContext);
    QuilVideoAMgrBufDesc a{};
    EXPECT_EQ(Map(4096, &a), STATUS_NOT_SUPPORTED);
    std::swap(hPlain, m_hContext);
    EXPECT_EQ(m_pHarness->DestroyContext(hPlain), STATUS_SUCCESS);
}

namespace {

// Here the manager's functions are called directly on a manager owned by the test, not through
// escapes. The adapter is not started by the fixture, so the test has to do it.
class WddmAllocMgr : public MpWorld
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        w.fImage = false;
        return w;
    }
};

} // namespace

TEST_F(WddmAllocMgr, RangeIsWholePagesInsideIt)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    QuilVideoAMgr mgr;
    // From 0x1800 with 0xFFF bytes no whole page fits: the first page boundary is 0x2000, and the
    // range ends before 0x3000.
    EXPECT_EQ(quilVideoAMgrCreate(m_pDevExt, &mgr, 0x1800, 0xFFF), STATUS_INVALID_PARAMETER);
    QuilVideoAMgrCtx ctx;
    // The failed creation must still leave the manager in a defined state, since creating a
    // context on it has to be refused cleanly.
    EXPECT_EQ(quilVideoAMgrCtxCreate(&mgr, &ctx), STATUS_NOT_SUPPORTED);

    // 0x1800 + 0x3000 ends at 0x4800: pages 0x2000 and 0x3000 lie inside, a third would not.
    ASSERT_EQ(quilVideoAMgrCreate(m_pDevExt, &mgr, 0x1800, 0x3000), STATUS_SUCCESS);
    EXPECT_EQ(mgr.offData, 0x2000u);
    EXPECT_EQ(mgr.cbData, 0x2000u);
    // The third value is the size in bytes. One byte costs a whole page just as 4096 do, so two
    // requests use up the range and the third finds no room.
    QuilVideoAMgrAlloc a{0, 0, 1}, b{0, 0, 4096}, c{0, 0, 1};
    ASSERT_EQ(quilVideoAMgrAlloc(&mgr, &a), STATUS_SUCCESS);
    ASSERT_EQ(quilVideoAMgrAlloc(&mgr, &b), STATUS_SUCCESS);
    EXPECT_EQ(a.offData, 0x2000u);
    EXPECT_EQ(b.offData, 0x3000u);
    EXPECT_EQ(quilVideoAMgrAlloc(&mgr, &c), STATUS_INSUFFICIENT_RESOURCES);
    quilVideoAMgrFree(&mgr, &a);
    ASSERT_EQ(quilVideoAMgrAlloc(&mgr, &c), STATUS_SUCCESS);   // first fit: the freed page
    EXPECT_EQ(c.offData, 0x2000u);
    quilVideoAMgrFree(&mgr, &b);
    // All pages are given back before the manager is destroyed, and the manager goes before the
    // adapter whose extension it was created with.
    quilVideoAMgrFree(&mgr, &c);
    quilVideoAMgrDestroy(m_pDevExt, &mgr);
    EXPECT_EQ(m_pHarness->StopAndRemove(), STATUS_SUCCESS);
}
