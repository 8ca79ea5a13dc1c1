// The host's DVD and floppy drives as the block devices of the system show them.
#pragma once

#include <string>
#include <vector>

namespace host {

enum class HostDriveKind
{
    DVD,
    Floppy,
};

/**
 * The device paths ("/dev/sr0") of the drives of that kind below the block device folder
 * pszSysBlock ("/sys/block"), in name order; none when the folder cannot be read.
 */
std::vector<std::string> scanHostDrives(const char *pszSysBlock, HostDriveKind enmKind);

} // namespace host
