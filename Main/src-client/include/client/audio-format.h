// The 32-bit sample format word of the remote display audio channel: rate in bits 0 to 15,
// channels in bits 16 to 19, bits per sample in bits 20 to 27 and one flag in bit 28, whose
// meaning depends on the direction: set for signed samples in what the guest plays, set for
// unsigned samples in what a client records. One helper per direction keeps the two apart.
#pragma once

#include <cstdint>

namespace audiofmt {

constexpr uint32_t fieldsOf(uint32_t uSampleHz, uint32_t cChannels, uint32_t cBits) noexcept
{
    return (uSampleHz & 0xffff) | (cChannels & 0xf) << 16 | (cBits & 0xff) << 20;
}

} // namespace audiofmt

/** The format of the guest's played audio: bit 28 for signed samples. */
constexpr uint32_t audioFormatOut(uint32_t uSampleHz, uint32_t cChannels, uint32_t cBits, bool fSigned) noexcept
{
    return audiofmt::fieldsOf(uSampleHz, cChannels, cBits) | (fSigned ? UINT32_C(1) << 28 : 0);
}

/** The format of a client's recorded audio: bit 28 for unsigned samples. */
constexpr uint32_t audioFormatIn(uint32_t uSampleHz, uint32_t cChannels, uint32_t cBits, bool fUnsigned) noexcept
{
    return audiofmt::fieldsOf(uSampleHz, cChannels, cBits) | (fUnsigned ? UINT32_C(1) << 28 : 0);
}

static_assert(audioFormatOut(22050, 2, 8, false) == 0x00825622);
static_assert(audioFormatOut(44100, 1, 16, true) == 0x1101AC44);
