// A set of up to 256 CPUs, and the id that names one of them.
#pragma once

#include <rt/types.h>

using RTCPUID = uint32_t;
inline constexpr RTCPUID NIL_RTCPUID = UINT32_MAX;
inline constexpr unsigned RTCPUSET_MAX_CPUS = 256;

struct RTCPUSET
{
    uint64_t bmSet[4];
};
using PRTCPUSET = RTCPUSET *;
using PCRTCPUSET = const RTCPUSET *;
