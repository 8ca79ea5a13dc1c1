// Hardware virtualization support on Linux.
//
// Linux notes:
// - The answer is the processor flags the kernel reports in /proc/cpuinfo: "vmx" or "svm"
//   present means usable. The kernel drops the flag when the firmware has switched the feature
//   off, so no model-specific register is read here.
#include <rt/err.h>
#include <rt/hwvirt.h>

#include "host-files-linux.h"

#include <string>
#include <string_view>

namespace {

bool hwvirtHasFlag(std::string_view strFlags, std::string_view strFlag) noexcept
{
    while (!strFlags.empty())
    {
        size_t const offEnd = strFlags.find(' ');
        if (strFlags.substr(0, offEnd) == strFlag)
            return true;
        if (offEnd == std::string_view::npos)
            break;
        strFlags.remove_prefix(offEnd + 1);
    }
    return false;
}

} // namespace

int SUPR3QueryVTxSupported() noexcept
{
    std::string strCpuInfo;
    int const rc = rtLinuxReadHostFile("/proc/cpuinfo", strCpuInfo);
    if (RT_FAILURE(rc))
        return rc;
    std::string_view strFlags;
    rtLinuxCpuInfoValue(strCpuInfo, NIL_RTCPUID, "flags", strFlags);
    if (hwvirtHasFlag(strFlags, "vmx") || hwvirtHasFlag(strFlags, "svm"))
        return VINF_SUCCESS;
    std::string_view strVendor;
    rtLinuxCpuInfoValue(strCpuInfo, NIL_RTCPUID, "vendor_id", strVendor);
    return strVendor == "AuthenticAMD" ? VERR_SVM_NO_SVM : VERR_VMX_NO_VMX;
}
