// Logging users on through PAM.
//
// The password goes to PAM only as the answer of the conversation; PAM frees (and its modules
// wipe) that answer. The runtime keeps no copy of it. QUIL_PROC_PAM_CONFDIR may name the
// folder of the "quillstone" service's PAM configuration (tests log a user on with a module of
// their own); a set-user-id program ignores it.
#include <rt/err.h>
#include <rt/string.h>

#include "process-logon.h"

#include <pwd.h>
#include <security/pam_appl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int conversation(int cMsgs, const pam_message **papMsgs, pam_response **ppaResponses, void *pvPassword)
{
    if (cMsgs <= 0)
        return PAM_CONV_ERR;
    auto *paResponses = static_cast<pam_response *>(std::calloc(static_cast<size_t>(cMsgs), sizeof(pam_response)));
    if (!paResponses)
        return PAM_BUF_ERR;
    for (int i = 0; i < cMsgs; i++)
        if (papMsgs[i]->msg_style == PAM_PROMPT_ECHO_OFF)
        {
            paResponses[i].resp = strdup(static_cast<const char *>(pvPassword));
            if (!paResponses[i].resp)
            {
                for (int j = 0; j < i; j++)
                    std::free(paResponses[j].resp);
                std::free(paResponses);
                return PAM_BUF_ERR;
            }
        }
    *ppaResponses = paResponses;
    return PAM_SUCCESS;
}

class PamLogonProvider final : public RTProcLogonProvider
{
public:
    int logOn(const char *pszUser, const char *pszPassword, RTPROCLOGONUSER *pUser) noexcept override
    {
        pam_conv Conv = { conversation, const_cast<char *>(pszPassword) };
        pam_handle_t *pPam = nullptr;
        // A test's own PAM configuration folder; never in a program whose privileges were
        // raised at its start (secure_getenv), where the environment is its caller's.
        const char *pszConfDir = secure_getenv("QUIL_PROC_PAM_CONFDIR");
        int iRc = pszConfDir && *pszConfDir ? pam_start_confdir("quillstone", pszUser, &Conv, pszConfDir, &pPam)
                                            : pam_start("quillstone", pszUser, &Conv, &pPam);
        if (iRc == PAM_SUCCESS)
            iRc = pam_authenticate(pPam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        if (iRc == PAM_SUCCESS)
            iRc = pam_acct_mgmt(pPam, PAM_SILENT);
        if (pPam)
            pam_end(pPam, iRc);
        if (iRc == PAM_BUF_ERR)
            return VERR_NO_MEMORY;
        if (iRc != PAM_SUCCESS)
            return VERR_AUTHENTICATION_FAILURE;

        passwd Pwd;
        passwd *pPwd = nullptr;
        std::vector<char> Buf(16384);
        if (getpwnam_r(pszUser, &Pwd, Buf.data(), Buf.size(), &pPwd) != 0 || !pPwd)
            return VERR_AUTHENTICATION_FAILURE;
        pUser->uid = pPwd->pw_uid;
        pUser->gid = pPwd->pw_gid;
        RTStrCopy(pUser->szName, sizeof(pUser->szName), pPwd->pw_name);
        RTStrCopy(pUser->szHome, sizeof(pUser->szHome), pPwd->pw_dir ? pPwd->pw_dir : "/");
        RTStrCopy(pUser->szShell, sizeof(pUser->szShell), pPwd->pw_shell ? pPwd->pw_shell : "/bin/sh");
        return VINF_SUCCESS;
    }
};

PamLogonProvider g_PamProvider;
std::atomic<RTProcLogonProvider *> g_pProvider{nullptr};

} // namespace

RTProcLogonProvider *rtProcLogonProviderPam() noexcept
{
    return &g_PamProvider;
}

RTProcLogonProvider *rtProcSetLogonProvider(RTProcLogonProvider *pProvider) noexcept
{
    RTProcLogonProvider *pOld = g_pProvider.exchange(pProvider);
    return pOld ? pOld : &g_PamProvider;
}

RTProcLogonProvider *rtProcLogonProvider() noexcept
{
    RTProcLogonProvider *pProvider = g_pProvider.load();
    return pProvider ? pProvider : &g_PamProvider;
}
