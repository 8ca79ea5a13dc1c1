// The host version check on guest properties: whether the host runs newer guest software than
// the installed one.
#pragma once

#include <cstdint>

int QuglR3HostVersionLastCheckedLoad(uint32_t idClient, char **ppszVer) noexcept;
int QuglR3HostVersionLastCheckedStore(uint32_t idClient, const char *pszVer) noexcept;
/** On success the versions fetched (RTStrFree) belong to the caller. */
int QuglR3HostVersionCheckForUpdate(uint32_t idClient, bool *pfUpdate, char **ppszHostVersion,
                                    char **ppszGuestVersion) noexcept;
