// The shared-folders client: the host's list of shared folders, their names and the settings
// for mounting them.
#pragma once

#include <cstdint>

/** One mapping as the host fills it. */
struct QuglR3SharedFolderMapping
{
    uint32_t u32Status;
    uint32_t u32Root;
};
static_assert(sizeof(QuglR3SharedFolderMapping) == 8);

int QuglR3SharedFolderConnect(uint32_t *pidClient) noexcept;
int QuglR3SharedFolderDisconnect(uint32_t idClient) noexcept;
/** The list, freed with QuglR3SharedFolderFreeMappings. */
int QuglR3SharedFolderGetMappings(uint32_t idClient, bool fAutoMountOnly, QuglR3SharedFolderMapping **ppaMappings,
                                  uint32_t *pcMappings) noexcept;
void QuglR3SharedFolderFreeMappings(QuglR3SharedFolderMapping *paMappings) noexcept;
/** The folder's name as a new UTF-8 string (RTStrFree). */
int QuglR3SharedFolderGetName(uint32_t idClient, uint32_t u32Root, char **ppszName) noexcept;
int QuglR3SharedFolderGetMountPrefix(char **ppszPrefix) noexcept;
int QuglR3SharedFolderGetMountDir(char **ppszDir) noexcept;
bool QuglR3SharedFolderExists(uint32_t idClient, const char *pszShareName) noexcept;
