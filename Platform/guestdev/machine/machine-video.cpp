// The machine's video device and its host verb.
#include "machine-video.h"

#include <guestdev/graphics-device.h>
#include <videoport/sim.h>

#include <cstdio>

namespace guestmachine {

namespace {

// The port's mode requests, as every display driver sends them.
constexpr ULONG kIoctlQueryAvailModes = 0x230400, kIoctlQueryNumAvailModes = 0x230404;

} // namespace

struct MachineVideo::Impl
{
    std::unique_ptr<guestdev::GraphicsDevice> pDevice;
    std::unique_ptr<vpsim::Adapter> pAdapter;
    bool fFound = false;
};

MachineVideo::MachineVideo(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}

MachineVideo::~MachineVideo()
{
    if (m_pImpl->fFound)
        m_pImpl->pAdapter->ResetHw();
    m_pImpl->pAdapter.reset();
    m_pImpl->pDevice.reset();
}

std::unique_ptr<MachineVideo> MachineVideo::Start(PDRIVER_OBJECT pDriver, std::string *pError)
{
    if (!vpsim::RegisteredMiniport(pDriver))
        return nullptr;
    auto pImpl = std::make_unique<Impl>();
    guestdev::GraphicsConfig cfg;
    cfg.cbHostAreaWanted = 0x10000;
    pImpl->pDevice = std::make_unique<guestdev::GraphicsDevice>(cfg);
    pImpl->pAdapter = std::make_unique<vpsim::Adapter>(pDriver);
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
    return pVideo;
}

std::string MachineVideo::Verb(const std::vector<std::string> &args, int *piExit)
{
    *piExit = 2;
    if (args.empty() || args[0] != "adapter-modes")
        return {};
    *piExit = 1;
    if (args.size() != 1)
        return "usage: adapter-modes\n";
    vpsim::Adapter &adapter = *m_pImpl->pAdapter;
    VIDEO_NUM_MODES num{};
    if (adapter.Request(kIoctlQueryNumAvailModes, nullptr, 0, &num, sizeof(num)) != NO_ERROR
        || num.ModeInformationLength != sizeof(VIDEO_MODE_INFORMATION))
        return "the miniport did not count its modes\n";
    std::vector<VIDEO_MODE_INFORMATION> modes(num.NumModes);
    ULONG_PTR cb = 0;
    if (adapter.Request(kIoctlQueryAvailModes, nullptr, 0, modes.data(),
                        ULONG(modes.size() * sizeof(VIDEO_MODE_INFORMATION)), &cb) != NO_ERROR)
        return "the miniport did not list its modes\n";
    modes.resize(cb / sizeof(VIDEO_MODE_INFORMATION));
    std::string text;
    for (const VIDEO_MODE_INFORMATION &m : modes)
    {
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
