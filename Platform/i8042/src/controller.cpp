// The PS/2 controller model. The devices answer at once: a written byte's answer is in the
// output buffer when the write returns, and the line is raised only by Type, Move and Pump, on
// the caller's thread, never from inside a port access (a driver writing under its interrupt
// lock would otherwise deadlock on its own interrupt).
#include <i8042/controller.h>

#include <utility>

namespace i8042 {

struct Controller::DeviceState
{
    std::vector<uint8_t> keyboardBytes, mouseBytes;
    uint8_t bKeyboardParamFor = 0;   ///< 0xF3, 0xED or 0xF0 awaiting its parameter
    uint8_t bTypematic = 0, bIndicators = 0, bScanSet = 2;
    uint8_t bMouseParamFor = 0;      ///< 0xF3 or 0xE8 awaiting its parameter
    uint8_t bSampleRate = 100, bResolution = 2;
    uint8_t abRates[3] = {};         ///< the last three sample rates set, oldest first
    bool fWheelOn = false, fReporting = false;
};

namespace {

constexpr uint8_t kAck = 0xFA, kResend = 0xFE, kSelfTestOk = 0xAA;

} // namespace

Controller::Controller() : m_pState(std::make_unique<DeviceState>())
{
    ntsim::AddPortRange(kDataPort, 1, this);
    ntsim::AddPortRange(kCommandPort, 1, this);
}

Controller::~Controller()
{
    ntsim::RemovePortRange(kCommandPort);
    ntsim::RemovePortRange(kDataPort);
}

uint32_t Controller::Read(uint16_t uPort, unsigned)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (uPort == kCommandPort)
    {
        uint8_t bStatus = 0x14;   // system flag, last write was a command: constant bits
        if (m_Settings.cInputBusyReads)
        {
            m_Settings.cInputBusyReads--;
            bStatus |= kStatusInputFull;
        }
        if (!m_Output.empty())
            bStatus |= kStatusOutputFull | (m_Output.front().fAux ? kStatusAuxData : 0);
        return bStatus;
    }
    if (m_Output.empty())
        return 0;   // what the data port last held is not modelled
    uint8_t const b = m_Output.front().b;
    m_Output.pop_front();
    m_cReads++;
    return b;
}

void Controller::Write(uint16_t uPort, unsigned, uint32_t uValue)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    uint8_t const b = static_cast<uint8_t>(uValue);
    if (uPort == kCommandPort)
    {
        m_bPendingCommand = 0;
        ControllerCommandLocked(b);
        return;
    }
    uint8_t const bFor = std::exchange(m_bPendingCommand, 0);
    if (bFor == 0x60)
    {
        m_bCommand = m_Settings.fTranslationSticks ? b : static_cast<uint8_t>(b & ~0x40);
        return;
    }
    if (bFor == 0xD4)
        MouseByteLocked(b);
    else
        KeyboardByteLocked(b);
}

void Controller::ControllerCommandLocked(uint8_t b)
{
    switch (b)
    {
        case 0x20: PushLocked(m_bCommand, false); break;
        case 0x60:
        case 0xD4: m_bPendingCommand = b; break;
        case 0xA7: m_bCommand |= 0x20; break;
        case 0xA8: m_bCommand &= ~0x20; break;
        case 0xAD: m_bCommand |= 0x10; break;
        case 0xAE: m_bCommand &= ~0x10; break;
        case 0xAA: PushLocked(0x55, false); break;                  // controller self-test
        case 0xAB: PushLocked(0x00, false); break;                  // keyboard interface test
        case 0xA9: PushLocked(m_Settings.fMouse ? 0x00 : 0x01, false); break;   // mouse interface test
        default: break;
    }
}

