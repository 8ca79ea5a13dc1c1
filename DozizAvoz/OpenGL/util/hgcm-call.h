// One host-guest call record as the guest driver takes it: the call header, then the
// parameters in the caller's form (16 bytes for 64-bit callers, 12 for 32-bit ones). One
// serialiser per form; the transport uses the form of its own build.
#pragma once

#include <QuilDev/HGCM.h>
#include <guestdev/guest-port.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

/** Room for the largest call the transport makes (four parameters). */
inline constexpr uint32_t kCrHgcmMaxParms = 4;

template <typename Parm>
class CrHgcmCall
{
public:
    /** The result word is preset to VERR_WRONG_ORDER, as the driver's callers do. */
    CrHgcmCall(uint32_t idClient, uint32_t uFunction, uint32_t cParms)
    {
        std::memset(m_ab, 0, sizeof(m_ab));
        m_cParms = cParms;
        QuilGuestHGCMCallInfo info{ -22, idClient, uFunction, cParms };
        std::memcpy(m_ab, &info, sizeof(info));
    }

    void u32(uint32_t i, uint32_t v)
    {
        Parm p{};
        p.type = HGCM_PT_U32;
        p.u.value32 = v;
        put(i, p);
    }
    void u64(uint32_t i, uint64_t v)
    {
        Parm p{};
        p.type = HGCM_PT_U64;
        p.u.value64 = v;
        put(i, p);
    }
    /** A buffer to the host. */
    void in(uint32_t i, const void *pv, uint32_t cb) { buffer(i, HGCM_PT_LIN_IN, pv, cb); }
    /** A buffer from the host. */
    void out(uint32_t i, void *pv, uint32_t cb) { buffer(i, HGCM_PT_LIN_OUT, pv, cb); }

    int32_t result() const { return info().result; }
    uint32_t value32(uint32_t i) const { return get(i).u.value32; }

    void *data() { return m_ab; }
    const uint8_t *bytes() const { return m_ab; }
    uint32_t size() const { return static_cast<uint32_t>(sizeof(QuilGuestHGCMCallInfo) + m_cParms * sizeof(Parm)); }

private:
    QuilGuestHGCMCallInfo info() const
    {
        QuilGuestHGCMCallInfo i;
        std::memcpy(&i, m_ab, sizeof(i));
        return i;
    }
    Parm get(uint32_t i) const
    {
        Parm p;
        std::memcpy(&p, m_ab + sizeof(QuilGuestHGCMCallInfo) + i * sizeof(Parm), sizeof(p));
        return p;
    }
    void put(uint32_t i, const Parm &p)
    {
        std::memcpy(m_ab + sizeof(QuilGuestHGCMCallInfo) + i * sizeof(Parm), &p, sizeof(p));
    }
    void buffer(uint32_t i, uint32_t type, const void *pv, uint32_t cb)
    {
        Parm p{};
        p.type = type;
        p.u.Pointer.size = cb;
        // The 12-byte form carries 32-bit addresses: only 32-bit callers use it.
        p.u.Pointer.linearAddr = static_cast<decltype(p.u.Pointer.linearAddr)>(reinterpret_cast<uintptr_t>(pv));
        put(i, p);
    }

    uint8_t m_ab[sizeof(QuilGuestHGCMCallInfo) + kCrHgcmMaxParms * sizeof(HGCMFunctionParameter)];
    uint32_t m_cParms;
};

/** The form and the call control of this build. */
using CrHgcmNativeCall = CrHgcmCall<std::conditional_t<sizeof(void *) == 8, HGCMFunctionParameter, HGCMFunctionParameter32>>;
inline constexpr bool kCrHgcm64 = sizeof(void *) == 8;
inline constexpr uint32_t kCrHgcmIoctlCall = kCrHgcm64 ? guestdev::kIoctlHgcmCall : guestdev::kIoctlHgcmCall32;
inline constexpr uint32_t kCrHgcmIoctlConnect = kCrHgcm64 ? guestdev::kIoctlHgcmConnect : guestdev::kIoctlHgcmConnect32;
inline constexpr uint32_t kCrHgcmIoctlDisconnect = kCrHgcm64 ? guestdev::kIoctlHgcmDisconnect : guestdev::kIoctlHgcmDisconnect32;
