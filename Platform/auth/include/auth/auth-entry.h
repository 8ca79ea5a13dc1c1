// The external authentication library's entries, as the console calls them. A library exports
// one of "AuthEntry", "QRDPAuth2" (the same less the caller name) or "QRDPAuth" (logon only).
#pragma once

#include <cstdint>

/** The guest's judgement passed along: 0 not asked, 1 denied, 2 no judgement, 3 granted, 4 no reaction. */
using AuthGuestJudgement = uint32_t;
/** The answer: 0 access denied, 1 access granted, 2 delegate to the guest. */
using AuthResult = uint32_t;
/** The machine's UUID, 16 bytes. */
struct AuthUuid
{
    uint8_t au8[16];
};

extern "C" {
using PFNAUTHENTRY = AuthResult (*)(const char *pszCaller, const AuthUuid *pUuid, AuthGuestJudgement judgement,
                                    const char *pszUser, const char *pszPassword, const char *pszDomain, int fLogon,
                                    uint32_t u32ClientId);
using PFNAUTHENTRY2 = AuthResult (*)(const AuthUuid *pUuid, AuthGuestJudgement judgement, const char *pszUser,
                                     const char *pszPassword, const char *pszDomain, int fLogon, uint32_t u32ClientId);
using PFNAUTHENTRY3 = AuthResult (*)(const AuthUuid *pUuid, AuthGuestJudgement judgement, const char *pszUser,
                                     const char *pszPassword, const char *pszDomain);
}
