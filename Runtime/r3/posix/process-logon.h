// Logging another user on for a process creation: an interface with a PAM back end for
// deployments; tests put in their own provider.
#pragma once

#include <rt/types.h>

#include <sys/types.h>

struct RTPROCLOGONUSER
{
    uid_t uid;
    gid_t gid;
    char szName[256];
    char szHome[1024];
    char szShell[256];
};

class RTProcLogonProvider
{
public:
    /**
     * Checks the user's password and fills in who the user is. A user that does not exist or
     * a wrong password is VERR_AUTHENTICATION_FAILURE. The password is not kept.
     */
    virtual int logOn(const char *pszUser, const char *pszPassword, RTPROCLOGONUSER *pUser) noexcept = 0;

protected:
    ~RTProcLogonProvider() = default;
};

/** The provider process creations use now. */
RTProcLogonProvider *rtProcLogonProvider() noexcept;
/** The PAM back end. */
RTProcLogonProvider *rtProcLogonProviderPam() noexcept;
/** Replaces the provider process creations use (null: PAM again); returns the previous one. */
RTProcLogonProvider *rtProcSetLogonProvider(RTProcLogonProvider *pProvider) noexcept;
