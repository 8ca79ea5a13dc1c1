// The machine's keyboard and mouse on the PS/2 controller model.
//
// The port here is the system's part of the guest: it sets the controller up (both interrupts,
// the mouse reporting), takes each byte at its interrupt, keeps the keyboard's bytes and makes
// the mouse's three-byte packets into records that go up the mouse's stack, through the filters
// (the guest's mouse filter puts the host's position in them) to the class driver.
#include "machine-input.h"

#include <i8042/controller.h>
#include <inputclass/mouse-class.h>
#include <inputclass/mouse-port.h>

#include <nt/hal.h>
#include <nt/input.h>
#include <nt/io.h>
#include <nt/sim.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <tuple>

namespace guestmachine {

namespace {

constexpr char16_t kwszMouseId[] = u"ACPI\\PNP0F13";
constexpr size_t kcLastKeys = 64;
constexpr size_t kcLastRecords = 16;
constexpr USHORT kMiddleDown = 0x0010, kMiddleUp = 0x0020;

void portWrite(uint16_t uPort, uint8_t b)
{
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{uPort}), b);
}

uint8_t portRead(uint16_t uPort)
{
    return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{uPort}));
}

} // namespace

struct MachineInput::Impl
{
    i8042::Controller ctl;
    std::unique_ptr<inputclass::MousePort> pPort;
    std::unique_ptr<inputclass::MouseClass> pClass;
    PDEVICE_OBJECT pPdo = nullptr;
    PKINTERRUPT pKbdInterrupt = nullptr, pMouseInterrupt = nullptr;
    KSPIN_LOCK interruptLock{};

    std::mutex inputLock;   ///< one host event at a time, from the packets to their records

    std::mutex lock;        ///< what follows: the interrupts' and the verb's
    uint64_t cKeys = 0;
    std::deque<uint8_t> lastKeys;
    uint8_t abPacket[3] = {};
    unsigned cPacket = 0;
    uint8_t fPortButtons = 0;
    std::vector<MOUSE_INPUT_DATA> packets;   ///< made at the interrupts, not yet up the stack
    uint64_t cRecords = 0;
    std::deque<MOUSE_INPUT_DATA> lastRecords;
    bool fPress = false;
    MOUSE_INPUT_DATA lastPress{};

    static BOOLEAN KeyboardIsr(PKINTERRUPT, PVOID pv)
    {
        auto *p = static_cast<Impl *>(pv);
        uint8_t const bStatus = portRead(i8042::kCommandPort);
        if ((bStatus & (i8042::kStatusOutputFull | i8042::kStatusAuxData)) != i8042::kStatusOutputFull)
            return FALSE;
        uint8_t const b = portRead(i8042::kDataPort);
        std::lock_guard<std::mutex> guard(p->lock);
        p->cKeys++;
        p->lastKeys.push_back(b);
        if (p->lastKeys.size() > kcLastKeys)
            p->lastKeys.pop_front();
        return TRUE;
    }

    static BOOLEAN MouseIsr(PKINTERRUPT, PVOID pv)
    {
        auto *p = static_cast<Impl *>(pv);
        uint8_t const bStatus = portRead(i8042::kCommandPort);
        if ((bStatus & (i8042::kStatusOutputFull | i8042::kStatusAuxData))
            != (i8042::kStatusOutputFull | i8042::kStatusAuxData))
            return FALSE;
        uint8_t const b = portRead(i8042::kDataPort);
        std::lock_guard<std::mutex> guard(p->lock);
        // A packet starts with its always-set bit 3 and, here, no overflow bits; anything else
        // between packets (an acknowledgement, the mouse's reset) is no movement.
        if (p->cPacket == 0 && (b & 0xC8) != 0x08)
            return TRUE;
        p->abPacket[p->cPacket++] = b;
        if (p->cPacket == 3)
        {
            p->cPacket = 0;
            p->packets.push_back(p->Record());
        }
        return TRUE;
    }

