// BSTR: the UTF-16 string of the COM interfaces. A null BSTR and an empty one are distinct
// values; the interfaces hand out and take both.
//
// A BSTR points at its first character; the 32-bit count of its bytes (not characters) sits
// right before it and a 0 character right after the text. The text may hold 0 characters of
// its own. Every BSTR of the process comes from this one allocator and goes back to it
// through SysFreeString.
#pragma once

#include <com/types.h>

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR *;
using LPCOLESTR = const OLECHAR *;
using BSTR = OLECHAR *;
/** A BSTR that the callee only reads. */
using CBSTR = const OLECHAR *;

/** A copy of the text up to its terminator; null for null or when memory runs out. */
BSTR SysAllocString(const OLECHAR *psz) noexcept;
/**
 * A BSTR of cch characters copied from pch (embedded 0 characters included), or zero-filled
 * when pch is null. Null when memory runs out or the byte count would not fit in 32 bits.
 */
BSTR SysAllocStringLen(const OLECHAR *pch, UINT cch) noexcept;
/** Null is ignored. */
void SysFreeString(BSTR bstr) noexcept;
/** The length in characters from the prefix (embedded 0 characters count); 0 for null. */
UINT SysStringLen(BSTR bstr) noexcept;
/** The length in bytes from the prefix; 0 for null. */
UINT SysStringByteLen(BSTR bstr) noexcept;
