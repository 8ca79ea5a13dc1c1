// What the video drivers' fuzz targets share: a graphics host that keeps nothing (a long run
// must not grow), the guest driver started on the integration device, the end of the run on a
// kernel check, and the reader of an input's steps.
#pragma once

#include <guestdev/graphics-host.h>
#include <guestdev/integration-device.h>

#include <QuilDev/QLVA.h>

#include <nt/pnp.h>
#include <nt/sim.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace video_fuzz {

/** The host of the graphics device, keeping nothing of what it is handed. */
class QuietHost : public guestdev::GraphicsHost
{
public:
    int QlvaEnable(unsigned, void *pvHostFlags) override
    {
        guestdev::WriteQlvaHostFlags(pvHostFlags, QLVA_SCREEN_EVENTS_ON, 0);
        return 0;
    }
    void QlvaDisable(unsigned) override {}
    void QlvaUpdateBegin(unsigned) override {}
    void QlvaUpdateProcess(unsigned, const void *, size_t) override {}
    void QlvaUpdateEnd(unsigned, int32_t, int32_t, uint32_t, uint32_t) override {}
    int QlvaResize(const QLVAINFOVIEW &, const QLVAINFOSCREEN &, void *) override { return 0; }
    int QlvaMousePointerShape(bool, bool, uint32_t, uint32_t, uint32_t, uint32_t, const void *) override { return 0; }
    void ModeSet(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void VhwaCommandProcess(void *) override {}
    void CrCommandProcess(void *, uint32_t) override {}
    void CrControlProcess(void *, uint32_t) override {}
};

/** Every kernel check that fired ends the run as a crash. */
inline void FailOnKernelChecks(const char *pszWhen)
{
    std::vector<std::string> const failures = ntsim::TakeFailures();
    for (const std::string &s : failures)
        std::fprintf(stderr, "kernel check %s: %s\n", pszWhen, s.c_str());
    if (!failures.empty())
        std::abort();
}

/** The guest driver image loaded and its device started on the integration device (the video
 *  miniports' host queries go through it). */
inline void StartGuestDriver(const char *pszImage, guestdev::IntegrationDevice &dev)
{
    static constexpr char16_t s_wszHardwareId[] = u"PCI\\VEN_80EE&DEV_CAFE";
    NTSTATUS rc = STATUS_SUCCESS;
    PDRIVER_OBJECT pGuest = ntsim::LoadDriver(pszImage, u"\\Driver\\QuilGuest", &rc);
    if (!pGuest)
        std::abort();
    ntsim::RegisterHardwareId(s_wszHardwareId, pGuest);
    PDEVICE_OBJECT pPdo = ntsim::PnpCreateDevice(s_wszHardwareId, &rc);
    if (!pPdo || ntsim::PnpStart(pPdo, dev.Resources(), dev.Resources()) != STATUS_SUCCESS)
        std::abort();
}

/** Reads an input front to back; past its end every read gives zeros. A step is a byte choosing
 *  it, a byte of argument, a 16-bit size and that many bytes of data. */
class Input
{
public:
    Input(const uint8_t *pb, size_t cb) : m_pb(pb), m_cb(cb) {}
    bool Done() const { return m_off >= m_cb; }
    /** Skips four zero bytes where a step would begin (or the zeros that end the input): they
     *  are padding. Mutation leaves long runs of zeros, which as steps would each repeat the
     *  same call with nothing in it (step 0 with no data); that step takes another step byte. */
    bool SkipPadding()
    {
        size_t const cb = std::min<size_t>(4, m_cb - std::min(m_off, m_cb));
        for (size_t i = 0; i < cb; i++)
            if (m_pb[m_off + i])
                return false;
        m_off += cb;
        return cb != 0;
    }
    uint8_t U8() { return m_off < m_cb ? m_pb[m_off++] : 0; }
    uint16_t U16()
    {
        uint16_t const lo = U8();
        return uint16_t(lo | (U8() << 8));
    }
    std::vector<uint8_t> Bytes(size_t cb)
    {
        cb = std::min(cb, m_cb - std::min(m_off, m_cb));
        std::vector<uint8_t> v(m_pb + m_off, m_pb + m_off + cb);
        m_off += cb;
        return v;
    }

private:
    const uint8_t *m_pb;
    size_t m_cb;
    size_t m_off = 0;
};

/** A value at an offset of a step's data; zeros past its end. */
template <typename T>
T At(const std::vector<uint8_t> &v, size_t off)
{
    T t{};
    if (off < v.size())
        std::memcpy(&t, v.data() + off, std::min(sizeof(T), v.size() - off));
    return t;
}

} // namespace video_fuzz
