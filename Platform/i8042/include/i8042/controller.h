// A PS/2 controller model on the simulated kernel's port I/O: the data port 0x60 and the
// command/status port 0x64, the controller command byte and self-tests, a PS/2 keyboard and a
// PS/2 mouse behind it, and the two interrupt lines.
#pragma once

#include <nt/sim.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace i8042 {

inline constexpr uint16_t kDataPort = 0x60;
inline constexpr uint16_t kCommandPort = 0x64;
inline constexpr ULONG kKeyboardVector = 1;
inline constexpr ULONG kMouseVector = 12;

/** Status port bits. */
inline constexpr uint8_t kStatusOutputFull = 0x01;
inline constexpr uint8_t kStatusInputFull = 0x02;
inline constexpr uint8_t kStatusAuxData = 0x20;

/** What the devices behind the controller are and how they answer; change between steps. */
struct Settings
{
    bool fKeyboard = true;          ///< absent: the keyboard never answers
    bool fKeyboardSilent = false;   ///< present but answers nothing (not even a reset)
    unsigned cKeyboardResends = 0;  ///< the next n keyboard bytes are answered 0xFE
    bool fMouse = true;
    bool fMouseSilent = false;
    unsigned cMouseResends = 0;
    bool fWheel = false;            ///< the sample rates 200, 100, 80 then make the identifier 3
    uint8_t bButtons = 2;           ///< the second byte of a status request's answer
    bool fTranslationSticks = true; ///< false: the command byte's bit 0x40 cannot be set
    unsigned cInputBusyReads = 0;   ///< the next n status reads show the input buffer full
};

class Controller final : public ntsim::PortModel
{
public:
    /** Registers the two ports with the simulated kernel (started). Command byte 0x45. */
    Controller();
    ~Controller() override;
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    Settings &Knobs() { return m_Settings; }   ///< under Lock() while a driver runs
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(m_Lock); }

    /** Keyboard bytes (scan codes) and mouse bytes (packets, 0xAA 0x00) sent by the devices;
     *  each raises its line in turn while that interrupt is enabled (see Pump). */
    void Type(const std::vector<uint8_t> &bytes);
    void Move(const std::vector<uint8_t> &bytes);
    /** Raises the line of the waiting byte while its interrupt is enabled and an interrupt
     *  routine takes it; answers the devices gave to written bytes are delivered this way. */
    void Pump();

    uint8_t CommandByte() const;
    /** The bytes each device received since the last call (the controller's own commands and
     *  the 0xD4 prefix not included). */
    std::vector<uint8_t> TakeKeyboardBytes();
    std::vector<uint8_t> TakeMouseBytes();
    /** Bytes waiting in the output buffer. */
    size_t Waiting() const;
    /** The keyboard's typematic byte, indicators and scan-code set; the mouse's sample rate,
     *  resolution and whether it reports. */
    uint8_t Typematic() const;
    uint8_t Indicators() const;
    uint8_t ScanCodeSet() const;
    uint8_t SampleRate() const;
    uint8_t Resolution() const;
    bool MouseEnabled() const;

    uint32_t Read(uint16_t uPort, unsigned cb) override;
    void Write(uint16_t uPort, unsigned cb, uint32_t uValue) override;

    struct DeviceState;

private:
    struct Out
    {
        uint8_t b;
        bool fAux;
    };
    void PushLocked(uint8_t b, bool fAux) { m_Output.push_back({b, fAux}); }
    void ControllerCommandLocked(uint8_t b);
    void KeyboardByteLocked(uint8_t b);
    void MouseByteLocked(uint8_t b);

    mutable std::mutex m_Lock;
    Settings m_Settings;
    std::deque<Out> m_Output;
    uint64_t m_cReads = 0;          ///< data-port reads that took a byte
    uint8_t m_bCommand = 0x45;
    uint8_t m_bPendingCommand = 0;  ///< 0x60 or 0xD4 awaiting its data byte
    std::unique_ptr<DeviceState> m_pState;
};

} // namespace i8042
