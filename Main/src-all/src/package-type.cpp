// The kind of package this build is.
//
// Linux notes:
// - Formed from the build's real target and pointer width, so a Linux build on amd64 says
//   "LINUX_64BITS_GENERIC".
#include <main/package-type.h>

#include <rt/buildconfig.h>

#include <cctype>
#include <string>

const char *buildPackageType() noexcept
{
    // Formed once; static initialisation keeps racing first callers apart.
    static const std::string s_strType = [] {
        std::string strTarget = RTBldCfgTarget();
        for (char &rch : strTarget)
            rch = static_cast<char>(std::toupper(static_cast<unsigned char>(rch)));
        return strTarget + "_" + std::to_string(sizeof(void *) * 8) + "BITS_GENERIC";
    }();
    return s_strType.c_str();
}
