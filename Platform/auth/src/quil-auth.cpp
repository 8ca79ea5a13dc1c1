// "QuilAuth.so": the external authentication library on PAM. A logon runs the PAM service
// "quillstone-qrde" (from QUIL_AUTH_PAM_CONFDIR when it names a folder, else the system's
// configuration) for the user: authentication, account check, then a session that stays open
// until the client's logoff. The password reaches PAM only through the conversation and is
// never logged or kept.
#include <auth/auth-entry.h>

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

constexpr char kService[] = "quillstone-qrde";

struct Conversation
{
    const char *pszPassword;
};

/** Answers PAM's hidden prompts with the password, visible ones with nothing. */
int converse(int cMessages, const struct pam_message **papMessages, struct pam_response **ppResponses, void *pvData)
{
    auto *pConversation = static_cast<Conversation *>(pvData);
    auto *paResponses = static_cast<pam_response *>(std::calloc(size_t(cMessages), sizeof(pam_response)));
    if (!paResponses)
        return PAM_BUF_ERR;
    for (int i = 0; i < cMessages; ++i)
        if (papMessages[i]->msg_style == PAM_PROMPT_ECHO_OFF && pConversation->pszPassword)
            paResponses[i].resp = ::strdup(pConversation->pszPassword);
    *ppResponses = paResponses;
    return PAM_SUCCESS;
}

std::mutex g_lock;
/** The open sessions, by client. */
std::map<uint32_t, pam_handle_t *> g_sessions;

int startPam(const char *pszUser, pam_conv *pConv, pam_handle_t **ppHandle)
{
    const char *pszConfDir = std::getenv("QUIL_AUTH_PAM_CONFDIR");
    if (pszConfDir && *pszConfDir)
        return ::pam_start_confdir(kService, pszUser, pConv, pszConfDir, ppHandle);
    return ::pam_start(kService, pszUser, pConv, ppHandle);
}

AuthResult logon(const char *pszUser, const char *pszPassword, uint32_t u32ClientId)
{
    if (!pszUser || !*pszUser)
        return 0;
    Conversation conversation{pszPassword};
    pam_conv conv{converse, &conversation};
    pam_handle_t *pHandle = nullptr;
    if (startPam(pszUser, &conv, &pHandle) != PAM_SUCCESS)
        return 0;
    int rc = ::pam_authenticate(pHandle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS)
        rc = ::pam_acct_mgmt(pHandle, PAM_SILENT);
    // The password is not wanted any more.
    conversation.pszPassword = nullptr;
    if (rc == PAM_SUCCESS)
        rc = ::pam_open_session(pHandle, PAM_SILENT);
    if (rc != PAM_SUCCESS)
    {
        ::pam_end(pHandle, rc);
        return 0;
    }
    pam_handle_t *pOld = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        pOld = std::exchange(g_sessions[u32ClientId], pHandle);
    }
    if (pOld)
    {
        ::pam_close_session(pOld, PAM_SILENT);
        ::pam_end(pOld, PAM_SUCCESS);
    }
    return 1;
}

void logoff(uint32_t u32ClientId)
{
    pam_handle_t *pHandle = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_sessions.find(u32ClientId);
        if (it == g_sessions.end())
            return;
        pHandle = it->second;
        g_sessions.erase(it);
    }
    ::pam_close_session(pHandle, PAM_SILENT);
    ::pam_end(pHandle, PAM_SUCCESS);
}

} // namespace

extern "C" __attribute__((visibility("default"))) AuthResult AuthEntry(const char *, const AuthUuid *,
                                                                       AuthGuestJudgement, const char *pszUser,
                                                                       const char *pszPassword, const char *,
                                                                       int fLogon, uint32_t u32ClientId)
{
    if (!fLogon)
    {
        logoff(u32ClientId);
        return 0;
    }
    return logon(pszUser, pszPassword, u32ClientId);
}
