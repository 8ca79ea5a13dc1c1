// The machine's video device and its host verb.
#include "machine-video.h"
#include "machine-display.h"

#include <dispeng/sim.h>
#include <guestdev/graphics-device.h>
#include <guestdev/graphics-host.h>
#include <videoport/sim.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>

namespace guestmachine {

namespace {

// The port's mode requests, as every display driver sends them.
constexpr ULONG kIoctlQueryAvailModes = 0x230400, kIoctlQueryNumAvailModes = 0x230404;
constexpr ULONG kIoctlSetCurrentMode = 0x23040C, kIoctlMapVideoMemory = 0x230458, kIoctlUnmapVideoMemory = 0x23045C;

/** A decimal argument within [0, uMax]. */
bool argNumber(const std::string &arg, uint32_t uMax, uint32_t *pu)
{
    // strtoul reports a bad argument in several ways, so the test below takes them together. An
    // empty string would parse as 0 with nothing left over, and "12a" stops at the "a".
    char *pszEnd = nullptr;
    unsigned long const u = std::strtoul(arg.c_str(), &pszEnd, 10);
    // The sign is tested by itself because strtoul negates within unsigned long instead of
    // failing. A number too long for the type comes back as ULONG_MAX, which the range test
    // refuses.
    if (arg.empty() || *pszEnd || arg[0] == '-' || u > uMax)
        return false;
    *pu = uint32_t(u);
    return true;
}

} // namespace

// Element 0 is the verb, so four elements are the verb, width, height and depth. Zero passes here;
// whether such a mode exists is settled by the lookup in SetModeTo. On false some of the outputs
// may already be written.
bool MachineAdapterModeArgs(const std::vector<std::string> &args, uint32_t *pcx, uint32_t *pcy, uint32_t *pcBits)
{
    return args.size() == 4 && argNumber(args[1], 16384, pcx) && argNumber(args[2], 16384, pcy)
        && argNumber(args[3], 32, pcBits);
}

// The four edges are decimal and at most 16384; the colour is hexadecimal, so "ff" gives 255. The
// edges' order is not tested here: Fill treats an empty or reversed rectangle as nothing to draw.
bool MachineAdapterFillArgs(const std::vector<std::string> &args, uint32_t *pLeft, uint32_t *pTop, uint32_t *pRight,
                            uint32_t *pBottom, uint32_t *puColour)
{
    if (args.size() != 6 || !argNumber(args[1], 16384, pLeft) || !argNumber(args[2], 16384, pTop)
        || !argNumber(args[3], 16384, pRight) || !argNumber(args[4], 16384, pBottom) || args[5].empty())
        return false;
    char *pszEnd = nullptr;
    unsigned long const uColour = std::strtoul(args[5].c_str(), &pszEnd, 16);
    // Where unsigned long has 64 bits, nine digits such as 100000000 still parse, and this
    // comparison keeps the cast below from cutting them to 0.
    if (*pszEnd || args[5][0] == '-' || uColour > 0xFFFFFFFFul)
        return false;
    *puColour = uint32_t(uColour);
    return true;
}

// A mode is reached in one of two ways: without an engine the miniport's frame buffer is mapped at
// pbFrame and written directly; with one the driver holds a device and surface and fEnabled is
// set. The methods here take no lock except the two static callbacks, so the others must be called
// with it held or before anyone else can reach the object.
struct MachineVideo::Impl
{
    std::unique_ptr<guestdev::GraphicsDevice> pDevice;
    std::unique_ptr<vpsim::Adapter> pAdapter;
    // Not owned, and may be null; Fill tests it before it reports an update.
    guestdev::GraphicsHost *pHost = nullptr;
    // Set once FindAdapter succeeded; the destructor unmaps and resets the hardware only then.
    bool fFound = false;
    /** The frame buffer of the mode set, as the miniport mapped it (null: none). */
    uint8_t *pbFrame = nullptr;
    // cbLine is the mapped frame buffer's row length in bytes. SetModeTo sets it on the direct
    // path, and EnableAt leaves it alone.
    uint32_t cx = 0, cy = 0, cBits = 0, cbLine = 0;
    /** The display driver and the engine that runs it (none without); fEnabled while it has a
     *  device and surface at the mode. */
    void *pvDisplayDriver = nullptr;
    std::unique_ptr<dispsim::Engine> pEngine;
    DHPDEV dhpdev = nullptr;
    bool fEnabled = false;

    /** The verbs, the display engine's mode changes and escapes, one at a time. */
    std::mutex lock;

