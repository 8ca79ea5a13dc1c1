// libFuzzer target: the older-model drivers as the display engine and a program's DirectDraw
// calls reach them, on the simulated kernel: the display driver image enabled once for the run
// over the miniport, with host acceleration, each input starting from no surface and nothing
// held; surfaces created, blitted,
// flipped, locked, destroyed and asked about, the host completing the commands it holds in any
// order and at any time, and control requests of the miniport. A kernel check that fires, or a
// sanitizer finding, ends the run as a crash.
//
// An input is a list of steps (a byte choosing the step, a byte of argument, a 16-bit size and
// that many bytes of data): 0 create a surface (the argument picks its kind; the data: width and
// height), 1 a blit (the argument: destination and source; the data: the rectangles and flags),
// 2 a flip (the argument: current and target), 3 destroy a surface, 4 the host completes a
// command it holds (the argument picks which), 5 a lock and unlock (the data: a rectangle and
// flags), 6 the blit and flip status, 7 the host's pace (now, later, never), 8 a control request
// of the miniport (the argument picks the code; the data: output size, then the input). Four
// zero bytes where a step begins are padding (a primary surface of one pixel takes a step byte
// of 9). The calls that wait for the host (creation, a lock that reads the host's writes) have
// it answer at once: a host that never answers a waited-for command blocks the caller by design.
#include "video-fuzz-world.h"

#include "QuilVideoMp.h"

#include <QuilDev/HGSMI.h>
#include <QuilDev/VHWA.h>

#include <dispeng/ddraw.h>
#include <dispeng/sim.h>
#include <guestdev/graphics-device.h>
#include <guestdev/integration-device.h>
#include <videoport/sim.h>

#include <nt/sim.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <vector>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING pRegistryPath);

namespace {

using Surface = dispsim::Engine::DDSurface;

constexpr size_t kcSurfacesMax = 8;
constexpr size_t kcbRequestMax = 4096;

/** The miniport's requests that carry no address or process of the caller and leave the mode
 *  the display driver set alone. */
const ULONG g_auRequests[] = {
    IOCTL_VIDEO_QUERY_AVAIL_MODES,         IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES,   IOCTL_VIDEO_QUERY_CURRENT_MODE,
    IOCTL_VIDEO_SET_COLOR_REGISTERS,       IOCTL_VIDEO_QUERY_POINTER_ATTR,      IOCTL_VIDEO_SET_POINTER_ATTR,
    IOCTL_VIDEO_QUERY_POINTER_CAPABILITIES, IOCTL_VIDEO_QUERY_POINTER_POSITION, IOCTL_VIDEO_SET_POINTER_POSITION,
    IOCTL_VIDEO_ENABLE_POINTER,            IOCTL_VIDEO_DISABLE_POINTER,         IOCTL_VIDEO_GET_CHILD_STATE,
    IOCTL_VIDEO_SWITCH_DUALVIEW,           IOCTL_VIDEO_QUIL_NOOP,               IOCTL_VIDEO_QUIL_SET_VISIBLE_REGION,
    IOCTL_VIDEO_QUIL_QUERY_HGSMI_INFO,     IOCTL_VIDEO_QUIL_QUERY_HGSMI_CALLBACKS, IOCTL_VIDEO_QUIL_QUERY_VIDEOPORT_API,
    IOCTL_VIDEO_QUIL_QUERY_DISPLAY_OFFSET,
};

struct World
{
    std::unique_ptr<guestdev::IntegrationDevice> pDev;
    std::unique_ptr<guestdev::GraphicsDevice> pGfx;
    video_fuzz::QuietHost host;
    std::unique_ptr<vpsim::Adapter> pAdapter;
    dispsim::Engine::PFN_DrvEnableDriver pfnEnable = nullptr;

