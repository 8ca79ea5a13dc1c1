// The access the service grants interactive users on the shared-folders redirector's device.
//
// Read and execute (0x1200A9) rather than read and write: the redirector's control requests
// need no write access, and write access on the device would let every interactive user change
// its security and owner. A redirector that is not installed is no error for the caller.
#include <QuilService/QuilService.h>

#include "QuilServiceWinInternal.h"

#include <winsvc/winsec.h>
#include <winsvc/winsvc.h>

namespace {

constexpr uint32_t kfRedirectorAccess = 0x1200A9;   // generic read and execute on files

} // namespace

uint32_t AddAceToObjectsSecurityDescriptor(const char *pszObjName, SE_OBJECT_TYPE enmObjectType, PSID pTrustee,
                                           TRUSTEE_FORM enmTrusteeForm, uint32_t fAccessPermissions,
                                           ACCESS_MODE enmAccessMode, uint32_t fInheritance)
{
    if (!pszObjName)
        return QUIL_SVC_ERROR_INVALID_PARAMETER;
    PACL pOldDacl = nullptr;
    PSECURITY_DESCRIPTOR pSD = nullptr;
    uint32_t uErr = GetNamedSecurityInfoA(pszObjName, enmObjectType, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                          &pOldDacl, nullptr, &pSD);
    if (uErr == QUIL_SVC_ERROR_FILE_NOT_FOUND)
        QuilServiceError("AddAceToObjectsSecurityDescriptor: Object not found/installed: %s\n", pszObjName);
    else if (uErr != QUIL_SVC_ERROR_SUCCESS)
        QuilServiceError("AddAceToObjectsSecurityDescriptor: GetNamedSecurityInfo: Error %u\n", uErr);
    else
    {
        EXPLICIT_ACCESS_A access = {};
        access.grfAccessPermissions = fAccessPermissions;
        access.grfAccessMode = enmAccessMode;
        access.grfInheritance = fInheritance;
        access.Trustee.TrusteeForm = enmTrusteeForm;
        access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        access.Trustee.ptstrName = static_cast<char *>(pTrustee);
        PACL pNewDacl = nullptr;
        uErr = SetEntriesInAclA(1, &access, pOldDacl, &pNewDacl);
        if (uErr != QUIL_SVC_ERROR_SUCCESS)
            QuilServiceError("AddAceToObjectsSecurityDescriptor: SetEntriesInAcl: Error %u\n", uErr);
        else
        {
            uErr = SetNamedSecurityInfoA(pszObjName, enmObjectType, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         pNewDacl, nullptr);
            if (uErr != QUIL_SVC_ERROR_SUCCESS)
                QuilServiceError("AddAceToObjectsSecurityDescriptor: SetNamedSecurityInfo: Error %u\n", uErr);
        }
        LocalFree(pNewDacl);
    }
    LocalFree(pSD);
    return uErr;
}

uint32_t QuilServiceWinGrantRedirectorAccess()
{
    // The well-known local-logon group: authority 2, one sub-authority 0.
    SID_IDENTIFIER_AUTHORITY const authority = SECURITY_LOCAL_SID_AUTHORITY;
    PSID pSid = nullptr;
    if (!AllocateAndInitializeSid(&authority, 1, 0, 0, 0, 0, 0, 0, 0, 0, &pSid))
        return GetLastError();
    uint32_t const uErr = AddAceToObjectsSecurityDescriptor("\\\\.\\QuilMiniRdrDN", SE_FILE_OBJECT, pSid, TRUSTEE_IS_SID,
                                                            kfRedirectorAccess, SET_ACCESS, NO_INHERITANCE);
    FreeSid(pSid);
    return uErr;
}
