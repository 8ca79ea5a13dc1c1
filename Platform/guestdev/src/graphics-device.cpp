// The graphics device on the simulated kernel: video memory, the mode registers, the channel's
// two ports and host flags, host buffers in the host area, and later completions with the
// interrupt.
//
// Linux notes:
// - The device answers a guest buffer on the thread whose port write submitted it, before the
//   write returns; later completions and host buffers raise the interrupt on the calling thread.
#include "graphics-state.h"

#include <guestdev/graphics-host.h>

#include <QuilDev/SharedCommand.h>
#include <QuilDev/VHWA.h>
#include <QuilDev/VideoPorts.h>

#include <rt/err.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace guestdev {

// Connects the emulated graphics adapter to the simulated kernel: port reads and writes arrive in
// Read and Write, and the public GraphicsDevice methods let the host side configure the device,
// inspect it and complete commands. Everything works on one State guarded by a recursive mutex.
// Finished commands go to m_Completed and host buffers to m_HostQueue; a flag in video memory and
// an interrupt announce them, and the guest reads their offsets from the ports. The order is
// buffer contents, queue, flag, then interrupt once the lock is released. The constructor settles
// the video memory before it registers the ports that use it.
GraphicsDevice::State::State(const GraphicsConfig &cfg)
    : m_Config(cfg), m_pbVRAM(cfg.pbVRAM), m_cMonitors(cfg.cMonitors), m_cbHostAreaWanted(cfg.cbHostAreaWanted)
{
    if (!m_pbVRAM)
    {
        // The trailing parentheses zero the memory. Memory supplied through the configuration is
        // neither cleared nor owned, so it has to outlive the device.
        m_pbOwnVRAM.reset(new uint8_t[cfg.cbVRAM]());
        m_pbVRAM = m_pbOwnVRAM.get();
    }
    ntsim::AddPortRange(VBE_IOPORT_INDEX, 2, this);
    ntsim::AddPortRange(VGA_PORT_HGSMI_GUEST, 1, this);
    ntsim::AddPortRange(VGA_PORT_HGSMI_HOST, 1, this);
    ntsim::AddDeviceMemory(VBE_LFB_PHYSICAL_ADDRESS, m_pbVRAM, cfg.cbVRAM);
}

GraphicsDevice::State::~State()
{
    // The registrations are undone in reverse order before the members go away; otherwise the
    // simulated kernel would keep pointing at this object and at memory it may own.
    ntsim::RemoveDeviceMemory(VBE_LFB_PHYSICAL_ADDRESS);
    ntsim::RemovePortRange(VGA_PORT_HGSMI_HOST);
    ntsim::RemovePortRange(VGA_PORT_HGSMI_GUEST);
    ntsim::RemovePortRange(VBE_IOPORT_INDEX);
}

uint32_t GraphicsDevice::State::Read(uint16_t uPort, unsigned cb)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    switch (uPort)
    {
        case VBE_IOPORT_DATA:
            // A 4-byte read gives the memory size only once the guest has written an ID of at
            // least VBE_ID2; before that it reads all ones.
            if (cb == 4)   // after the identification probe: the video memory size
                return m_uIdWritten >= VBE_ID2 ? m_Config.cbVRAM : 0xFFFFFFFF;
            if (m_uIndex == VBE_INDEX_ID)
            {
                // The guest probes by writing an ID and reading it back. An ID the configuration
                // supports is echoed, and anything else reads as VBE_ID2, which tells the guest
                // that the feature is absent.
                bool const fKnown = m_uIdWritten == VBE_ID2 || (m_uIdWritten == VBE_ID_HGSMI && m_Config.fHGSMI)
                                 || (m_uIdWritten == VBE_ID_ANYX && m_Config.fAnyX);
                return fKnown ? m_uIdWritten : VBE_ID2;
            }
            return m_uIndex < 16 ? m_au16Regs[m_uIndex] : 0;
        case VBE_IOPORT_INDEX:
            return m_uIndex;
        case VGA_PORT_HGSMI_GUEST:
        {
            // Reading has a side effect: each read hands over one finished command, oldest first,
            // until HGSMIOFFSET_VOID reports an empty queue. The flag is cleared along with the
            // last entry, under the same lock that CompletePending takes, so a new completion
            // cannot slip in between and lose its flag.
            if (m_Completed.empty())
                return HGSMIOFFSET_VOID;
            uint32_t off = m_Completed.front();
            m_Completed.pop_front();
            if (m_Completed.empty())
                SetHostFlagsLocked(0, HGSMIHOSTFLAGS_GCOMMAND_COMPLETED);
            return off;
        }
        case VGA_PORT_HGSMI_HOST:
        {
            // This follows the same pattern for host buffers. Taking an offset does not free its
            // space: the reservation lasts until the guest writes the offset back to this port.
            if (m_HostQueue.empty())
                return HGSMIOFFSET_VOID;
            uint32_t off = m_HostQueue.front();
            m_HostQueue.pop_front();
            if (m_HostQueue.empty())
                SetHostFlagsLocked(0, HGSMIHOSTFLAGS_COMMANDS_PENDING);
            return off;
        }
        default:
            return cb == 2 ? 0xFFFF : 0xFFFFFFFF;
    }
}

