// The size of a guest's pointer shape: the AND mask (one bit a pixel, rows padded to whole bytes,
// the mask padded to 4 bytes), then the 32-bit colour image. Width and height come from the guest,
// so the sum is taken in 64 bits and larger sides than any screen are refused by the callers.
#pragma once

#include <cstdint>

/** Pointer shapes larger than this on either side are not passed on. */
inline constexpr uint32_t POINTER_SHAPE_MAX_SIDE = 8192;

inline uint64_t pointerShapeSize(uint32_t cx, uint32_t cy)
{
    uint64_t const cbMask = (uint64_t(cy) * ((uint64_t(cx) + 7) / 8) + 3) & ~uint64_t(3);
    return cbMask + uint64_t(cx) * cy * 4;
}
