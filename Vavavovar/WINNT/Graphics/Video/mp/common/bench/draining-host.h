// A graphics host for the video benchmarks: it turns every ring on and takes updates without
// keeping them (counting their bytes), so the guest side's cost is what is measured.
#pragma once

#include <guestdev/graphics-host.h>

#include <QuilDev/QLVA.h>

#include <cstdint>

namespace simvideo {

class DrainingHost final : public guestdev::GraphicsHost
{
public:
    int QlvaEnable(unsigned, void *pvHostFlags) override
    {
        guestdev::WriteQlvaHostFlags(pvHostFlags, QLVA_SCREEN_EVENTS_ON, 0);
        return 0;
    }
    void QlvaDisable(unsigned) override {}
    void QlvaUpdateBegin(unsigned) override {}
    void QlvaUpdateProcess(unsigned, const void *, size_t cb) override { cbSeen += cb; }
    void QlvaUpdateEnd(unsigned, int32_t, int32_t, uint32_t, uint32_t) override {}
    int QlvaResize(const QLVAINFOVIEW &, const QLVAINFOSCREEN &, void *) override { return 0; }
    int QlvaMousePointerShape(bool, bool, uint32_t, uint32_t, uint32_t, uint32_t, const void *) override { return 0; }
    void ModeSet(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void VhwaCommandProcess(void *) override {}
    void CrCommandProcess(void *, uint32_t) override {}
    void CrControlProcess(void *, uint32_t) override {}
    uint64_t cbSeen = 0;
};

} // namespace simvideo
