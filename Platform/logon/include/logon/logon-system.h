// The platform calls the logon components make beside the logon interfaces: the session's
// metrics, the computer name, the local accounts, the security authority's package look-up,
// modules by name and the system's message texts, and the stand-in's settings that tests set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using HMODULE = void *;
using FARPROC = void (*)();

// ---- session metrics --------------------------------------------------------------------------

inline constexpr int SM_REMOTESESSION = 0x1000;
/** SM_REMOTESESSION: non-zero in a remote desktop session; other indexes answer 0. */
int GetSystemMetrics(int nIndex) noexcept;

// ---- computer name --------------------------------------------------------------------------

inline constexpr uint32_t QUIL_LOGON_ERROR_BUFFER_OVERFLOW = 111;
inline constexpr uint32_t QUIL_LOGON_ERROR_MORE_DATA = 234;
inline constexpr uint32_t QUIL_LOGON_ERROR_ARITHMETIC_OVERFLOW = 534;
/** The computer name into *pcch characters (terminator included); *pcch becomes its length.
 *  False with the last error set (GetLastError) when it does not fit. */
bool GetComputerNameW(char16_t *pwszBuffer, uint32_t *pcch) noexcept;
/** The error of the last failing call of this stand-in on this thread. */
uint32_t GetLastError() noexcept;

// ---- local accounts ---------------------------------------------------------------------------

inline constexpr uint32_t FILTER_NORMAL_ACCOUNT = 0x2;
inline constexpr uint32_t MAX_PREFERRED_LENGTH = 0xFFFFFFFF;
inline constexpr uint32_t NERR_Success = 0;

/** The part of an account's level-2 record that the logon components read. */
struct USER_INFO_2
{
    char16_t *usri2_name;
    char16_t *usri2_full_name;
};

/** The local accounts at level 2 (the only level kept), a few per call: ERROR_MORE_DATA while
 *  more follow, *puResume carrying the place. The buffer goes back with NetApiBufferFree. */
uint32_t NetUserEnum(const char16_t *pwszServer, uint32_t uLevel, uint32_t fFilter, uint8_t **ppbBuf,
                     uint32_t cbPrefMax, uint32_t *pcRead, uint32_t *pcTotal, uint32_t *puResume) noexcept;
uint32_t NetApiBufferFree(void *pv) noexcept;

/** Case-insensitive comparison of two wide strings (ASCII and Latin-1 letters). */
int StrCmpIW(const char16_t *pwsz1, const char16_t *pwsz2) noexcept;

// ---- security authority -----------------------------------------------------------------------

using LSA_HANDLE = void *;
struct LSA_STRING
{
    uint16_t Length;
    uint16_t MaximumLength;
    char *Buffer;
};
inline constexpr int32_t QUIL_STATUS_NO_SUCH_PACKAGE = static_cast<int32_t>(0xC00000FE);
inline constexpr uint32_t kQuilNegotiatePackageId = 0;

int32_t LsaConnectUntrusted(LSA_HANDLE *phLsa) noexcept;
/** "Negotiate" answers its package id; other names QUIL_STATUS_NO_SUCH_PACKAGE. */
int32_t LsaLookupAuthenticationPackage(LSA_HANDLE hLsa, const LSA_STRING *pName, uint32_t *puPackage) noexcept;
int32_t LsaDeregisterLogonProcess(LSA_HANDLE hLsa) noexcept;

// ---- modules and message texts -----------------------------------------------------------------

/** "NAME.DLL": "NAME.so" in the system folder (the setting below, else the folder of this
 *  library); its exported DllMain, if any, is called for process attach and a false answer
 *  fails the load. "NTDLL.DLL" is the system's message module. Null when not found. */
HMODULE LoadLibraryW(const char16_t *pwszName) noexcept;
FARPROC GetProcAddress(HMODULE hModule, const char *pszName) noexcept;
/** Calls DllMain for process detach; the module itself stays mapped. */
bool FreeLibrary(HMODULE hModule) noexcept;

inline constexpr uint32_t FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
inline constexpr uint32_t FORMAT_MESSAGE_FROM_HMODULE = 0x800;
inline constexpr uint32_t FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
/** With FORMAT_MESSAGE_ALLOCATE_BUFFER only: *(char16_t **)pwszBuffer gets the text (freed with
 *  LocalFree); its length is the result, 0 when the module has no text for the id. */
uint32_t FormatMessageW(uint32_t fFlags, const void *pvSource, uint32_t uMessageId, uint32_t uLanguageId,
                        char16_t *pwszBuffer, uint32_t cchSize, void *pvArgs) noexcept;
void *LocalFree(void *pv) noexcept;

// ---- the stand-in's settings and the test account table -----------------------------------------

namespace logon {

/** The session counts as remote from now on (else "QUIL_LOGON_REMOTE_SESSION" = "1"). */
void setRemoteSession(bool fRemote) noexcept;
/** The computer name (else "QUIL_LOGON_COMPUTER_NAME", else the host name up to its first
 *  dot, in capitals). */
void setComputerName(const std::u16string &name);
/** The folder of the platform's modules (else "QUIL_LOGON_SYSTEM_DIR"). */
void setSystemFolder(const std::string &path);

/** One account of the test table. The password is wiped when the record goes. */
struct Account
{
    std::u16string user;
    std::u16string domain;
    std::u16string password;
    std::u16string fullName;
    Account() = default;
    Account(const Account &) = default;
    Account &operator=(const Account &) = default;
    ~Account();
};

/** The account table: lines of user, domain, password and full name separated by tabs, UTF-8.
 *  The file must be the caller's and readable by nobody else (0600). An empty string on
 *  success, else why it was refused (never any of its contents). The table's file is the
 *  setting "QUIL_LOGON_ACCOUNTS" when path is empty. */
std::string readAccounts(const std::string &path, std::vector<Account> *pAccounts);

/** UTF-8 and UTF-16, for the stand-ins and their tests (invalid sequences become U+FFFD). */
std::u16string toUtf16(const std::string &str);
std::string toUtf8(const std::u16string &str);

/** A block's bytes are all zero (tests of the wipe points). */
bool allZero(const void *pv, size_t cb) noexcept;

} // namespace logon