    World()
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;
        ntsim::Start(cfg);
        pDev = std::make_unique<guestdev::IntegrationDevice>();
        pDev->SetMouse(0x2, 0, 0);
        video_fuzz::StartGuestDriver(QUIL_QUILGUEST_IMAGE, *pDev);
        guestdev::GraphicsConfig gcfg;
        gcfg.cbVRAM = 16u << 20;
        gcfg.cbHostAreaWanted = 0x10000;
        pGfx = std::make_unique<guestdev::GraphicsDevice>(gcfg);
        pGfx->SetHost(&host);
        guestdev::VhwaHostCaps caps;
        caps.caps |= 0x40 | 0x200;   // blits, stretching
        caps.fourCC = {0x32595559};
        pGfx->SetVhwaCaps(caps);
        NTSTATUS rc = STATUS_SUCCESS;
        PDRIVER_OBJECT pMiniport = ntsim::CreateDriver(u"\\Driver\\QuilVideo", DriverEntry, &rc);
        if (!pMiniport)
            std::abort();
        pAdapter = std::make_unique<vpsim::Adapter>(pMiniport);
        if (pAdapter->FindAdapter() != NO_ERROR || !pAdapter->Initialize())
            std::abort();
        void *pvDisp = dlopen(QUIL_DISP_IMAGE, RTLD_NOW | RTLD_LOCAL);
        pfnEnable = pvDisp ? reinterpret_cast<dispsim::Engine::PFN_DrvEnableDriver>(dlsym(pvDisp, "DrvEnableDriver"))
                           : nullptr;
        if (!pfnEnable)
            std::abort();
        // The display driver is enabled once, with DirectDraw: each input starts from its screen.
        pEngine = std::make_unique<dispsim::Engine>(pfnEnable, 0x30000);
        pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Now);
        if (!pEngine->EnableDriver() || !pEngine->EnablePDEV(dispsim::MiniportHandle(pAdapter.get()), 1024, 768, 32)
            || !pEngine->EnableSurface() || !pEngine->EnableDirectDraw())
            std::abort();
        pGfx->TakeSubmissions();
        video_fuzz::FailOnKernelChecks("at start");
        // The kernel's threads still run when the fuzzer ends: a normal end leaves at once.
        std::atexit([] { std::_Exit(0); });
    }

    std::unique_ptr<dispsim::Engine> pEngine;
};

/** One input's run on the enabled display driver: the steps, then every command the host holds
 *  completed and every surface destroyed, as the next input finds it. */
class Run
{
public:
    explicit Run(World &w) : m_w(w), m_engine(*w.pEngine) {}

    bool Start()
    {
        m_w.pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Now);
        return true;
    }

    void Step(video_fuzz::Input &in)
    {
        uint8_t const uStep = in.U8() % 9, uArg = in.U8();
        std::vector<uint8_t> const data = in.Bytes(in.U16());
        switch (uStep)
        {
            case 0: create(uArg, data); break;
            case 1: blt(uArg, data); break;
            case 2: flip(uArg); break;
            case 3: destroy(uArg); break;
            case 4: complete(uArg); break;
            case 5: lock(uArg, data); break;
            case 6: status(uArg); break;
            case 7: pace(uArg); break;
            default: request(uArg, data); break;
        }
        collect();
    }

    void End()
    {
        m_policy = guestdev::CompletionPolicy::Now;
        m_w.pGfx->SetCompletionPolicy(m_policy);
        while (!m_held.empty())
            complete(0);
        while (!m_surfaces.empty())
            destroy(0);
        collect();
        while (!m_held.empty())
            complete(0);
        m_w.pGfx->TakeSubmissions();
        m_w.pGfx->TakeReturnedHostBuffers();
        m_w.pDev->TakeLogWrites();
        m_w.pDev->TakeRequests();
        video_fuzz::FailOnKernelChecks("after the input");
    }

