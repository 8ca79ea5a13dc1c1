// The processor files of the running system (sysfs and /proc/cpuinfo), read below the root that
// a test may choose (RTMpTestSetRoot).
#pragma once

#include <rt/cpuset.h>

#include <string>
#include <string_view>

/** Reads the whole file at the absolute path pszPath below the current root; a status on failure. */
int rtLinuxReadHostFile(const char *pszPath, std::string &strText) noexcept;

/**
 * The value of pszKey ("model name") in the block of /proc/cpuinfo text that describes idCpu,
 * without the blanks around it; NIL_RTCPUID takes the first block. False when there is none.
 */
bool rtLinuxCpuInfoValue(std::string_view strCpuInfo, RTCPUID idCpu, std::string_view strKey,
                         std::string_view &strValue) noexcept;
