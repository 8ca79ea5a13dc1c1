// Control codes of the filter library's test driver. Each runs one test body inside the driver
// on the kernel-mode runtime and answers with its failures as text, empty when all held.
#pragma once

#include <nt/io.h>

inline constexpr ULONG USBFLTTEST_IOCTL_RECORD_CASES = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG USBFLTTEST_IOCTL_MANAGER_CASES = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS);
/** The manager from four threads, one of them at DISPATCH_LEVEL. */
inline constexpr ULONG USBFLTTEST_IOCTL_MANAGER_THREADS = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x902, METHOD_BUFFERED, FILE_ANY_ACCESS);
