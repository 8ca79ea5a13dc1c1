// The parameter record of host-guest service calls as the host side passes it (24 bytes):
// host code, the communication manager and the service libraries exchange arrays of it. The
// guest side includes this header for the host form of its records, so it stays free of
// anything but the fixed-width types and keeps its layout in 32-bit builds too.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QUIL_HGCM_SVC_PARM_INVALID = 0;
inline constexpr uint32_t QUIL_HGCM_SVC_PARM_32BIT = 1;
inline constexpr uint32_t QUIL_HGCM_SVC_PARM_64BIT = 2;
inline constexpr uint32_t QUIL_HGCM_SVC_PARM_PTR = 3;

/**
 * Type 1: a u32 at offset 8; type 2: a u64 at offset 8; type 3: a u32 size at offset 8 and a
 * pointer at offset 16. The value area is 8-aligned in every build, so the offsets hold for
 * 32-bit code as well.
 */
struct QUILHGCMSVCPARM
{
    uint32_t type;
    union alignas(8)
    {
        uint32_t uint32;
        uint64_t uint64;
        struct
        {
            uint32_t size;
            alignas(8) void *addr;
        } pointer;
    } u;
};
/** The name the console's callers use for the same record. */
using HGCMServiceParameter = QUILHGCMSVCPARM;

static_assert(sizeof(QUILHGCMSVCPARM) == 24);
static_assert(offsetof(QUILHGCMSVCPARM, type) == 0);
static_assert(offsetof(QUILHGCMSVCPARM, u) == 8);
static_assert(offsetof(QUILHGCMSVCPARM, u.uint32) == 8);
static_assert(offsetof(QUILHGCMSVCPARM, u.uint64) == 8);
static_assert(offsetof(QUILHGCMSVCPARM, u.pointer.size) == 8);
static_assert(offsetof(QUILHGCMSVCPARM, u.pointer.addr) == 16);