void GraphicsDevice::State::Write(uint16_t uPort, unsigned cb, uint32_t uValue)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    switch (uPort)
    {
        case VBE_IOPORT_INDEX:
            m_uIndex = uint16_t(uValue);
            break;
        case VBE_IOPORT_DATA:
            // The ID is kept apart from m_au16Regs, so ModeRegister does not show what the guest
            // wrote here.
            if (m_uIndex == VBE_INDEX_ID)
                m_uIdWritten = uint16_t(uValue);
            else if (m_uIndex < 16)
            {
                m_au16Regs[m_uIndex] = uint16_t(uValue);
                ModeRegisterWrittenLocked(m_uIndex);
            }
            break;
        case VGA_PORT_HGSMI_GUEST:
            // Other widths are ignored, as they cannot carry a full offset. The command is
            // handled, host callbacks included, before this write returns.
            if (cb == 4)
                SubmitLocked(uValue);
            break;
        case VGA_PORT_HGSMI_HOST:
            if (cb != 4)
                break;
            // The port has two uses: HGSMIOFFSET_VOID acknowledges the interrupt, and any other
            // value returns a host buffer, which frees its space and is recorded for
            // TakeReturnedHostBuffers.
            if (uValue == HGSMIOFFSET_VOID)
                SetHostFlagsLocked(0, HGSMIHOSTFLAGS_IRQ);   // the interrupt is acknowledged
            else
            {
                m_HostAreaUsed.erase(uValue);
                m_HostReturned.push_back(uValue);
            }
            break;
    }
}

void GraphicsDevice::State::ModeRegisterWrittenLocked(uint16_t uIndex)
{
    // Nothing but a write to the enable register reaches the host, so the guest has to set size
    // and depth first. Changing them later has no effect on the host until enable is written
    // again.
    if (uIndex != VBE_INDEX_ENABLE || !m_pHost)
        return;
    if (m_au16Regs[VBE_INDEX_ENABLE] & VBE_ENABLED)
    {
        uint32_t const cBits = m_au16Regs[VBE_INDEX_BPP];
        // A virtual width of 0 means that none was set, and the visible width is used. The depth
        // is rounded up to whole bytes for the pitch: at 15 bits, (15 + 7) / 8 gives 2, so a width
        // of 1024 has a pitch of 2048.
        uint32_t const cxVirt = m_au16Regs[VBE_INDEX_VIRT_WIDTH] ? m_au16Regs[VBE_INDEX_VIRT_WIDTH]
                                                                : m_au16Regs[VBE_INDEX_XRES];
        m_pHost->ModeSet(m_au16Regs[VBE_INDEX_XRES], m_au16Regs[VBE_INDEX_YRES], cBits, cxVirt * ((cBits + 7) / 8));
    }
    else
        m_pHost->ModeSet(0, 0, 0, 0);
}

// The guest can change this word at the same time without holding m_Lock, so bits are set and
// cleared atomically. Until the guest has given a location there is no word to change, and the
// call does nothing.
void GraphicsDevice::State::SetHostFlagsLocked(uint32_t fSet, uint32_t fClear)
{
    uint32_t const off = m_Channel.offHostFlags;
    if (off == HGSMIOFFSET_VOID)
        return;
    auto *pu32 = reinterpret_cast<uint32_t *>(m_pbVRAM + off);
    if (fSet)
        __atomic_or_fetch(pu32, fSet, __ATOMIC_ACQ_REL);
    if (fClear)
        __atomic_and_fetch(pu32, ~fClear, __ATOMIC_ACQ_REL);
}

