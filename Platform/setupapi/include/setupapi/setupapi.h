// The guest system's setup calls the installers make: the OS version, libraries of the guest's
// library folder, and the setup library's INF section run (recorded in the guest registry; no
// INF is installed).
#pragma once

#include <cstdint>
#include <string>

namespace setupapi {

/** The guest's OS: the guest machine's kernel version, else 6.1. */
struct OsVersion
{
    uint32_t uMajor = 6;
    uint32_t uMinor = 1;
    bool fNt = true;
};
OsVersion GetOsVersion();

/** "<folder>/<name>.so" of the guest's library folder (QUIL_GUEST_LIBRARY_DIR, else the
 *  program's own folder). */
std::string GuestLibraryPath(const char *pszName);

/** Where the setup calls are recorded: numbered text values ("0", "1", ...) of this key. */
inline constexpr char kszSetupRecordKey[] = "SOFTWARE\\QuilSetup\\Calls";

/** Records one setup call ("<call> <arguments>") in the guest registry; 0 or a platform error. */
long RecordSetupCall(const std::string &text);
/** The calls recorded so far, in order. */
std::string RecordedSetupCalls();

} // namespace setupapi

/** Runs an INF section as the command text "<section> <mode> <inf path>" asks: recorded only. */
void InstallHinfSectionW(void *hWnd, void *hInstance, const char16_t *pwszCommand, int32_t nShow);
