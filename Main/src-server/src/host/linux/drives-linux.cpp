// The host's DVD and floppy drives among the system's block devices.
//
// Linux notes:
// - There are no drive letters: DVD drives are the optical block devices (sr0, sr1, ...) and
//   floppy drives are the floppy devices (fd0, ...) and every other block device the kernel
//   marks removable (its "removable" attribute is 1), USB flash drives among them. Their
//   locations are the device paths ("/dev/sr0"), listed in name order.
#include "../host-drive-scan.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace host {

namespace {

bool driveScanIsRemovable(const std::filesystem::path &device)
{
    std::ifstream file(device / "removable");
    char ch = '0';
    return file.get(ch) && ch == '1';
}

} // namespace

std::vector<std::string> scanHostDrives(const char *pszSysBlock, HostDriveKind enmKind)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(pszSysBlock, ec), end; !ec && it != end; it.increment(ec))
    {
        std::string strName = it->path().filename().string();
        bool const fOptical = strName.starts_with("sr");
        bool const fMatch = enmKind == HostDriveKind::DVD
                              ? fOptical
                              : !fOptical && (strName.starts_with("fd") || driveScanIsRemovable(it->path()));
        if (fMatch)
            names.push_back(std::move(strName));
    }
    std::sort(names.begin(), names.end());
    for (std::string &rName : names)
        rName.insert(0, "/dev/");
    return names;
}

} // namespace host