// Callers release m_Lock first, because the guest's interrupt handler comes back through the
// ports. Passing true also runs the guest's deferred calls on this thread.
bool GraphicsDevice::State::RaiseLine(bool fDpcsHere)
{
    return fDpcsHere ? ntsim::RaiseInterruptAndRunDpcs(m_Config.uVector) : ntsim::RaiseInterrupt(m_Config.uVector);
}

GraphicsDevice::GraphicsDevice(const GraphicsConfig &cfg) : m_pState(std::make_unique<State>(cfg))
{
}

// Defined here, where State is a complete type, because unique_ptr needs that to delete it.
GraphicsDevice::~GraphicsDevice() = default;

// No lock is needed: the pointer is set in the constructor and does not change afterwards.
uint8_t *GraphicsDevice::VRAM() const
{
    return m_pState->m_pbVRAM;
}

uint32_t GraphicsDevice::VRAMSize() const
{
    return m_pState->m_Config.cbVRAM;
}

// Null detaches the host. Its callbacks run under this lock, so once the call returns, no other
// thread is still inside the previous host.
void GraphicsDevice::SetHost(GraphicsHost *pHost)
{
    std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
    m_pState->m_pHost = pHost;
}

// Affects commands submitted from now on. Those already in m_Pending stay there and still have to
// be completed.
void GraphicsDevice::SetCompletionPolicy(CompletionPolicy enmPolicy)
{
    std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
    m_pState->m_enmPolicy = enmPolicy;
}

// The status is read when a command is answered, not when it is submitted, so it also applies to
// commands already pending.
void GraphicsDevice::SetCompletionStatus(int32_t rc)
{
    std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
    m_pState->m_rcCompletion = rc;
}

void GraphicsDevice::SetVhwaCaps(const VhwaHostCaps &caps)
{
    std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
    m_pState->m_VhwaCaps = caps;
}

// The monitor count does more than answer the query: it also bounds the screen indexes accepted in
// view, screen and enable commands.
void GraphicsDevice::SetQueryAnswers(uint32_t cMonitors, uint32_t cbHostAreaWanted)
{
    std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
    m_pState->m_cMonitors = cMonitors;
    m_pState->m_cbHostAreaWanted = cbHostAreaWanted;
}

uint16_t GraphicsDevice::ModeRegister(uint16_t uIndex) const
{
    std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
    return uIndex < 16 ? m_pState->m_au16Regs[uIndex] : 0;
}

// The entries are moved out and the log is then cleared, so a submission is returned once.
std::vector<GraphicsSubmission> GraphicsDevice::TakeSubmissions()
{
    std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
    std::vector<GraphicsSubmission> v(std::make_move_iterator(m_pState->m_Submissions.begin()),
                                      std::make_move_iterator(m_pState->m_Submissions.end()));
    m_pState->m_Submissions.clear();
    return v;
}

GraphicsChannelState GraphicsDevice::ChannelState() const
{
    std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
    return m_pState->m_Channel;
}

uint32_t GraphicsDevice::HostFlags() const
{
    std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
    uint32_t const off = m_pState->m_Channel.offHostFlags;
    if (off == HGSMIOFFSET_VOID)
        return 0;
    return __atomic_load_n(reinterpret_cast<uint32_t *>(m_pState->m_pbVRAM + off), __ATOMIC_ACQUIRE);
}

// Drains at once, whatever number of flushes is being held, and does not use up that number.
void GraphicsDevice::DrainRings()
{
    std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
    for (auto const &[uScreen, offRing] : std::map<unsigned, uint32_t>(m_pState->m_Rings))
        m_pState->DrainRingLocked(uScreen, offRing);
}

// Replaces the remaining count instead of adding to it, so 0 ends the hold.
void GraphicsDevice::HoldRingsOnFlush(unsigned cFlushes)
{
    std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
    m_pState->m_cFlushesHeld = cFlushes;
}

