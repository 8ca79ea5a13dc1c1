// Scalar types of the COM binary interface. Their sizes are those of the interface
// definitions, not of the host's C types: LONG is 32 bits on every host.
#pragma once

#include <cstdint>

using BOOL = int32_t;
using BYTE = uint8_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG64 = int64_t;
using ULONG64 = uint64_t;
using LCID = uint32_t;
using DISPID = int32_t;

static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4);

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
