// Access lists of named objects: SIDs in their binary layout, access lists as lists of allowed
// entries, and the guest machine's devices as the objects.
//
// Linux notes:
// - The objects are the guest machine's simulated devices, named as a program opens them
//   ("\\.\Name"); a program without a machine finds none (ERROR_FILE_NOT_FOUND).
// - Lists hold allowed entries only; deny entries and inheritance are not kept.
#include <winsvc/winsec.h>
#include <winsvc/winsvc.h>

#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

struct QuilAcl
{
    std::vector<guestdev::machine::SecurityAce> aces;
};

namespace {

struct QuilSid
{
    uint8_t Revision;
    uint8_t SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    uint32_t SubAuthority[8];
};

std::string sidText(const void *pvSid)
{
    auto const *pSid = static_cast<const QuilSid *>(pvSid);
    if (!pSid || pSid->Revision != 1 || !pSid->SubAuthorityCount || pSid->SubAuthorityCount > 8)
        return {};
    uint64_t uAuthority = 0;
    for (uint8_t b : pSid->IdentifierAuthority.Value)
        uAuthority = uAuthority << 8 | b;
    std::string text = std::string("S-1-").append(std::to_string(uAuthority));
    for (unsigned i = 0; i < pSid->SubAuthorityCount; i++)
        text.append(1, '-').append(std::to_string(pSid->SubAuthority[i]));
    return text;
}

/** One security call to the machine; false when there is no machine or it did not answer. */
bool securityCall(const guestdev::machine::SecurityRequest &req, guestdev::machine::SecurityReply *pReply)
{
    std::vector<uint8_t> reply;
    return guestdev::PortMachineTransact(guestdev::machine::kOpSecurity, guestdev::machine::PackSecurityRequest(req),
                                         &reply)
        && guestdev::machine::UnpackSecurityReply(reply, pReply);
}

} // namespace

bool AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY *pAuthority, uint8_t cSubAuthorities, uint32_t u0,
                              uint32_t u1, uint32_t u2, uint32_t u3, uint32_t u4, uint32_t u5, uint32_t u6,
                              uint32_t u7, PSID *ppSid) noexcept
{
    if (!pAuthority || !ppSid || !cSubAuthorities || cSubAuthorities > 8)
    {
        SetLastError(QUIL_SVC_ERROR_INVALID_PARAMETER);
        return false;
    }
    auto *pSid = new (std::nothrow) QuilSid{1, cSubAuthorities, *pAuthority, {u0, u1, u2, u3, u4, u5, u6, u7}};
    *ppSid = pSid;
    return pSid != nullptr;
}

void *FreeSid(PSID pSid) noexcept
{
    delete static_cast<QuilSid *>(pSid);
    return nullptr;
}

int QuilSidToText(PSID pSid, char *pszText, uint32_t cbText) noexcept
{
    std::string const text = sidText(pSid);
    if (text.empty() || text.size() >= cbText)
        return -1;
    std::memcpy(pszText, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

uint32_t GetNamedSecurityInfoA(const char *pszObjectName, SE_OBJECT_TYPE enmType, uint32_t fInfo, PSID *ppOwner,
                               PSID *ppGroup, PACL *ppDacl, PACL *ppSacl,
                               PSECURITY_DESCRIPTOR *ppSecurityDescriptor) noexcept
{
    if (!pszObjectName || enmType != SE_FILE_OBJECT || fInfo != DACL_SECURITY_INFORMATION || !ppDacl
        || !ppSecurityDescriptor)
        return QUIL_SVC_ERROR_INVALID_PARAMETER;
    if (ppOwner)
        *ppOwner = nullptr;
    if (ppGroup)
        *ppGroup = nullptr;
    if (ppSacl)
        *ppSacl = nullptr;
    *ppDacl = nullptr;
    *ppSecurityDescriptor = nullptr;
    guestdev::machine::SecurityRequest req;
    req.name = pszObjectName;
    guestdev::machine::SecurityReply reply;
    if (!securityCall(req, &reply))
        return QUIL_SVC_ERROR_FILE_NOT_FOUND;
    if (reply.uError)
        return reply.uError;
    auto *pAcl = new (std::nothrow) QuilAcl{std::move(reply.aces)};
    if (!pAcl)
        return 8;   // not enough memory
    *ppSecurityDescriptor = pAcl;
    *ppDacl = reply.fNull ? nullptr : pAcl;
    return QUIL_SVC_ERROR_SUCCESS;
}

uint32_t SetEntriesInAclA(uint32_t cEntries, const EXPLICIT_ACCESS_A *paEntries, PACL pOldAcl, PACL *ppNewAcl) noexcept
{
    if (!ppNewAcl || (cEntries && !paEntries))
        return QUIL_SVC_ERROR_INVALID_PARAMETER;
    auto *pAcl = new (std::nothrow) QuilAcl;
    if (!pAcl)
        return 8;
    if (pOldAcl)
        pAcl->aces = pOldAcl->aces;
    for (uint32_t i = 0; i < cEntries; i++)
    {
        const EXPLICIT_ACCESS_A &entry = paEntries[i];
        std::string const sid = entry.Trustee.TrusteeForm == TRUSTEE_IS_SID ? sidText(entry.Trustee.ptstrName) : "";
        if (sid.empty() || entry.grfAccessMode == DENY_ACCESS || entry.grfAccessMode == NOT_USED_ACCESS)
        {
            delete pAcl;
            return QUIL_SVC_ERROR_INVALID_PARAMETER;
        }
        auto const same = [&](const guestdev::machine::SecurityAce &ace) { return ace.sid == sid; };
        uint32_t fMask = entry.grfAccessPermissions;
        if (entry.grfAccessMode == GRANT_ACCESS)
            for (const auto &ace : pAcl->aces)
                if (same(ace))
                    fMask |= ace.fMask;
        std::erase_if(pAcl->aces, same);
        if (entry.grfAccessMode != REVOKE_ACCESS)
            pAcl->aces.push_back({sid, fMask});
    }
    *ppNewAcl = pAcl;
    return QUIL_SVC_ERROR_SUCCESS;
}

uint32_t SetNamedSecurityInfoA(const char *pszObjectName, SE_OBJECT_TYPE enmType, uint32_t fInfo, PSID, PSID,
                               PACL pDacl, PACL) noexcept
{
    if (!pszObjectName || enmType != SE_FILE_OBJECT || fInfo != DACL_SECURITY_INFORMATION)
        return QUIL_SVC_ERROR_INVALID_PARAMETER;
    guestdev::machine::SecurityRequest req;
    req.fSet = 1;
    req.name = pszObjectName;
    req.fNull = !pDacl;
    if (pDacl)
        req.aces = pDacl->aces;
    guestdev::machine::SecurityReply reply;
    if (!securityCall(req, &reply))
        return QUIL_SVC_ERROR_FILE_NOT_FOUND;
    return reply.uError;
}

void *LocalFree(void *pv) noexcept
{
    delete static_cast<QuilAcl *>(pv);
    return nullptr;
}