void Controller::KeyboardByteLocked(uint8_t b)
{
    DeviceState &s = *m_pState;
    s.keyboardBytes.push_back(b);
    if (!m_Settings.fKeyboard || m_Settings.fKeyboardSilent)
        return;
    if (m_Settings.cKeyboardResends)
    {
        m_Settings.cKeyboardResends--;
        PushLocked(kResend, false);
        return;
    }
    if (uint8_t const bFor = std::exchange(s.bKeyboardParamFor, 0))
    {
        (bFor == 0xF3 ? s.bTypematic : bFor == 0xED ? s.bIndicators : s.bScanSet) = b;
        PushLocked(kAck, false);
        return;
    }
    PushLocked(kAck, false);
    if (b == 0xFF)
        PushLocked(kSelfTestOk, false);
    else if (b == 0xF3 || b == 0xED || b == 0xF0)
        s.bKeyboardParamFor = b;
}

void Controller::MouseByteLocked(uint8_t b)
{
    DeviceState &s = *m_pState;
    s.mouseBytes.push_back(b);
    if (!m_Settings.fMouse || m_Settings.fMouseSilent)
        return;
    if (m_Settings.cMouseResends)
    {
        m_Settings.cMouseResends--;
        PushLocked(kResend, true);
        return;
    }
    PushLocked(kAck, true);
    if (uint8_t const bFor = std::exchange(s.bMouseParamFor, 0))
    {
        if (bFor == 0xF3)
        {
            s.bSampleRate = b;
            s.abRates[0] = s.abRates[1];
            s.abRates[1] = s.abRates[2];
            s.abRates[2] = b;
        }
        else
            s.bResolution = b;
        return;
    }
    switch (b)
    {
        case 0xFF:
            s.fWheelOn = s.fReporting = false;
            s.bSampleRate = 100;
            PushLocked(kSelfTestOk, true);
            PushLocked(0x00, true);
            break;
        case 0xF3:
        case 0xE8: s.bMouseParamFor = b; break;
        case 0xF2:
            if (m_Settings.fWheel && s.abRates[0] == 200 && s.abRates[1] == 100 && s.abRates[2] == 80)
                s.fWheelOn = true;
            PushLocked(s.fWheelOn ? 0x03 : 0x00, true);
            break;
        case 0xE9:
            PushLocked(s.fReporting ? 0x20 : 0x00, true);
            PushLocked(m_Settings.bButtons, true);
            PushLocked(s.bSampleRate, true);
            break;
        case 0xF4: s.fReporting = true; break;
        case 0xF5: s.fReporting = false; break;
        default: break;
    }
}

void Controller::Type(const std::vector<uint8_t> &bytes)
{
    for (uint8_t b : bytes)
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            PushLocked(b, false);
        }
        Pump();
    }
}

void Controller::Move(const std::vector<uint8_t> &bytes)
{
    for (uint8_t b : bytes)
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            PushLocked(b, true);
        }
        Pump();
    }
}

void Controller::Pump()
{
    for (;;)
    {
        ULONG uVector;
        uint64_t cReadsBefore;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            if (m_Output.empty())
                return;
            bool const fAux = m_Output.front().fAux;
            if (!(m_bCommand & (fAux ? 0x02 : 0x01)))
                return;
            uVector = fAux ? kMouseVector : kKeyboardVector;
            cReadsBefore = m_cReads;
        }
        ntsim::RaiseInterrupt(uVector);
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_cReads == cReadsBefore)
            return;   // nobody took the byte: it waits for a polled read or the next Pump
    }
}

uint8_t Controller::CommandByte() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_bCommand;
}

std::vector<uint8_t> Controller::TakeKeyboardBytes()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return std::exchange(m_pState->keyboardBytes, {});
}

std::vector<uint8_t> Controller::TakeMouseBytes()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return std::exchange(m_pState->mouseBytes, {});
}

size_t Controller::Waiting() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Output.size();
}

#define I8042_GETTER(name, expr)                     \
    uint8_t Controller::name() const                 \
    {                                                \
        std::lock_guard<std::mutex> guard(m_Lock);   \
        return expr;                                 \
    }
I8042_GETTER(Typematic, m_pState->bTypematic)
I8042_GETTER(Indicators, m_pState->bIndicators)
I8042_GETTER(ScanCodeSet, m_pState->bScanSet)
I8042_GETTER(SampleRate, m_pState->bSampleRate)
I8042_GETTER(Resolution, m_pState->bResolution)
#undef I8042_GETTER

bool Controller::MouseEnabled() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_pState->fReporting;
}

} // namespace i8042
