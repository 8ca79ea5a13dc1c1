// The driver installer tool's parts: the commands, each an exit code (0 done, 2 failed, 3 wrong
// parameters; a registry write exits with its platform error).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int QUILDRVINST_EXIT_OK = 0;
inline constexpr int QUILDRVINST_EXIT_FAIL = 2;
inline constexpr int QUILDRVINST_EXIT_SYNTAX = 3;

/** The lists' limit in characters with the terminator: 1024 bytes of UTF-16, and 2048 bytes
 *  for reading a multi-string value to remove from. */
inline constexpr size_t kcwcDrvInstListMax = 512;
inline constexpr size_t kcwcDrvInstRemoveMax = 1024;

int quilDrvInstMain(int argc, char **argv);

int quilDrvInstDriver(bool fInstall, const char *pszInf, const char *pszLogFile);
int quilDrvInstExecuteInf(const char *pszInf);

int quilDrvInstNetProviderAdd(const char *pszName, uint32_t uOrder);
int quilDrvInstNetProviderRemove(const char *pszName);
int quilDrvInstAddMultiSz(const char *pszSubKey, const char *pszValue, const char *pszString, uint32_t uOrder);
int quilDrvInstRemoveMultiSz(const char *pszSubKey, const char *pszValue, const char *pszString);
int quilDrvInstRegistryWrite(const char *pszSubKey, const char *pszValue, const char *pszData, bool fDword,
                             const char *pszSize);

int quilDrvInstServiceCreate(const std::vector<std::string> &args);
int quilDrvInstServiceDelete(const char *pszName);

/** The list with the string at the position (counted in the items kept), every other copy of
 *  it (ignoring case) dropped unless fKeepDuplicates; appended when the list is shorter. */
std::vector<std::string> DrvInstInsert(const std::vector<std::string> &items, const std::string &str, uint32_t uOrder,
                                       bool fKeepDuplicates);
