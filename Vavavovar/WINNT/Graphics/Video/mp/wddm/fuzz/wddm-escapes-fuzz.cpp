// libFuzzer target: what a guest process hands the display-driver-model miniport, on the
// simulated kernel with the kernel harness's adapter started once for the run and a device of
// its own for every input: allocations created from the input's private data, escapes on a 3D
// context, an allocation-manager context and the system context, colour fills, blits and 3D
// command buffers on those allocations, and their destruction. A kernel check that fires, or a
// write to the allocations' segment outside every allocation the input placed, ends the run as a
// crash: the segment's pages are read-only but for those allocations', so such a write faults
// where it is made.
//
// An input is a list of steps: a byte choosing the step, a byte for its argument, a 16-bit size
// and that many bytes of data. Steps: 0 create an allocation (the data is its private data), 1
// an escape (the argument picks the context; small numbers in a swapchain escape's handle list
// name the allocations created so far), 2 a colour fill of an allocation (the data: colour, then
// rectangles), 3 a blit between two allocations (the data: source, destination and
// sub-rectangles), 4 a 3D command buffer over an allocation (the data: its entries), 5 the
// destruction of an allocation. Four zero bytes where a step begins are padding (an allocation
// with no private data takes a step byte of 6).
#include "QuilWddmMp.h"

#include "video-fuzz-world.h"

#include <QuilDev/DispIfEscape.h>
#include <QuilDev/HgBuf.h>
#include <QuilDev/WddmRecords.h>

#include <dxgk/harness.h>
#include <guestdev/graphics-device.h>
#include <guestdev/integration-device.h>

#include <nt/ex.h>
#include <nt/pnp.h>
#include <nt/sim.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING pRegistryPath);

namespace {

constexpr uint32_t kcbVRAM = 16u << 20;
constexpr size_t kcAllocsMax = 16;
constexpr uint8_t kbFill = 0xA5;   ///< what the segment holds where no input's allocation wrote

struct World
{
    std::unique_ptr<guestdev::IntegrationDevice> pDev;
    std::unique_ptr<guestdev::GraphicsDevice> pGfx;
    video_fuzz::QuietHost host;
    std::unique_ptr<ntsim::Process> pProc;
    DRIVER_INITIALIZATION_DATA ddi{};

    World()
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;
        ntsim::Start(cfg);
        // Video memory of its own, page-aligned: its pages' protection is the oracle.
        void *pv = mmap(nullptr, kcbVRAM, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pv == MAP_FAILED)
            std::abort();
        pbVRAM = static_cast<uint8_t *>(pv);
        pDev = std::make_unique<guestdev::IntegrationDevice>();
        video_fuzz::StartGuestDriver(QUIL_QUILGUEST_IMAGE, *pDev);
        NTSTATUS rc = STATUS_SUCCESS;
        guestdev::GraphicsConfig gcfg;
        gcfg.cbVRAM = kcbVRAM;
        gcfg.pbVRAM = pbVRAM;
        gcfg.cbHostAreaWanted = 0x10000;
        pGfx = std::make_unique<guestdev::GraphicsDevice>(gcfg);
        pGfx->SetHost(&host);
        PDRIVER_OBJECT pDriver = ntsim::CreateDriver(u"\\Driver\\QuilVideoWddm", DriverEntry, &rc);
        const DRIVER_INITIALIZATION_DATA *pDdi = pDriver ? dxgksim::RegisteredDriver(pDriver) : nullptr;
        if (!pDdi)
            std::abort();
        ddi = *pDdi;
        pProc = ntsim::CreateProcess();
        // The adapter starts once: each input works on a device of its own on it.
        pHarness = std::make_unique<dxgksim::Harness>(ddi);
        if (pHarness->AddAndStart() != STATUS_SUCCESS)
            std::abort();
        std::vector<DXGK_SEGMENTDESCRIPTOR> segs;
        if (pHarness->QuerySegments(&segs) == STATUS_SUCCESS && !segs.empty())
            cbSegment = std::min<uint64_t>(segs[0].Size, 4u << 20) & ~uint64_t(0xFFF);   // the part the steps can reach
        memset(pbVRAM, kbFill, size_t(cbSegment));
        Protect(0, cbSegment, PROT_READ);
        video_fuzz::FailOnKernelChecks("at start");
        // The kernel's threads still run when the fuzzer ends: a normal end leaves at once.
        std::atexit([] { std::_Exit(0); });
    }

    /** Gives the pages of the segment's [lo, hi) the protection (the segment's part of it). */
    void Protect(uint64_t lo, uint64_t hi, int fProt)
    {
        hi = std::min(hi, cbSegment);
        if (lo < hi && mprotect(pbVRAM + lo, size_t(hi - lo), fProt) != 0)
            std::abort();
    }

    uint8_t *pbVRAM = nullptr;
    std::unique_ptr<dxgksim::Harness> pHarness;
    uint64_t cbSegment = 0;   ///< the segment's bytes read-only outside the allocations of the input
};

/** One input's run: a device, the contexts its steps use and what they create; everything is
 *  destroyed again at the end, and what the allocations held is the canary again. */
