// "pam_quiltest.so": a PAM module for tests. Authentication checks the user's password
// against a table file named by its argument "table=<file>": one line per user, "<user>
// <salt> <hex SHA-256 of salt followed by password>". With "log=<file>" the session calls
// append "open <user>" and "close <user>" to that file. Account checks always pass.
#include <security/pam_modules.h>
#include <security/pam_ext.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// Authentication looks the user up in a text table, hashes the line's salt with the password and
// compares hex digests, while both session entries go through one helper that appends to the log.
// Each of them reads its settings anew from its own module arguments, so nothing is kept between
// calls. A log that cannot be written does not fail a session.
#define QUIL_PAM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The first match wins. For "table=/tmp/t" and the name "table", cch is 5, argv[i][5] is '=' and
// the value starts at index 6. An absent argument and an empty value look the same to the caller.
std::string argument(int argc, const char **argv, const char *pszName)
{
    size_t const cch = std::strlen(pszName);
    for (int i = 0; i < argc; ++i)
        if (std::strncmp(argv[i], pszName, cch) == 0 && argv[i][cch] == '=')
            return argv[i] + cch + 1;
    return std::string();
}

std::string sha256Hex(const std::string &strData)
{
    unsigned char abHash[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(strData.data()), strData.size(), abHash);
    std::string strHex;
    // Two digits and the terminator: byte 0x0a becomes "0a", so the digest is 64 lowercase
    // characters.
    char szByte[3];
    for (unsigned char b : abHash)
    {
        std::snprintf(szByte, sizeof(szByte), "%02x", b);
        strHex += szByte;
    }
    return strHex;
}

void logSession(int argc, const char **argv, pam_handle_t *pamh, const char *pszWhat)
{
    std::string const strLog = argument(argc, argv, "log");
    const char *pszUser = nullptr;
    if (strLog.empty() || pam_get_user(pamh, &pszUser, nullptr) != PAM_SUCCESS || !pszUser)
        return;
    // The temporary stream closes at the end of the statement, so the line is written out before
    // the session call returns.
    std::ofstream(strLog, std::ios::app) << pszWhat << ' ' << pszUser << '\n';
}

} // namespace

QUIL_PAM_EXPORT int pam_sm_authenticate(pam_handle_t *pamh, int, int argc, const char **argv)
{
    const char *pszUser = nullptr;
    const char *pszPassword = nullptr;
    if (pam_get_user(pamh, &pszUser, nullptr) != PAM_SUCCESS || !pszUser)
        return PAM_USER_UNKNOWN;
    if (pam_get_authtok(pamh, PAM_AUTHTOK, &pszPassword, nullptr) != PAM_SUCCESS || !pszPassword)
        return PAM_AUTH_ERR;
    // A table that cannot be opened yields no lines and ends in PAM_USER_UNKNOWN.
    std::ifstream table(argument(argc, argv, "table"));
    for (std::string strLine; std::getline(table, strLine);)
    {
        std::istringstream fields(strLine);
        std::string strName, strSalt, strHash;
        // Lines with fewer than three fields are skipped; the first complete line for the user
        // decides, even if a later one would match.
        if (!(fields >> strName >> strSalt >> strHash) || strName != pszUser)
            continue;
        std::string const strHex = sha256Hex(strSalt + pszPassword);
        // The sizes are compared first because CRYPTO_memcmp reads the same count from both
        // buffers. The comparison is bytewise, so uppercase hex digits in the table do not match.
        bool const fMatch = strHex.size() == strHash.size()
                            && CRYPTO_memcmp(strHex.data(), strHash.data(), strHex.size()) == 0;
        return fMatch ? PAM_SUCCESS : PAM_AUTH_ERR;
    }
    return PAM_USER_UNKNOWN;
}

QUIL_PAM_EXPORT int pam_sm_setcred(pam_handle_t *, int, int, const char **)
{
    return PAM_SUCCESS;
}

QUIL_PAM_EXPORT int pam_sm_acct_mgmt(pam_handle_t *, int, int, const char **)
{
    return PAM_SUCCESS;
}

QUIL_PAM_EXPORT int pam_sm_open_session(pam_handle_t *pamh, int, int argc, const char **argv)
{
    logSession(argc, argv, pamh, "open");
    return PAM_SUCCESS;
}

QUIL_PAM_EXPORT int pam_sm_close_session(pam_handle_t *pamh, int, int argc, const char **argv)
{
    logSession(argc, argv, pamh, "close");
    return PAM_SUCCESS;
}
