// Simple case mapping of single code points.
#include <rt/uni.h>

#include "uni-case-tables.h"

using namespace rt::uni;

RTUNICP RTUniCpToUpper(RTUNICP cp) noexcept
{
    return rtUniCpUpper(cp);
}

RTUNICP RTUniCpToLower(RTUNICP cp) noexcept
{
    return rtUniCpLower(cp);
}