// Returns the buffer's offset, or HGSMIOFFSET_VOID if the guest has set no area or no gap is large
// enough. By the time it returns, the guest may already have taken the buffer.
uint32_t GraphicsDevice::PostHostBuffer(uint8_t u8Channel, uint16_t u16Info, const void *pvData, uint32_t cbData)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
        State &s = *m_pState;
        uint32_t const cbArea = s.m_Channel.cbHostArea;
        if (!cbArea || cbData > cbArea - HGSMI_BUFFER_OVERHEAD)
            return HGSMIOFFSET_VOID;
        // First fit between the buffers the guest still holds, 8-byte aligned.
        uint32_t const cbBuffer = (cbData + HGSMI_BUFFER_OVERHEAD + 7) & ~7u;
        uint32_t off = s.m_Channel.offHostArea;
        // The walk needs the reservations in ascending order. Take an area at 0x1000 with 0x40
        // bytes used at 0x1000 and at 0x1080: a request for 0x40 moves past the first to 0x1040,
        // ends exactly at 0x1080 and is placed there.
        for (auto const &[offUsed, cbUsed] : s.m_HostAreaUsed)
        {
            if (uint64_t(off) + cbBuffer <= offUsed)
                break;
            off = std::max(off, offUsed + cbUsed);
        }
        if (uint64_t(off) + cbBuffer > uint64_t(s.m_Channel.offHostArea) + cbArea)
            return HGSMIOFFSET_VOID;
        s.m_HostAreaUsed[off] = cbBuffer;
        auto *pHeader = reinterpret_cast<HGSMIBufferHeader *>(s.m_pbVRAM + off);
        *pHeader = HGSMIBufferHeader{cbData, 0, u8Channel, u16Info, {}};
        memcpy(pHeader + 1, pvData, cbData);
        HGSMIBufferTail Tail{0, 0};   // at any alignment behind the data
        // The checksum field is still 0 while the sum is computed, and the header must be complete
        // by then because it is part of the input.
        Tail.u32Checksum = HGSMIChecksum(off, pHeader, &Tail);
        memcpy(reinterpret_cast<uint8_t *>(pHeader + 1) + cbData, &Tail, sizeof(Tail));
        s.m_HostQueue.push_back(off);
        s.SetHostFlagsLocked(HGSMIHOSTFLAGS_COMMANDS_PENDING | HGSMIHOSTFLAGS_IRQ, 0);
        // The parameter is reused to carry the offset out of the locked block.
        cbData = off;
    }
    // The host's thread holds nothing of the guest's: the guest takes the command on it.
    m_pState->RaiseLine(true);
    return cbData;
}

std::vector<uint32_t> GraphicsDevice::TakeReturnedHostBuffers()
{
    std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
    return std::exchange(m_pState->m_HostReturned, {});
}

size_t GraphicsDevice::CompletePending()
{
    size_t c;
    {
        std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
        State &s = *m_pState;
        c = s.m_Pending.size();
        // With nothing pending, neither the flag nor the interrupt is raised.
        if (!c)
            return 0;
        // Replies are written before the offsets are queued, since the guest may read a buffer as
        // soon as it gets its offset.
        for (uint32_t off : s.m_Pending)
            s.AnswerCommandLocked(off);
        s.m_Completed.insert(s.m_Completed.end(), s.m_Pending.begin(), s.m_Pending.end());
        s.m_Pending.clear();
        s.SetHostFlagsLocked(HGSMIHOSTFLAGS_GCOMMAND_COMPLETED | HGSMIHOSTFLAGS_IRQ, 0);
    }
    m_pState->RaiseLine();
    return c;
}

void GraphicsDevice::CompleteVhwa(void *pvCmd)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
        State &s = *m_pState;
        // Undoes the step from header to data: the host was given the address just behind the
        // header, so subtracting the memory base and the header size gives the offset that was
        // submitted.
        uint32_t const off = uint32_t(static_cast<uint8_t *>(pvCmd) - s.m_pbVRAM) - sizeof(HGSMIBufferHeader);
        // A command that is not pending, such as one completed twice, is ignored without an
        // interrupt. No reply is written here either: the host that processed the command leaves
        // its own result in the buffer.
        if (!s.m_Pending.erase(off))
            return;
        s.m_Completed.push_back(off);
        s.SetHostFlagsLocked(HGSMIHOSTFLAGS_GCOMMAND_COMPLETED | HGSMIHOSTFLAGS_IRQ, 0);
    }
    m_pState->RaiseLine();
}

void GraphicsDevice::CompleteCr(void *pvCmd, int32_t)
{
    // The command's status is the 3D stack's business, inside its buffer: the device only hands
    // the buffer back.
    CompleteVhwa(pvCmd);
}

// Sets the interrupt flag without queuing anything, so the guest gets an interrupt but finds no
// new offset from this call.
bool GraphicsDevice::RaiseInterrupt()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_pState->m_Lock);
        m_pState->SetHostFlagsLocked(HGSMIHOSTFLAGS_IRQ, 0);
    }
    return m_pState->RaiseLine();
}

} // namespace guestdev