class Run
{
public:
    explicit Run(World &w) : m_w(w), m_harness(*w.pHarness) {}

    bool Start() { return m_harness.CreateDevice(&m_hDevice) == STATUS_SUCCESS; }

    void Step(video_fuzz::Input &in)
    {
        uint8_t const uStep = in.U8() % 6, uArg = in.U8();
        std::vector<uint8_t> data = in.Bytes(in.U16());
        switch (uStep)
        {
            case 0: create(data); break;
            case 1: escape(uArg, data); break;
            case 2: fill(uArg, data); break;
            case 3: blt(uArg, data); break;
            case 4: render(uArg, data); break;
            default: destroy(uArg); break;
        }
    }

    void End()
    {
        // Queued operations finish before anything they name goes.
        m_harness.Kernel().FlushDpcs();
        for (HANDLE &h : m_ahContexts)
            if (h)
                m_harness.DestroyContext(h);
        while (!m_allocs.empty())
            destroy(0);
        if (m_hDevice)
            m_harness.DestroyDevice(m_hDevice);
        if (m_hEvent)
            m_w.pProc->Close(m_hEvent);
        // What the allocations held is as it was and read-only again for the next input (the
        // input may have placed allocations over each other's room).
        for (const auto &[lo, hi] : m_placed)
            if (lo < m_w.cbSegment)
                memset(m_w.pbVRAM + lo, kbFill, size_t(std::min(hi, m_w.cbSegment) - lo));
        for (const auto &[lo, hi] : m_placed)
            m_w.Protect(lo, hi, PROT_READ);
        m_w.pGfx->TakeSubmissions();
        m_w.pDev->TakeLogWrites();
        m_w.pDev->TakeRequests();
        video_fuzz::FailOnKernelChecks("after the input");
    }

private:
    struct Alloc
    {
        dxgksim::HarnessAllocation a;
        HANDLE hResource = nullptr;
    };

    /** The device's context (3D, allocation manager, system), created when a step first uses
     *  it: most inputs reach one or two of them, and each takes longer to make than a step. */
    HANDLE context(unsigned i)
    {
        HANDLE &h = m_ahContexts[i];
        if (h)
            return h;
        if (i == 2)
            m_harness.CreateContext(m_hDevice, 0, 1, nullptr, 0, &h);
        else if (i == 1)
        {
            QUILDISP_CONTEXTINFO const mgr{QUILDISP_CONTEXT_IFVERSION, QUILDISP_CONTEXT_TYPE_3D_CMDS, {0, 0}};
            m_harness.CreateContext(m_hDevice, 0, 0, &mgr, sizeof(mgr), &h);
        }
        else
        {
            PKEVENT pEvent = nullptr;
            m_hEvent = m_w.pProc->CreateEventHandle(&pEvent);
            m_ci = QUILWDDM_CREATECONTEXT_INFO{0, QUILWDDM_CONTEXT_3D, uint64_t(uintptr_t(m_hEvent)), 0x55};
            m_w.pProc->CallKernel(
                [](void *pv) {
                    auto *p = static_cast<Run *>(pv);
                    p->m_harness.CreateContext(p->m_hDevice, 0, 0, &p->m_ci, sizeof(p->m_ci), &p->m_ahContexts[0]);
                },
                this);
        }
        return h;
    }

    dxgksim::HarnessAllocation *alloc(uint8_t i) { return m_allocs.empty() ? nullptr : &m_allocs[i % m_allocs.size()].a; }

    void create(std::vector<uint8_t> &data)
    {
        if (m_allocs.size() >= kcAllocsMax)
            return;
        QUILWDDM_RCINFO rc{};
        rc.cAllocInfos = 1;
        std::vector<dxgksim::HarnessAllocation> v;
        Alloc a;
        if (m_harness.CreateAllocations({data}, &rc, sizeof(rc), &v, &a.hResource) == STATUS_SUCCESS && !v.empty())
        {
            a.a = v[0];
            if (a.a.SegmentId)   // its bytes may change from now on, until the input's end
            {
                m_placed.emplace_back(a.a.offSegment, a.a.offSegment + ((uint64_t(a.a.Info.Size) + 0xFFF) & ~uint64_t(0xFFF)));
                m_w.Protect(m_placed.back().first, m_placed.back().second, PROT_READ | PROT_WRITE);
            }
            m_allocs.push_back(a);
        }
    }

    void escape(uint8_t uArg, std::vector<uint8_t> &data)
    {
        if (data.size() < 8)
            data.resize(8);
        // A swapchain's allocations: small numbers stand for the allocations made so far.
        uint32_t uCode = video_fuzz::At<uint32_t>(data, 0);
        if (uCode == QUILESC_SWAPCHAININFO)
            for (size_t off = 48; off + 4 <= data.size(); off += 4)
            {
                uint32_t const u = video_fuzz::At<uint32_t>(data, off);
                if (u < m_allocs.size())
                {
                    uint32_t const h = uint32_t(uintptr_t(m_allocs[u].a.hKernel));
                    memcpy(&data[off], &h, 4);
                }
            }
        m_hEscapeContext = context(uArg % 3u);
        m_pEscape = &data;
        m_w.pProc->CallKernel(
            [](void *pv) {
                auto *p = static_cast<Run *>(pv);
                p->m_harness.Escape(p->m_hDevice, p->m_hEscapeContext, p->m_pEscape->data(), UINT(p->m_pEscape->size()));
            },
            this);
    }