    /** The record of the packet taken: the movement (screen directions) and the button changes. */
    MOUSE_INPUT_DATA Record()
    {
        uint8_t const b0 = abPacket[0];
        MOUSE_INPUT_DATA d{};
        d.Flags = MOUSE_MOVE_RELATIVE;
        d.LastX = LONG(abPacket[1]) - (b0 & 0x10 ? 256 : 0);
        d.LastY = -(LONG(abPacket[2]) - (b0 & 0x20 ? 256 : 0));
        uint8_t const fButtons = b0 & 0x07, fChanged = fButtons ^ fPortButtons;
        static constexpr USHORT s_aDown[3] = {MOUSE_LEFT_BUTTON_DOWN, MOUSE_RIGHT_BUTTON_DOWN, kMiddleDown};
        static constexpr USHORT s_aUp[3] = {MOUSE_LEFT_BUTTON_UP, MOUSE_RIGHT_BUTTON_UP, kMiddleUp};
        for (unsigned i = 0; i < 3; i++)
            if (fChanged & (1u << i))
                d.ButtonFlags |= fButtons & (1u << i) ? s_aDown[i] : s_aUp[i];
        d.RawButtons = fButtons;
        fPortButtons = fButtons;
        return d;
    }

    /** The records the class driver got since the last call, into the counts. */
    void TakeRecordsLocked()
    {
        for (const MOUSE_INPUT_DATA &d : pClass->TakeRecords(pPdo))
        {
            cRecords++;
            lastRecords.push_back(d);
            if (lastRecords.size() > kcLastRecords)
                lastRecords.pop_front();
            if (d.ButtonFlags & (MOUSE_LEFT_BUTTON_DOWN | MOUSE_RIGHT_BUTTON_DOWN | kMiddleDown))
            {
                lastPress = d;
                fPress = true;
            }
        }
    }
};

MachineInput::MachineInput(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}

std::unique_ptr<MachineInput> MachineInput::Start(const std::vector<_DRIVER_OBJECT *> &filters, std::string *pError)
{
    // Made first: whatever of it started, its end takes down.
    std::unique_ptr<MachineInput> pInput(new MachineInput(std::make_unique<Impl>()));
    Impl &d = *pInput->m_pImpl;
    // Both interrupts, translation, the system flag; then the mouse reports. Its acknowledgement
    // is taken by polling, before the interrupts are connected.
    portWrite(i8042::kCommandPort, 0x60);
    portWrite(i8042::kDataPort, 0x47);
    portWrite(i8042::kCommandPort, 0xD4);
    portWrite(i8042::kDataPort, 0xF4);
    for (int i = 0; i < 16 && (portRead(i8042::kCommandPort) & i8042::kStatusOutputFull); i++)
        portRead(i8042::kDataPort);
    KeInitializeSpinLock(&d.interruptLock);
    for (auto [ppInterrupt, pfnIsr, uVector] :
         {std::tuple{&d.pKbdInterrupt, &Impl::KeyboardIsr, i8042::kKeyboardVector},
          std::tuple{&d.pMouseInterrupt, &Impl::MouseIsr, i8042::kMouseVector}})
        if (!NT_SUCCESS(IoConnectInterrupt(ppInterrupt, pfnIsr, &d, &d.interruptLock, uVector, 5, 5, Latched, FALSE, 1,
                                           FALSE)))
        {
            *ppInterrupt = nullptr;
            *pError = "the PS/2 controller's interrupts cannot be connected";
            return nullptr;
        }

    // The stack is built in its order: the port, the filters, the class driver.
    d.pPort = std::make_unique<inputclass::MousePort>(kwszMouseId);
    for (_DRIVER_OBJECT *pFilter : filters)
        ntsim::RegisterHardwareId(kwszMouseId, pFilter);
    d.pClass = std::make_unique<inputclass::MouseClass>(kwszMouseId);
    NTSTATUS rc = STATUS_SUCCESS;
    d.pPdo = ntsim::PnpCreateDevice(kwszMouseId, inputclass::MousePort::Ps2BootConfig(), &rc);
    if (!d.pPdo || ntsim::PnpStart(d.pPdo, {}, {}) != STATUS_SUCCESS)
    {
        *pError = "the PS/2 mouse did not start";
        return nullptr;
    }
    return pInput;
}

