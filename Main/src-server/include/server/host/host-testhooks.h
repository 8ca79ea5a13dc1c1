// Test hooks of the host object: what it reads instead of the real host. Not for products.
// The processor counts, frequencies and descriptions follow the runtime's RTMpTestSetRoot.
#pragma once

#include <rt/system.h>

#include <cstdint>

class Host;
class USBProxyService;

namespace host {

class CpuidSource;

using PFNOSINFOQUERY = int (*)(RTSYSOSINFO enmInfo, char *pszInfo, size_t cchInfo);
/** Makes the USB proxy service of a host (owned by the host from then on); null: the host has none. */
using PFNUSBPROXYFACTORY = USBProxyService *(*)(Host *pHost);

/** CPUID for the feature detection of Host::init and GetProcessorCPUIDLeaf; null: the processor's own. */
void testSetCpuidSource(const CpuidSource *pSource) noexcept;
/** The operating system answers; null: RTSystemQueryOSInfo. */
void testSetOSInfoQuery(PFNOSINFOQUERY pfnQuery) noexcept;
/** The 3D probe's folder and time limit for Host::init; null and 0: the server's folder, 30 s. */
void testSetProbe3D(const char *pszDir, uint64_t cMsLimit) noexcept;
/** The folder of block devices the drive scans list; null: "/sys/block". */
void testSetBlockDeviceRoot(const char *pszSysBlock) noexcept;
/** The USB proxy service Host::init makes; null: the USB library's back end. */
void testSetUSBProxyFactory(PFNUSBPROXYFACTORY pfnFactory) noexcept;

} // namespace host
