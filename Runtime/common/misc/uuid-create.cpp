// New random UUIDs (user mode). The 122 random bits come from the kernel's random source
// (getrandom, which blocks only until that source is first seeded after boot).
#include <rt/err.h>
#include <rt/uuid.h>

#include <sys/random.h>

#include <cerrno>

namespace {

// Fills the whole buffer; getrandom may return fewer bytes or be interrupted by a signal.
int fillRandom(void *pv, size_t cb) noexcept
{
    auto *pb = static_cast<uint8_t *>(pv);
    while (cb > 0)
    {
        ssize_t const cbGot = getrandom(pb, cb, 0);
        if (cbGot < 0)
        {
            if (errno == EINTR)
                continue;
            return RTErrConvertFromErrno(static_cast<unsigned>(errno));
        }
        pb += cbGot;
        cb -= static_cast<size_t>(cbGot);
    }
    return VINF_SUCCESS;
}

} // namespace

int RTUuidCreate(PRTUUIDVALUE pUuid) noexcept
{
    if (!RT_VALID_PTR(pUuid))
        return VERR_INVALID_PARAMETER;
    RTUUIDVALUE Uuid;
    int const rc = fillRandom(&Uuid, sizeof(Uuid));
    if (RT_FAILURE(rc))
        return rc;
    // Version 4 in the top nibble of time_hi_and_version, variant 10 in the top bits of
    // clock_seq_hi_and_reserved: the text then reads xxxxxxxx-xxxx-4xxx-[89ab]xxx-...
    Uuid.u16TimeHiAndVersion = static_cast<uint16_t>((Uuid.u16TimeHiAndVersion & 0x0FFF) | 0x4000);
    Uuid.u8ClockSeqHiAndReserved = static_cast<uint8_t>((Uuid.u8ClockSeqHiAndReserved & 0x3F) | 0x80);
    *pUuid = Uuid;
    return VINF_SUCCESS;
}