MachineInput::~MachineInput()
{
    Impl &d = *m_pImpl;
    if (d.pPdo)
        ntsim::PnpRemove(d.pPdo, false);
    d.pClass.reset();
    d.pPort.reset();
    if (d.pMouseInterrupt)
        IoDisconnectInterrupt(d.pMouseInterrupt);
    if (d.pKbdInterrupt)
        IoDisconnectInterrupt(d.pKbdInterrupt);
}

void MachineInput::Keys(const std::vector<uint8_t> &codes)
{
    std::lock_guard<std::mutex> guard(m_pImpl->inputLock);
    m_pImpl->ctl.Type(codes);
}

void MachineInput::Move(int32_t dx, int32_t dy, int32_t dz, uint32_t fButtons)
{
    (void)dz;   // three-byte packets: the port does not turn the wheel on
    Impl &d = *m_pImpl;
    std::lock_guard<std::mutex> guard(d.inputLock);
    // A packet moves at most 255 either way: a longer movement is several packets, the last
    // with what is left. Upwards is positive for the mouse.
    std::vector<uint8_t> bytes;
    int64_t x = dx, y = -int64_t(dy);
    do
    {
        int32_t const px = int32_t(std::clamp<int64_t>(x, -255, 255));
        int32_t const py = int32_t(std::clamp<int64_t>(y, -255, 255));
        x -= px;
        y -= py;
        bytes.push_back(uint8_t(0x08 | (fButtons & 0x07) | (px < 0 ? 0x10 : 0) | (py < 0 ? 0x20 : 0)));
        bytes.push_back(uint8_t(px & 0xff));
        bytes.push_back(uint8_t(py & 0xff));
    } while ((x || y) && bytes.size() < 3 * 64);
    d.ctl.Move(bytes);
    std::vector<MOUSE_INPUT_DATA> packets;
    {
        std::lock_guard<std::mutex> lock(d.lock);
        packets.swap(d.packets);
    }
    if (!packets.empty())
        d.pPort->Produce(d.pPdo, std::move(packets));
    std::lock_guard<std::mutex> lock(d.lock);
    d.TakeRecordsLocked();
}

std::string MachineInput::Verb(const std::vector<std::string> &args, int *piExit)
{
    Impl &d = *m_pImpl;
    if (args.size() != 1 || args[0] != "input")
    {
        *piExit = 2;
        return {};
    }
    std::lock_guard<std::mutex> guard(d.lock);
    d.TakeRecordsLocked();
    std::string text = "keys " + std::to_string(d.cKeys) + ":";
    char sz[96];
    for (uint8_t b : d.lastKeys)
    {
        std::snprintf(sz, sizeof(sz), " %02x", b);
        text += sz;
    }
    text += "\nrecords " + std::to_string(d.cRecords) + "\n";
    auto const record = [&](const char *pszWhat, const MOUSE_INPUT_DATA &r) {
        std::snprintf(sz, sizeof(sz), "%s %s %ld %ld buttons %#x\n", pszWhat,
                      r.Flags & MOUSE_MOVE_ABSOLUTE ? "absolute" : "relative", long(r.LastX), long(r.LastY),
                      unsigned(r.ButtonFlags));
        text += sz;
    };
    for (const MOUSE_INPUT_DATA &r : d.lastRecords)
        record("record", r);
    if (d.fPress)
        record("press", d.lastPress);
    *piExit = 0;
    return text;
}

bool MachineInputIsFilter(_DRIVER_OBJECT *pDriver)
{
    return pDriver && pDriver->DriverExtension && pDriver->DriverExtension->AddDevice;
}

} // namespace guestmachine