    std::vector<VIDEO_MODE_INFORMATION> Modes(std::string *pError);
    void Unmap();
    /** One of the miniport's modes set (through the display driver when there is one); an
     *  error text when it is not one of them or was not taken (the mode before stays). */
    std::string SetModeTo(uint32_t cxWanted, uint32_t cyWanted, uint32_t cBitsWanted);
    /** The adapter as the machine's display for its programs: its mode, its changes and its
     *  driver's escapes. */
    void PublishDisplay();
    static bool DisplayModeChange(void *pvUser, uint32_t cxWanted, uint32_t cyWanted, uint32_t cBitsWanted);
    static int DisplayEscape(void *pvUser, uint32_t uEscape, const void *pvInput, uint32_t cbInput);
    /** The display driver's device and surface at the mode, the old ones given up first (the
     *  driver sets the miniport's mode). */
    bool EnableAt(uint32_t cxNew, uint32_t cyNew, uint32_t cBitsNew, int *piExit);
    void DisableDriver();
    std::string SetMode(const std::vector<std::string> &args, int *piExit);
    std::string Fill(const std::vector<std::string> &args, int *piExit);
};

// Asks for the count first, then for the list. Failure is told by the text in *pError, not by an
// empty result, so callers test the text.
std::vector<VIDEO_MODE_INFORMATION> MachineVideo::Impl::Modes(std::string *pError)
{
    VIDEO_NUM_MODES num{};
    // The entries are read as an array of this structure, so a miniport that counts in another
    // entry size is refused before its list is fetched.
    if (pAdapter->Request(kIoctlQueryNumAvailModes, nullptr, 0, &num, sizeof(num)) != NO_ERROR
        || num.ModeInformationLength != sizeof(VIDEO_MODE_INFORMATION))
    {
        *pError = "the miniport did not count its modes\n";
        return {};
    }
    std::vector<VIDEO_MODE_INFORMATION> modes(num.NumModes);
    ULONG_PTR cb = 0;
    if (pAdapter->Request(kIoctlQueryAvailModes, nullptr, 0, modes.data(),
                          ULONG(modes.size() * sizeof(VIDEO_MODE_INFORMATION)), &cb) != NO_ERROR)
    {
        *pError = "the miniport did not list its modes\n";
        return {};
    }
    // The list is cut to the bytes the miniport really wrote: with room for 12 modes and 9
    // written, 9 stay and no zeroed entries follow.
    modes.resize(cb / sizeof(VIDEO_MODE_INFORMATION));
    return modes;
}

// May be called with nothing mapped. The pointer is forgotten whatever the request returns, so the
// same mapping is not given back twice.
void MachineVideo::Impl::Unmap()
{
    if (!pbFrame)
        return;
    VIDEO_MEMORY mem{pbFrame};
    pAdapter->Request(kIoctlUnmapVideoMemory, &mem, sizeof(mem), nullptr, 0);
    pbFrame = nullptr;
}

// *piExit is written on success alone; on an error the 1 that Verb put there stands.
std::string MachineVideo::Impl::SetMode(const std::vector<std::string> &args, int *piExit)
{
    uint32_t cxWanted = 0, cyWanted = 0, cBitsWanted = 0;
    if (!MachineAdapterModeArgs(args, &cxWanted, &cyWanted, &cBitsWanted))
        return "usage: adapter-set-mode <width> <height> <bits>\n";
    std::string const error = SetModeTo(cxWanted, cyWanted, cBitsWanted);
    if (!error.empty())
        return error;
    PublishDisplay();
    *piExit = 0;
    // The reply repeats the arguments as typed, not the parsed numbers: "0800" comes back as
    // "0800".
    return args[1] + "x" + args[2] + "x" + args[3] + "\n";
}

std::string MachineVideo::Impl::SetModeTo(uint32_t cxWanted, uint32_t cyWanted, uint32_t cBitsWanted)
{
    std::string error;
    std::vector<VIDEO_MODE_INFORMATION> const modes = Modes(&error);
    if (!error.empty())
        return error;
    // Depth is bits per plane times planes, so 4 planes of 1 bit match a wanted depth of 4. The
    // first match wins; modes that differ in something else, such as refresh rate, are not told
    // apart.
    auto const it = std::find_if(modes.begin(), modes.end(), [&](const VIDEO_MODE_INFORMATION &m) {
        return m.VisScreenWidth == cxWanted && m.VisScreenHeight == cyWanted
               && m.BitsPerPlane * m.NumberOfPlanes == cBitsWanted;
    });
    std::string const name = std::to_string(cxWanted) + "x" + std::to_string(cyWanted) + "x" + std::to_string(cBitsWanted);
    if (it == modes.end())
        return "the miniport has no mode " + name + "\n";
    if (pEngine)
    {
        // As the display engine switches: the old device given up, one at the new mode, and
        // the old mode back when the drivers refuse it.
        uint32_t const cxOld = cx, cyOld = cy, cBitsOld = cBits;
        // Read before EnableAt, which clears fEnabled as soon as it gives the old device up.
        bool const fHadMode = fEnabled;
        int iExit = 1;
        if (EnableAt(cxWanted, cyWanted, cBitsWanted, &iExit))
            return {};
        // The old numbers are still at hand because EnableAt replaces cx, cy and cBits only when
        // it succeeds.
        if (fHadMode)
            EnableAt(cxOld, cyOld, cBitsOld, &iExit);
        return "the display driver did not take the mode\n";
    }
    Unmap();
    ULONG const iMode = it->ModeIndex;
    if (pAdapter->Request(kIoctlSetCurrentMode, &iMode, sizeof(iMode), nullptr, 0) != NO_ERROR)
        return "the miniport did not set the mode\n";
    VIDEO_MEMORY mem{nullptr};
    VIDEO_MEMORY_INFORMATION info{};
    // The product is taken in 64 bits so that a large stride cannot wrap past the test. A stride
    // of 4096 at 768 rows needs 3145728 bytes. Fill's row loop relies on this, as it checks y
    // against cy and not against the mapping.
    if (pAdapter->Request(kIoctlMapVideoMemory, &mem, sizeof(mem), &info, sizeof(info)) != NO_ERROR
        || !info.FrameBufferBase || it->ScreenStride <= 0
        || uint64_t(uint32_t(it->ScreenStride)) * cyWanted > info.FrameBufferLength)
        return "the miniport did not map the frame buffer\n";
    pbFrame = static_cast<uint8_t *>(info.FrameBufferBase);
    cx = cxWanted, cy = cyWanted, cBits = cBitsWanted, cbLine = uint32_t(it->ScreenStride);
    return {};
}

void MachineVideo::Impl::PublishDisplay()
{
    // Before the first mode cBits is 0, and 32 is published in its place.
    MachineDisplayPublish(cx, cy, cBits ? cBits : 32, "Quillstone Graphics Adapter");
}

bool MachineVideo::Impl::DisplayModeChange(void *pvUser, uint32_t cxWanted, uint32_t cyWanted, uint32_t cBitsWanted)
{
    auto &d = *static_cast<Impl *>(pvUser);
    // SetModeTo takes no lock itself; the mutex is not recursive, so it must not start to.
    std::lock_guard<std::mutex> guard(d.lock);
    // What the change leaves out stays as it is.
    cxWanted = cxWanted ? cxWanted : d.cx;
    cyWanted = cyWanted ? cyWanted : d.cy;
    // The depth asked for comes first, then the present one, then 32. At 1024x768x16 a change to
    // 800x600 with depth 0 asks for 800x600x16.
    cBitsWanted = cBitsWanted ? cBitsWanted : d.cBits ? d.cBits : 32;
    // Equal numbers are not enough: they outlive the device or mapping they described, so one of
    // the two must also be there.
    if (d.cx == cxWanted && d.cy == cyWanted && d.cBits == cBitsWanted && (d.fEnabled || d.pbFrame))
        return true;
    return d.SetModeTo(cxWanted, cyWanted, cBitsWanted).empty();
}

// The lock is held through the driver's call, so a mode change made from inside an escape on the
// same thread would block on it.
int MachineVideo::Impl::DisplayEscape(void *pvUser, uint32_t uEscape, const void *pvInput, uint32_t cbInput)
{
    using PFN_Escape = ULONG (*)(SURFOBJ *, ULONG, ULONG, PVOID, ULONG, PVOID);
    auto &d = *static_cast<Impl *>(pvUser);
    std::lock_guard<std::mutex> guard(d.lock);
    if (!d.fEnabled)
        return 0;   // no display driver device: no driver takes escapes
    // The escape has no output buffer, hence the 0 and null at the end. The cast is there because
    // the driver's entry takes its input as a non-const pointer.
    ULONG const uResult = d.pEngine->Fn<PFN_Escape>(INDEX_DrvEscape)(d.pEngine->Screen(), uEscape, cbInput,
                                                                      const_cast<void *>(pvInput), 0, nullptr);
    // Deferred calls run before the rings are drained, so what they add to the rings goes out in
    // the same pass.
    d.pAdapter->FlushDpcs();
    d.pDevice->DrainRings();
    return int(uResult);
}

bool MachineVideo::Impl::EnableAt(uint32_t cxNew, uint32_t cyNew, uint32_t cBitsNew, int *piExit)
{
    using PFN_AssertMode = BOOL (*)(DHPDEV, BOOL);
    if (fEnabled)
    {
        // The driver gives up the mode while its device still exists; after Disable there is no
        // dhpdev to pass.
        pEngine->Fn<PFN_AssertMode>(INDEX_DrvAssertMode)(dhpdev, FALSE);
        pEngine->Disable();
        // Cleared before the new device is tried, so both failure returns below leave the state as
        // without a device.
        fEnabled = false;
    }
    dhpdev = pEngine->EnablePDEV(dispsim::MiniportHandle(pAdapter.get()), cxNew, cyNew, cBitsNew);
    if (!dhpdev)
        return false;
    if (!pEngine->EnableSurface())
    {
        // EnablePDEV succeeded, so its device has to be given up again although fEnabled was never
        // set for it.
        pEngine->Disable();
        return false;
    }
    fEnabled = true;
    cx = cxNew, cy = cyNew, cBits = cBitsNew;
    *piExit = 0;
    return true;
}

// Also right with no driver loaded, as the destructor calls it in any case. The library is closed
// last because the engine calls into its code.
void MachineVideo::Impl::DisableDriver()
{
    if (fEnabled)
        pEngine->Disable();
    fEnabled = false;
    pEngine.reset();
    if (pvDisplayDriver)
        dlclose(pvDisplayDriver);
    pvDisplayDriver = nullptr;
}

std::string MachineVideo::Impl::Fill(const std::vector<std::string> &args, int *piExit)
{
    uint32_t left = 0, top = 0, right = 0, bottom = 0, uColour = 0;
    if (!MachineAdapterFillArgs(args, &left, &top, &right, &bottom, &uColour))
        return "usage: adapter-fill <left> <top> <right> <bottom> <colour>\n";
    if ((!pbFrame && !fEnabled) || cBits != 32)
        return "no 32-bit mode is set\n";
    // Right and bottom are exclusive and clipped to the mode: at 1024 wide, 5000 becomes 1024. A
    // left of 2000 then lies beyond right, and the fill succeeds without drawing.
    right = std::min(right, cx), bottom = std::min(bottom, cy);
    *piExit = 0;
    if (fEnabled)
    {
        // The engine calls the driver's hook; what it drew reaches the host through the ring.
        if (left < right && top < bottom
            && !pEngine->FillRect(RECTL{LONG(left), LONG(top), LONG(right), LONG(bottom)}, ULONG(uColour)))
        {
            *piExit = 1;
            return "the display driver did not fill\n";
        }
        pAdapter->FlushDpcs();
        pDevice->DrainRings();
        return {};
    }
    if (left >= right || top >= bottom)
        return {};
    for (uint32_t y = top; y < bottom; y++)
    {
        // Rows are stepped in bytes, columns in 32-bit pixels. With a cbLine of 4096, row 2 and
        // left 10 start at byte 8192 + 40 = 8232.
        auto *pu32 = reinterpret_cast<uint32_t *>(pbFrame + size_t(y) * cbLine);
        std::fill(pu32 + left, pu32 + right, uint32_t(uColour));
    }
    // What a display driver reports once it drew, as its ring's update would carry it.
    if (pHost)
        pHost->QlvaUpdateEnd(0, int32_t(left), int32_t(top), right - left, bottom - top);
    return {};
}

MachineVideo::MachineVideo(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}

MachineVideo::~MachineVideo()
{
    // The binding goes before the lock is taken, and the lock then waits for a callback that is
    // under way. The guard ends with this body, before m_pImpl and the mutex in it are destroyed.
    MachineDisplayBind(nullptr);
    std::lock_guard<std::mutex> guard(m_pImpl->lock);
    // The driver's device was opened on the adapter's handle, so it goes while the adapter exists.
    // Unmapping needs the adapter too.
    m_pImpl->DisableDriver();
    if (m_pImpl->fFound)
    {
        m_pImpl->Unmap();
        m_pImpl->pAdapter->ResetHw();
    }
    m_pImpl->pAdapter.reset();
    m_pImpl->pDevice.reset();
}

// Returns an empty string on success. Loading makes no device: that comes with the next mode set,
// and until then fEnabled stays false.
std::string MachineVideo::LoadDisplayDriver(const std::string &image)
{
    Impl &d = *m_pImpl;
    if (d.pvDisplayDriver)
        return "one display driver only";
    // RTLD_NOW makes an unresolved symbol fail here instead of at the first call into the driver.
    d.pvDisplayDriver = dlopen(image.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!d.pvDisplayDriver)
        return std::string("cannot load the display driver: ") + dlerror();
    auto const pfn = reinterpret_cast<dispsim::Engine::PFN_DrvEnableDriver>(dlsym(d.pvDisplayDriver, "DrvEnableDriver"));
    if (pfn)
    {
        d.pEngine = std::make_unique<dispsim::Engine>(pfn);
        if (d.pEngine->EnableDriver())
            return {};
    }
    // Reached when the entry point is missing and when the driver refused to enable. The handle is
    // cleared, so another image may be tried.
    d.DisableDriver();
    return "not a display driver: " + image;
}

std::unique_ptr<MachineVideo> MachineVideo::Start(PDRIVER_OBJECT pDriver, const MachineVideoHost &host,
                                                  std::string *pError)
{
    // Null with *pError untouched means the driver registered no video miniport; the later
    // failures return null with a text.
    if (!vpsim::RegisteredMiniport(pDriver))
        return nullptr;
    auto pImpl = std::make_unique<Impl>();
    guestdev::GraphicsConfig cfg;
    cfg.cbHostAreaWanted = 0x10000;
    if (host.pbVRAM)
    {
        cfg.pbVRAM = host.pbVRAM;
        cfg.cbVRAM = host.cbVRAM;
    }
    pImpl->pDevice = std::make_unique<guestdev::GraphicsDevice>(cfg);
    pImpl->pHost = host.pHost;
    pImpl->pDevice->SetHost(host.pHost);
    pImpl->pAdapter = std::make_unique<vpsim::Adapter>(pDriver);
    // From here the object owns everything, and an early return runs the destructor over whatever
    // was set up so far.
    std::unique_ptr<MachineVideo> pVideo(new MachineVideo(std::move(pImpl)));
    VP_STATUS const rc = pVideo->m_pImpl->pAdapter->FindAdapter();
    if (rc != NO_ERROR)
    {
        *pError = "the video miniport found no adapter (" + std::to_string(rc) + ")";
        return nullptr;
    }
    pVideo->m_pImpl->fFound = true;
    if (!pVideo->m_pImpl->pAdapter->Initialize())
    {
        *pError = "the video miniport did not initialise";
        return nullptr;
    }
    // The machine's programs see the adapter as their display and change its mode; its
    // display driver, once loaded, takes their escapes.
    pVideo->m_pImpl->PublishDisplay();
    // Static, so its address holds after Start returns. It carries no state of one adapter; that
    // goes separately as the pointer to Impl, which stays put when the unique_ptr is moved.
    static constexpr MachineDisplayBinding s_binding{&Impl::DisplayModeChange, &Impl::DisplayEscape};
    MachineDisplayBind(&s_binding, pVideo->m_pImpl.get());
    return pVideo;
}

// Exit code 2 with no text means the verb is not one of these, 1 means wrong usage or a failure,
// and 0 means done.
std::string MachineVideo::Verb(const std::vector<std::string> &args, int *piExit)
{
    *piExit = 2;
    if (args.empty())
        return {};
    Impl &d = *m_pImpl;
    // Taken once for the whole verb; SetMode, Fill and Modes count on it.
    std::lock_guard<std::mutex> guard(d.lock);
    if (args[0] == "adapter-set-mode" || args[0] == "adapter-fill")
    {
        *piExit = 1;
        return args[0] == "adapter-fill" ? d.Fill(args, piExit) : d.SetMode(args, piExit);
    }
    if (args[0] != "adapter-modes")
        return {};
    *piExit = 1;
    if (args.size() != 1)
        return "usage: adapter-modes\n";
    std::string text;
    std::vector<VIDEO_MODE_INFORMATION> const modes = d.Modes(&text);
    if (!text.empty())
        return text;
    for (const VIDEO_MODE_INFORMATION &m : modes)
    {
        // Three ten-digit numbers, two separators, the newline and the terminator take 34 bytes.
        char sz[48];
        std::snprintf(sz, sizeof(sz), "%lux%lux%lu\n", static_cast<unsigned long>(m.VisScreenWidth),
                      static_cast<unsigned long>(m.VisScreenHeight),
                      static_cast<unsigned long>(m.BitsPerPlane * m.NumberOfPlanes));
        text += sz;
    }
    *piExit = 0;
    return text;
}

} // namespace guestmachine
