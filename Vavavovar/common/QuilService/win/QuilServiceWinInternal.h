// What the service glue's files share.
#pragma once

#include <winsvc/winsec.h>

#include <cstdint>

/** Merges one explicit entry into a named object's access list; a platform error. */
uint32_t AddAceToObjectsSecurityDescriptor(const char *pszObjName, SE_OBJECT_TYPE enmObjectType, PSID pTrustee,
                                           TRUSTEE_FORM enmTrusteeForm, uint32_t fAccessPermissions,
                                           ACCESS_MODE enmAccessMode, uint32_t fInheritance);

/** Gives interactive users access to the shared-folders redirector's device; a platform error
 *  (2 when the redirector is not installed). */
uint32_t QuilServiceWinGrantRedirectorAccess();