private:
    Surface *surface(uint8_t i) { return m_surfaces.empty() ? nullptr : m_surfaces[i % m_surfaces.size()]; }

    void create(uint8_t uArg, const std::vector<uint8_t> &data)
    {
        static const DWORD s_aCaps[] = {DDSCAPS_PRIMARYSURFACE, DDSCAPS_OFFSCREENPLAIN, DDSCAPS_OVERLAY,
                                        DDSCAPS_OVERLAY | DDSCAPS_VISIBLE};
        if (m_surfaces.size() >= kcSurfacesMax)
            return;
        DDSURFACEDESC d{};
        d.dwSize = sizeof(d);
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        d.dwWidth = std::max<DWORD>(1, video_fuzz::At<uint16_t>(data, 0) % 1025);
        d.dwHeight = std::max<DWORD>(1, video_fuzz::At<uint16_t>(data, 2) % 769);
        d.ddsCaps.dwCaps = s_aCaps[uArg % 4];
        HRESULT rc;
        answering([&] {
            if (Surface *p = m_engine.CreateSurface(d, &rc))
                m_surfaces.push_back(p);
        });
    }

    void blt(uint8_t uArg, const std::vector<uint8_t> &data)
    {
        Surface *pDst = surface(uArg & 0xF), *pSrc = surface(uArg >> 4);
        if (pDst && pSrc)
            m_engine.Blt(pDst, video_fuzz::At<RECTL>(data, 0), pSrc, video_fuzz::At<RECTL>(data, 16),
                         video_fuzz::At<DWORD>(data, 32));
    }

    void flip(uint8_t uArg)
    {
        Surface *pCurr = surface(uArg & 0xF), *pTarg = surface(uArg >> 4);
        if (pCurr && pTarg)
            m_engine.Flip(pCurr, pTarg);
    }

    void destroy(uint8_t uArg)
    {
        if (m_surfaces.empty())
            return;
        size_t const i = uArg % m_surfaces.size();
        m_engine.DestroySurface(m_surfaces[i]);
        m_surfaces.erase(m_surfaces.begin() + std::ptrdiff_t(i));
    }

    /** The host says it completed a command it held, through a host command and the interrupt. */
    void complete(uint8_t uArg)
    {
        if (m_held.empty())
            return;
        size_t const i = uArg % m_held.size();
        struct
        {
            int32_t iDisplay;
            uint32_t uType;
            uint64_t u64Link;
            uint64_t offGuest;
        } const body{0, 1, 0, m_held[i]};
        m_held.erase(m_held.begin() + std::ptrdiff_t(i));
        m_w.pGfx->PostHostBuffer(HGSMI_CHANNEL_QLVA, 2, &body, sizeof(body));
        m_w.pAdapter->FlushDpcs();
    }

    void lock(uint8_t uArg, const std::vector<uint8_t> &data)
    {
        if (Surface *p = surface(uArg))
        {
            RECTL const rc = video_fuzz::At<RECTL>(data, 0);
            answering([&] { m_engine.Lock(p, data.size() >= sizeof(RECTL) ? &rc : nullptr, video_fuzz::At<DWORD>(data, 16)); });
            m_engine.Unlock(p);
        }
    }

    void status(uint8_t uArg)
    {
        if (Surface *p = surface(uArg))
        {
            m_engine.GetBltStatus(p, (uArg & 0x80) ? DDGBS_CANBLT : DDGBS_ISBLTDONE);
            m_engine.GetFlipStatus(p, DDGFS_ISFLIPDONE);
        }
    }

    void pace(uint8_t uArg)
    {
        static const guestdev::CompletionPolicy s_aPolicies[] = {
            guestdev::CompletionPolicy::Now, guestdev::CompletionPolicy::Later, guestdev::CompletionPolicy::Never};
        m_policy = s_aPolicies[uArg % 3];
        m_w.pGfx->SetCompletionPolicy(m_policy);
    }

    /** A call that waits for the host, with the host answering it at once. */
    template <typename Fn>
    void answering(Fn fn)
    {
        m_w.pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Now);
        fn();
        m_w.pGfx->SetCompletionPolicy(m_policy);
    }

    void request(uint8_t uArg, const std::vector<uint8_t> &data)
    {
        ULONG const uCode = g_auRequests[uArg % (sizeof(g_auRequests) / sizeof(g_auRequests[0]))];
        ULONG const cbOut = video_fuzz::At<uint16_t>(data, 0) % (kcbRequestMax + 1);
        std::vector<uint8_t> abIn(data.begin() + std::min<size_t>(2, data.size()), data.end());
        abIn.resize(std::min(abIn.size(), kcbRequestMax));
        std::vector<uint8_t> abOut(cbOut);
        ULONG_PTR cbReturned = 0;
        m_w.pAdapter->Request(uCode, abIn.empty() ? nullptr : abIn.data(), ULONG(abIn.size()),
                              abOut.empty() ? nullptr : abOut.data(), cbOut, &cbReturned);
        if (cbReturned > cbOut)
        {
            std::fprintf(stderr, "request %#lx returned %lu bytes into %lu\n", static_cast<unsigned long>(uCode),
                         static_cast<unsigned long>(cbReturned), static_cast<unsigned long>(cbOut));
            std::abort();
        }
    }

    /** The acceleration commands the driver submitted: the ones the host may complete later. */
    void collect()
    {
        for (const guestdev::GraphicsSubmission &s : m_w.pGfx->TakeSubmissions())
            if (s.u8Channel == HGSMI_CHANNEL_QLVA && s.u16Info == QLVA_CMD_VHWA)
                m_held.push_back(s.off);
        if (m_held.size() > 256)
            m_held.erase(m_held.begin(), m_held.end() - 256);
    }

    World &m_w;
    dispsim::Engine &m_engine;
    std::vector<Surface *> m_surfaces;
    std::vector<uint64_t> m_held;
    guestdev::CompletionPolicy m_policy = guestdev::CompletionPolicy::Now;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    // Made once and never destroyed: the drivers and the kernel's threads run until the end.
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
