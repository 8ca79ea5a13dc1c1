// The pool tags of the request routines: blocks and temporary buffers, and string copies.
#pragma once

#include <nt/types.h>

constexpr ULONG QuilUsbReqTag(const char (&sz)[5]) noexcept
{
    return ULONG(uint8_t(sz[0])) | ULONG(uint8_t(sz[1])) << 8 | ULONG(uint8_t(sz[2])) << 16
         | ULONG(uint8_t(sz[3])) << 24;
}

inline constexpr ULONG QUILUSBREQ_TAG_URB = QuilUsbReqTag("QLUT");
inline constexpr ULONG QUILUSBREQ_TAG_STRING = QuilUsbReqTag("QLDT");
