// A graphics host for guest-only tests: it records what the device hands up, answers enable and
// pointer requests with settable statuses, and writes a ring's host flags on enable as the host
// display does.
#pragma once

#include <guestdev/graphics-host.h>

#include <QuilDev/QLVA.h>

#include <mutex>
#include <string>
#include <vector>

namespace guestdev {

class RecordingGraphicsHost final : public GraphicsHost
{
public:
    struct Update
    {
        unsigned uScreen;
        std::vector<uint8_t> abRecord;
        int32_t x, y;
        uint32_t cx, cy;
    };
    struct Resize
    {
        QLVAINFOVIEW view;
        QLVAINFOSCREEN screen;
        void *pvVRAM;
    };
    struct Pointer
    {
        bool fVisible, fAlpha;
        uint32_t xHot, yHot, cx, cy;
        std::vector<uint8_t> abShape;
    };
    struct Mode
    {
        uint32_t cx, cy, cBits, cbLine;
    };

    /** What an enable answers, and the host flags it writes then (events, supported orders). */
    int rcEnable = 0;
    uint32_t fEnableEvents = QLVA_SCREEN_EVENTS_ON;
    uint32_t fSupportedOrders = 0;
    int rcPointer = 0;

    int QlvaEnable(unsigned uScreen, void *pvHostFlags) override;
    void QlvaDisable(unsigned uScreen) override;
    void QlvaUpdateBegin(unsigned uScreen) override;
    void QlvaUpdateProcess(unsigned uScreen, const void *pvCmd, size_t cbCmd) override;
    void QlvaUpdateEnd(unsigned uScreen, int32_t x, int32_t y, uint32_t cx, uint32_t cy) override;
    int QlvaResize(const QLVAINFOVIEW &view, const QLVAINFOSCREEN &screen, void *pvVRAM) override;
    int QlvaMousePointerShape(bool fVisible, bool fAlpha, uint32_t xHot, uint32_t yHot, uint32_t cx, uint32_t cy,
                              const void *pvShape) override;
    void ModeSet(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t cbLine) override;
    void VhwaCommandProcess(void *pvCmd) override;
    void CrCommandProcess(void *pvCmd, uint32_t cbCmd) override;
    void CrControlProcess(void *pvCtl, uint32_t cbCtl) override;

    /** Every call in order, by name ("enable 0", "begin 0", "process 0", "end 0", "disable 0",
     *  "resize 0", "pointer", "mode", "vhwa", "cr", "crctl"). */
    std::vector<std::string> Calls() const;
    std::vector<Update> Updates() const;
    std::vector<Resize> Resizes() const;
    std::vector<Pointer> Pointers() const;
    std::vector<Mode> Modes() const;
    /** Commands handed over (their data addresses), for the test to complete. */
    std::vector<void *> Commands() const;
    void *HostFlags(unsigned uScreen) const;

private:
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Calls;
    std::vector<Update> m_Updates;
    Update m_Current{};
    std::vector<Resize> m_Resizes;
    std::vector<Pointer> m_Pointers;
    std::vector<Mode> m_Modes;
    std::vector<void *> m_Commands;
    std::vector<void *> m_HostFlags;
};

} // namespace guestdev
