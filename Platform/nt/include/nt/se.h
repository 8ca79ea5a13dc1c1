// Security: identifiers of accounts, access lists of allowed entries, and the security
// descriptors drivers build from them and set on their objects.
#pragma once

#include <nt/types.h>

struct SID_IDENTIFIER_AUTHORITY
{
    UCHAR Value[6];
};

/** An account or group: the authority and its sub-authorities (variable length). */
struct SID
{
    UCHAR Revision;
    UCHAR SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    ULONG SubAuthority[1];
};
using PSID = void *;

struct ACL
{
    UCHAR AclRevision;
    UCHAR Sbz1;
    USHORT AclSize;
    USHORT AceCount;
    USHORT Sbz2;
};
using PACL = ACL *;

struct ACE_HEADER
{
    UCHAR AceType;
    UCHAR AceFlags;
    USHORT AceSize;
};

/** An allowed entry: the account's SID starts at SidStart. */
struct ACCESS_ALLOWED_ACE
{
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    ULONG SidStart;
};

/** The absolute form: the parts are pointers. */
struct SECURITY_DESCRIPTOR
{
    UCHAR Revision;
    UCHAR Sbz1;
    USHORT Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
};
using PSECURITY_DESCRIPTOR = void *;
using SECURITY_INFORMATION = ULONG;

inline constexpr ULONG SECURITY_DESCRIPTOR_REVISION = 1;
inline constexpr ULONG ACL_REVISION = 2;
inline constexpr UCHAR ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr USHORT SE_DACL_PRESENT = 0x0004;
inline constexpr USHORT SE_DACL_DEFAULTED = 0x0008;
inline constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;
inline constexpr UCHAR SID_REVISION = 1;

inline constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
inline constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
inline constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
inline constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000;
inline constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;

// The authorities and sub-authorities of the well-known accounts.
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
inline constexpr ULONG SECURITY_WORLD_RID = 0;
inline constexpr ULONG SECURITY_LOCAL_SYSTEM_RID = 18;
inline constexpr ULONG SECURITY_BUILTIN_DOMAIN_RID = 32;
inline constexpr ULONG DOMAIN_ALIAS_RID_ADMINS = 544;

extern "C" {
ULONG RtlLengthRequiredSid(ULONG SubAuthorityCount) noexcept;
NTSTATUS RtlInitializeSid(PSID Sid, const SID_IDENTIFIER_AUTHORITY *IdentifierAuthority,
                          UCHAR SubAuthorityCount) noexcept;
PULONG RtlSubAuthoritySid(PSID Sid, ULONG SubAuthority) noexcept;
ULONG RtlLengthSid(PSID Sid) noexcept;
NTSTATUS RtlCreateAcl(PACL Acl, ULONG AclLength, ULONG AclRevision) noexcept;
NTSTATUS RtlAddAccessAllowedAce(PACL Acl, ULONG AceRevision, ACCESS_MASK AccessMask, PSID Sid) noexcept;
NTSTATUS RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Revision) noexcept;
NTSTATUS RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, BOOLEAN DaclPresent, PACL Dacl,
                                      BOOLEAN DaclDefaulted) noexcept;
/** Sets parts of an object's security; the simulation keeps a device's access list
 *  (ntsim::DeviceSecurity) for a handle of a file opened on it. */
NTSTATUS ZwSetSecurityObject(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                             PSECURITY_DESCRIPTOR SecurityDescriptor) noexcept;
}
