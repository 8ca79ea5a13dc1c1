// Access lists of named objects as the guest's service programs change them: well-known
// account identifiers, reading an object's access list, merging explicit entries into a new
// list, and writing it back. Platform error numbers as results.
#pragma once

#include <cstdint>

using PSID = void *;

struct SID_IDENTIFIER_AUTHORITY
{
    uint8_t Value[6];
};

/** An access list: opaque here; made by the calls below and released with LocalFree. */
struct QuilAcl;
using PACL = QuilAcl *;
using PSECURITY_DESCRIPTOR = void *;

enum SE_OBJECT_TYPE : uint32_t
{
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT = 1,
};

enum ACCESS_MODE : uint32_t
{
    NOT_USED_ACCESS = 0,
    GRANT_ACCESS = 1,   ///< adds the rights to what the account has
    SET_ACCESS = 2,     ///< the account's rights become exactly these
    DENY_ACCESS = 3,    ///< not kept by this stand-in: ERROR_INVALID_PARAMETER
    REVOKE_ACCESS = 4,  ///< removes the account's entries
};

enum TRUSTEE_FORM : uint32_t
{
    TRUSTEE_IS_SID = 0,
    TRUSTEE_IS_NAME = 1,
};

enum TRUSTEE_TYPE : uint32_t
{
    TRUSTEE_IS_UNKNOWN = 0,
    TRUSTEE_IS_USER = 1,
    TRUSTEE_IS_GROUP = 2,
    TRUSTEE_IS_WELL_KNOWN_GROUP = 5,
};

struct TRUSTEE_A
{
    TRUSTEE_A *pMultipleTrustee;
    uint32_t MultipleTrusteeOperation;
    TRUSTEE_FORM TrusteeForm;
    TRUSTEE_TYPE TrusteeType;
    char *ptstrName;   ///< with TRUSTEE_IS_SID: the SID
};

struct EXPLICIT_ACCESS_A
{
    uint32_t grfAccessPermissions;
    ACCESS_MODE grfAccessMode;
    uint32_t grfInheritance;
    TRUSTEE_A Trustee;
};

inline constexpr uint32_t NO_INHERITANCE = 0;
inline constexpr uint32_t DACL_SECURITY_INFORMATION = 0x4;
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_LOCAL_SID_AUTHORITY = {{0, 0, 0, 0, 0, 2}};
inline constexpr uint32_t SECURITY_LOCAL_LOGON_RID = 1;

/** A SID of the authority and 1 to 8 sub-authorities; free it with FreeSid. */
bool AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY *pAuthority, uint8_t cSubAuthorities, uint32_t u0,
                              uint32_t u1, uint32_t u2, uint32_t u3, uint32_t u4, uint32_t u5, uint32_t u6,
                              uint32_t u7, PSID *ppSid) noexcept;
void *FreeSid(PSID pSid) noexcept;
/** The SID as "S-1-<authority>-<sub-authority>..." (empty for a bad one). */
int QuilSidToText(PSID pSid, char *pszText, uint32_t cbText) noexcept;

/**
 * Reads an object's access list (DACL_SECURITY_INFORMATION only): *ppDacl is null for a null
 * list (every access for everyone); *ppSecurityDescriptor is what to LocalFree. ERROR_FILE_NOT_FOUND
 * when there is no such object. Objects are the guest machine's devices ("\\.\Name").
 */
uint32_t GetNamedSecurityInfoA(const char *pszObjectName, SE_OBJECT_TYPE enmType, uint32_t fInfo, PSID *ppOwner,
                               PSID *ppGroup, PACL *ppDacl, PACL *ppSacl,
                               PSECURITY_DESCRIPTOR *ppSecurityDescriptor) noexcept;
/** A new list: the old one (null: empty) with the entries merged in; LocalFree it. */
uint32_t SetEntriesInAclA(uint32_t cEntries, const EXPLICIT_ACCESS_A *paEntries, PACL pOldAcl, PACL *ppNewAcl) noexcept;
/** Writes an object's access list (DACL_SECURITY_INFORMATION only; a null list is null). */
uint32_t SetNamedSecurityInfoA(const char *pszObjectName, SE_OBJECT_TYPE enmType, uint32_t fInfo, PSID pOwner,
                               PSID pGroup, PACL pDacl, PACL pSacl) noexcept;
/** Releases what the calls above made; null is fine. Returns null. */
void *LocalFree(void *pv) noexcept;
