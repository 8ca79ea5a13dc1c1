// A set of up to 256 CPUs.
#pragma once

#include <rt/types.h>

struct RTCPUSET
{
    uint64_t bmSet[4];
};
using PRTCPUSET = RTCPUSET *;
using PCRTCPUSET = const RTCPUSET *;
