// The test authentication libraries, one source built four ways: exporting only "QRDPAuth2"
// (QUIL_AUTH_VARIANT_2), only "QRDPAuth" (QUIL_AUTH_VARIANT_1), "AuthEntry" answering the
// number in QUIL_AUTH_ANSWER (QUIL_AUTH_VARIANT_ANSWER), or nothing (QUIL_AUTH_VARIANT_NONE).
// The others answer QUIL_AUTH_ANSWER too (1 when unset); an answer of 2 (ask the guest) turns
// into the guest's judgement when the request comes back with one (3 granted, else denied).
// With QUIL_AUTH_RECORD each call
// appends "<entry> <logon|logoff> <judgement> <user> <client>" to that file (no password).
#include <auth/auth-entry.h>

#include <cstdio>
#include <cstdlib>

#if !defined(QUIL_AUTH_VARIANT_NONE)
namespace {

AuthResult answer(const char *pszEntry, AuthGuestJudgement judgement, const char *pszUser, int fLogon,
                  uint32_t u32ClientId)
{
    if (const char *pszFile = std::getenv("QUIL_AUTH_RECORD"))
        if (FILE *pFile = std::fopen(pszFile, "a"))
        {
            std::fprintf(pFile, "%s %s %u %s %u\n", pszEntry, fLogon ? "logon" : "logoff", judgement,
                         pszUser ? pszUser : "-", u32ClientId);
            std::fclose(pFile);
        }
    const char *pszAnswer = std::getenv("QUIL_AUTH_ANSWER");
    AuthResult const result = pszAnswer ? AuthResult(std::strtoul(pszAnswer, nullptr, 10)) : 1;
    if (result == 2 && judgement != 0)
        return judgement == 3 ? 1 : 0;
    return result;
}

} // namespace
#endif

#define QUIL_AUTH_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(QUIL_AUTH_VARIANT_2)
QUIL_AUTH_EXPORT AuthResult QRDPAuth2(const AuthUuid *, AuthGuestJudgement judgement, const char *pszUser,
                                      const char *, const char *, int fLogon, uint32_t u32ClientId)
{
    return answer("QRDPAuth2", judgement, pszUser, fLogon, u32ClientId);
}
#elif defined(QUIL_AUTH_VARIANT_1)
QUIL_AUTH_EXPORT AuthResult QRDPAuth(const AuthUuid *, AuthGuestJudgement judgement, const char *pszUser,
                                     const char *, const char *)
{
    return answer("QRDPAuth", judgement, pszUser, 1, 0);
}
#elif defined(QUIL_AUTH_VARIANT_ANSWER)
QUIL_AUTH_EXPORT AuthResult AuthEntry(const char *, const AuthUuid *, AuthGuestJudgement judgement,
                                      const char *pszUser, const char *, const char *, int fLogon,
                                      uint32_t u32ClientId)
{
    return answer("AuthEntry", judgement, pszUser, fLogon, u32ClientId);
}
#else
QUIL_AUTH_EXPORT int QuilAuthNothingHere()
{
    return 0;
}
#endif
