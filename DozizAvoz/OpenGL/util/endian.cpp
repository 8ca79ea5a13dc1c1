// Byte-order helpers.
#include "cr_endian.h"

#include <bit>
#include <cstdint>

extern "C" int crDetermineEndianness(void)
{
    return 0;
}

extern "C" double SWAPDOUBLE(double d)
{
    return std::bit_cast<double>(__builtin_bswap64(std::bit_cast<uint64_t>(d)));
}
