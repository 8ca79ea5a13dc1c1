// The recording graphics host of the guest-only tests.
#include <guestdev/recording-graphics-host.h>

#include <QuilDev/QLVA.h>

namespace guestdev {

int RecordingGraphicsHost::QlvaEnable(unsigned uScreen, void *pvHostFlags)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.push_back("enable " + std::to_string(uScreen));
    if (rcEnable < 0)
        return rcEnable;
    if (m_HostFlags.size() <= uScreen)
        m_HostFlags.resize(uScreen + 1);
    m_HostFlags[uScreen] = pvHostFlags;
    WriteQlvaHostFlags(pvHostFlags, fEnableEvents, fSupportedOrders);
    return rcEnable;
}

void RecordingGraphicsHost::QlvaDisable(unsigned uScreen)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.push_back("disable " + std::to_string(uScreen));
    if (uScreen < m_HostFlags.size() && m_HostFlags[uScreen])
    {
        WriteQlvaHostFlags(m_HostFlags[uScreen], QLVA_SCREEN_EVENTS_OFF, 0);
        m_HostFlags[uScreen] = nullptr;
    }
}

void RecordingGraphicsHost::QlvaUpdateBegin(unsigned uScreen)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.push_back("begin " + std::to_string(uScreen));
    m_Current = Update{uScreen, {}, 0, 0, 0, 0};
}

void RecordingGraphicsHost::QlvaUpdateProcess(unsigned uScreen, const void *pvCmd, size_t cbCmd)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.push_back("process " + std::to_string(uScreen));
    const auto *pb = static_cast<const uint8_t *>(pvCmd);
    m_Current.abRecord.assign(pb, pb + cbCmd);
}

void RecordingGraphicsHost::QlvaUpdateEnd(unsigned uScreen, int32_t x, int32_t y, uint32_t cx, uint32_t cy)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.push_back("end " + std::to_string(uScreen));
    m_Current.x = x, m_Current.y = y, m_Current.cx = cx, m_Current.cy = cy;
    m_Updates.push_back(m_Current);
}

int RecordingGraphicsHost::QlvaResize(const QLVAINFOVIEW &view, const QLVAINFOSCREEN &screen, void *pvVRAM)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.push_back("resize " + std::to_string(screen.u32ViewIndex));
    m_Resizes.push_back(Resize{view, screen, pvVRAM});
    return 0;
}

int RecordingGraphicsHost::QlvaMousePointerShape(bool fVisible, bool fAlpha, uint32_t xHot, uint32_t yHot, uint32_t cx,
                                                 uint32_t cy, const void *pvShape)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.push_back("pointer");
    Pointer ptr{fVisible, fAlpha, xHot, yHot, cx, cy, {}};
    if (pvShape)
    {
        const auto *pb = static_cast<const uint8_t *>(pvShape);
        ptr.abShape.assign(pb, pb + QLVAPointerShapeSize(cx, cy));
    }
    m_Pointers.push_back(std::move(ptr));
    return rcPointer;
}

void RecordingGraphicsHost::ModeSet(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t cbLine)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.push_back("mode");
    m_Modes.push_back(Mode{cx, cy, cBits, cbLine});
}

void RecordingGraphicsHost::VhwaCommandProcess(void *pvCmd)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.push_back("vhwa");
    m_Commands.push_back(pvCmd);
}

void RecordingGraphicsHost::CrCommandProcess(void *pvCmd, uint32_t)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.push_back("cr");
    m_Commands.push_back(pvCmd);
}

void RecordingGraphicsHost::CrControlProcess(void *pvCtl, uint32_t)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.push_back("crctl");
    m_Commands.push_back(pvCtl);
}

#define QUIL_RECORDING_HOST_GETTER(type, name, member) \
    type RecordingGraphicsHost::name() const           \
    {                                                  \
        std::lock_guard<std::mutex> lock(m_Lock);      \
        return member;                                 \
    }
QUIL_RECORDING_HOST_GETTER(std::vector<std::string>, Calls, m_Calls)
QUIL_RECORDING_HOST_GETTER(std::vector<RecordingGraphicsHost::Update>, Updates, m_Updates)
QUIL_RECORDING_HOST_GETTER(std::vector<RecordingGraphicsHost::Resize>, Resizes, m_Resizes)
QUIL_RECORDING_HOST_GETTER(std::vector<RecordingGraphicsHost::Pointer>, Pointers, m_Pointers)
QUIL_RECORDING_HOST_GETTER(std::vector<RecordingGraphicsHost::Mode>, Modes, m_Modes)
QUIL_RECORDING_HOST_GETTER(std::vector<void *>, Commands, m_Commands)
#undef QUIL_RECORDING_HOST_GETTER

void *RecordingGraphicsHost::HostFlags(unsigned uScreen) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return uScreen < m_HostFlags.size() ? m_HostFlags[uScreen] : nullptr;
}

} // namespace guestdev
