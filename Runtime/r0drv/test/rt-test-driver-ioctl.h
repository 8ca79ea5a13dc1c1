// Control codes of the kernel-runtime test driver.
#pragma once

#include <nt/io.h>

/** In: an int status. Out: "%Rrc|%ls" of it and a fixed UTF-16 text, formatted by the driver. */
inline constexpr ULONG RTTESTDRV_IOCTL_FORMAT = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
/** Allocates and frees heap blocks of a few sizes; fails the request when one is refused. */
inline constexpr ULONG RTTESTDRV_IOCTL_HEAP = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS);

/** The text the driver formats with %ls: A with diaeresis and the euro sign. */
inline constexpr char16_t RTTESTDRV_WIDE_TEXT[] = u"\u00C4\u20AC";
