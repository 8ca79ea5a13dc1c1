// Security identifiers, access lists and descriptors, and how the simulation reads them back.
#include "kernel.h"

#include <nt/se.h>
#include <nt/status.h>

#include <cstring>

namespace {

// RtlInitializeSid refuses a larger count.
constexpr ULONG kcSidSubAuthoritiesMax = 15;

// Lets a SID be read in place, as where it lies inside an access entry from SidStart on.
const SID *seSidAt(const void *pv)
{
    return static_cast<const SID *>(pv);
}

/** "S-1-5-32-544" */
std::string seSidText(const SID *pSid)
{
    // The authority is stored high byte first, so the bytes 0 0 0 0 0 5 build up to 5.
    uint64_t uAuthority = 0;
    for (UCHAR b : pSid->IdentifierAuthority.Value)
        uAuthority = (uAuthority << 8) | b;
    std::string s = std::string("S-").append(std::to_string(pSid->Revision)).append(1, '-').append(std::to_string(uAuthority));
    for (ULONG i = 0; i < pSid->SubAuthorityCount; i++)
        s.append(1, '-').append(std::to_string(pSid->SubAuthority[i]));
    return s;
}

} // namespace

namespace ntsim::detail {

// Entries are appended to pDacl->aces without clearing it, so pass a fresh object. If a bad entry
// ends the walk, the flags and the entries read so far remain, and the status must be checked.
NTSTATUS SecurityDaclOf(const SECURITY_DESCRIPTOR *pSd, DeviceDacl *pDacl)
{
    if (!pSd || pSd->Revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_INVALID_PARAMETER;
    pDacl->fSet = true;
    pDacl->fPresent = (pSd->Control & SE_DACL_PRESENT) != 0;
    // Keeps three cases apart: no list, a list that is present but null, and a real list that may
    // have no entries.
    pDacl->fNull = pDacl->fPresent && !pSd->Dacl;
    if (!pDacl->fPresent || !pSd->Dacl)
        return STATUS_SUCCESS;
    auto const *pb = reinterpret_cast<const uint8_t *>(pSd->Dacl);
    // Entries are packed behind the ACL header, each giving its own size, so the walk goes by byte
    // offset and not by array index.
    size_t off = sizeof(ACL);
    for (USHORT i = 0; i < pSd->Dacl->AceCount; i++)
    {
        ACE_HEADER hdr;
        memcpy(&hdr, pb + off, sizeof(hdr));
        // The minimum size also guarantees that each step moves forward.
        if (off + hdr.AceSize > pSd->Dacl->AclSize || hdr.AceSize < sizeof(ACCESS_ALLOWED_ACE))
            return STATUS_INVALID_PARAMETER;
        // Entries of other types are stepped over and not recorded.
        if (hdr.AceType == ACCESS_ALLOWED_ACE_TYPE)
        {
            auto const *pAce = reinterpret_cast<const ACCESS_ALLOWED_ACE *>(pb + off);
            pDacl->aces.push_back({seSidText(seSidAt(&pAce->SidStart)), pAce->Mask});
        }
        off += hdr.AceSize;
    }
    return STATUS_SUCCESS;
}

} // namespace ntsim::detail

extern "C" {

ULONG RtlLengthRequiredSid(ULONG SubAuthorityCount) noexcept
{
    // SID already declares one sub-authority, so sizeof(SID) would count it twice. Two
    // sub-authorities need 8 + 2 * 4 = 16 bytes.
    return ULONG(offsetof(SID, SubAuthority) + SubAuthorityCount * sizeof(ULONG));
}

NTSTATUS RtlInitializeSid(PSID Sid, const SID_IDENTIFIER_AUTHORITY *IdentifierAuthority,
                          UCHAR SubAuthorityCount) noexcept
{
    if (SubAuthorityCount > kcSidSubAuthoritiesMax)
        return STATUS_INVALID_PARAMETER;
    // The sub-authority values are left unset; the caller fills them through RtlSubAuthoritySid.
    // The memory must have the size RtlLengthRequiredSid gives.
    auto *pSid = static_cast<SID *>(Sid);
    pSid->Revision = SID_REVISION;
    pSid->SubAuthorityCount = SubAuthorityCount;
    pSid->IdentifierAuthority = *IdentifierAuthority;
    return STATUS_SUCCESS;
}

PULONG RtlSubAuthoritySid(PSID Sid, ULONG SubAuthority) noexcept
{
    return &static_cast<SID *>(Sid)->SubAuthority[SubAuthority];
}

ULONG RtlLengthSid(PSID Sid) noexcept
{
    // Relies on SubAuthorityCount, so the SID must be initialized first.
    return RtlLengthRequiredSid(static_cast<SID *>(Sid)->SubAuthorityCount);
}

NTSTATUS RtlCreateAcl(PACL Acl, ULONG AclLength, ULONG AclRevision) noexcept
{
    // AclSize is a 16-bit field, hence the upper limit.
    if (AclLength < sizeof(ACL) || AclLength > 0xFFFF || AclRevision != ACL_REVISION)
        return STATUS_INVALID_PARAMETER;
    memset(Acl, 0, sizeof(ACL));
    Acl->AclRevision = UCHAR(AclRevision);
    // Rounded down to a multiple of four: a length of 30 is recorded as 28.
    Acl->AclSize = USHORT(AclLength & ~3u);
    return STATUS_SUCCESS;
}

NTSTATUS RtlAddAccessAllowedAce(PACL Acl, ULONG AceRevision, ACCESS_MASK AccessMask, PSID Sid) noexcept
{
    if (AceRevision != ACL_REVISION)
        return STATUS_INVALID_PARAMETER;
    auto *pb = reinterpret_cast<uint8_t *>(Acl);
    size_t off = sizeof(ACL);
    // The list doesn't store where its free space starts, so it is found by stepping over the
    // existing entries.
    for (USHORT i = 0; i < Acl->AceCount; i++)
    {
        ACE_HEADER hdr;
        memcpy(&hdr, pb + off, sizeof(hdr));
        off += hdr.AceSize;
    }
    ULONG const cbSid = RtlLengthSid(Sid);
    // SidStart is the first word of the SID itself, so counting starts at its offset: 8 + 16 = 24
    // bytes for a SID with two sub-authorities.
    ULONG const cbAce = ULONG(offsetof(ACCESS_ALLOWED_ACE, SidStart)) + cbSid;
    // Checked before anything is written, so a full list stays unchanged.
    if (off + cbAce > Acl->AclSize)
        return STATUS_INSUFFICIENT_RESOURCES;   // the list is full: as the platform's "allotted space exceeded"
    ACCESS_ALLOWED_ACE ace{};
    ace.Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
    ace.Header.AceSize = USHORT(cbAce);
    ace.Mask = AccessMask;
    // Copies only the header and mask; the SID then goes in where SidStart begins.
    memcpy(pb + off, &ace, offsetof(ACCESS_ALLOWED_ACE, SidStart));
    memcpy(pb + off + offsetof(ACCESS_ALLOWED_ACE, SidStart), Sid, cbSid);
    Acl->AceCount++;
    return STATUS_SUCCESS;
}

NTSTATUS RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Revision) noexcept
{
    if (Revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    // With Control zero, the new descriptor reads as having no list until
    // RtlSetDaclSecurityDescriptor is called.
    memset(SecurityDescriptor, 0, sizeof(SECURITY_DESCRIPTOR));
    static_cast<SECURITY_DESCRIPTOR *>(SecurityDescriptor)->Revision = UCHAR(Revision);
    return STATUS_SUCCESS;
}

NTSTATUS RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, BOOLEAN DaclPresent, PACL Dacl,
                                      BOOLEAN DaclDefaulted) noexcept
{
    auto *pSd = static_cast<SECURITY_DESCRIPTOR *>(SecurityDescriptor);
    // The descriptor must have been through RtlCreateSecurityDescriptor, which sets this revision.
    if (pSd->Revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    // Old flags are dropped first, so a repeated call replaces the earlier setting.
    pSd->Control &= USHORT(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    // Only the pointer is kept, so the list must outlive the descriptor. Present with a null Dacl
    // is accepted, and SecurityDaclOf reports it as fNull.
    pSd->Dacl = DaclPresent ? Dacl : nullptr;
    if (DaclPresent)
        pSd->Control |= SE_DACL_PRESENT;
    if (DaclPresent && DaclDefaulted)
        pSd->Control |= SE_DACL_DEFAULTED;
    return STATUS_SUCCESS;
}

} // extern "C"