    void submit(std::vector<dxgksim::HarnessCommand> &passes)
    {
        for (dxgksim::HarnessCommand &c : passes)
            m_harness.PatchAndSubmit(context(2), &c);
        m_harness.Kernel().FlushDpcs();
    }

    std::vector<D3DKMT_RECT> rects(const std::vector<uint8_t> &data, size_t off)
    {
        std::vector<D3DKMT_RECT> v;
        for (; off + sizeof(D3DKMT_RECT) <= data.size() && v.size() < 64; off += sizeof(D3DKMT_RECT))
            v.push_back(video_fuzz::At<D3DKMT_RECT>(data, off));
        return v;
    }

    void fill(uint8_t uArg, const std::vector<uint8_t> &data)
    {
        dxgksim::HarnessAllocation *pDst = alloc(uArg);
        if (!pDst)
            return;
        std::vector<D3DKMT_RECT> const aRects = rects(data, 4);
        DXGKARG_PRESENT p{};
        p.Flags = DXGK_PRESENT_FLAG_COLORFILL;
        p.Color = video_fuzz::At<uint32_t>(data, 0);
        p.SubRectCnt = UINT(aRects.size());
        p.pDstSubRects = aRects.data();
        std::vector<dxgksim::HarnessCommand> passes;
        if (m_harness.Present(context(2), p, nullptr, pDst, &passes) == STATUS_SUCCESS)
            submit(passes);
    }

    void blt(uint8_t uArg, const std::vector<uint8_t> &data)
    {
        dxgksim::HarnessAllocation *pSrc = alloc(uArg & 0xF), *pDst = alloc(uArg >> 4);
        if (!pSrc || !pDst)
            return;
        std::vector<D3DKMT_RECT> const aRects = rects(data, 2 * sizeof(D3DKMT_RECT));
        DXGKARG_PRESENT p{};
        p.Flags = DXGK_PRESENT_FLAG_BLT;
        p.SrcRect = video_fuzz::At<D3DKMT_RECT>(data, 0);
        p.DstRect = video_fuzz::At<D3DKMT_RECT>(data, sizeof(D3DKMT_RECT));
        p.SubRectCnt = UINT(aRects.size());
        p.pDstSubRects = aRects.data();
        std::vector<dxgksim::HarnessCommand> passes;
        if (m_harness.Present(context(2), p, pSrc, pDst, &passes) == STATUS_SUCCESS)
            submit(passes);
    }

    void render(uint8_t uArg, const std::vector<uint8_t> &data)
    {
        dxgksim::HarnessAllocation *pBuf = alloc(uArg);
        if (!pBuf)
            return;
        uint32_t const n = uint32_t(std::min<size_t>(data.size() / 12, 16));
        std::vector<uint8_t> cmd(8 + 12 * size_t(n));
        uint32_t const aHdr[2] = {8, n};
        memcpy(cmd.data(), aHdr, 8);
        if (n)
            memcpy(cmd.data() + 8, data.data(), 12 * size_t(n));
        std::vector<dxgksim::HarnessAllocation *> const ap(n, pBuf);
        std::vector<dxgksim::HarnessCommand> passes(1);
        if (m_harness.Render(context(2), cmd.data(), UINT(cmd.size()), ap, &passes[0]) == STATUS_SUCCESS)
            submit(passes);
    }

    void destroy(uint8_t uArg)
    {
        if (m_allocs.empty())
            return;
        size_t const i = uArg % m_allocs.size();
        m_harness.DestroyAllocations({&m_allocs[i].a}, m_allocs[i].hResource);
        m_allocs.erase(m_allocs.begin() + std::ptrdiff_t(i));
    }

    World &m_w;
    dxgksim::Harness &m_harness;
    HANDLE m_hDevice = nullptr;
    HANDLE m_ahContexts[3] = {};   ///< 3D, allocation manager, system
    HANDLE m_hEvent = nullptr;
    QUILWDDM_CREATECONTEXT_INFO m_ci{};
    HANDLE m_hEscapeContext = nullptr;
    std::vector<uint8_t> *m_pEscape = nullptr;
    std::vector<Alloc> m_allocs;
    std::vector<std::pair<uint64_t, uint64_t>> m_placed;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    // Made once and never destroyed: the adapter and the kernel's threads run until the end.
    static World &s_world = *new World;
    Run run(s_world);
    if (!run.Start())
        std::abort();
    video_fuzz::Input in(pb, cb);
    for (unsigned cSteps = 0; !in.Done() && cSteps < 64;)
        if (!in.SkipPadding())
        {
            run.Step(in);
            cSteps++;
        }
    run.End();
    return 0;
}
