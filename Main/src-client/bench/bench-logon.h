// The guest's programs of a benchmark run as this user with the password "bench": a PAM service
// of ours in a folder of the benchmark's, with the test logon module (QUIL_PAM_QUILTEST_MODULE),
// which the guest service's logon reads through QUIL_PROC_PAM_CONFDIR.
#pragma once

#include <rt/sha256.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace benchsupport {

/** The logon set up in the folder; the user's name. */
inline std::string benchAllowLogon(const std::filesystem::path &dir)
{
    std::string const user = getpwuid(getuid())->pw_name;
    std::filesystem::path const pam = dir / "pam";
    std::filesystem::create_directories(pam);
    std::ofstream(pam / "quillstone") << "auth required " << QUIL_PAM_QUILTEST_MODULE
                                      << " table=" << (dir / "users").string() << "\n"
                                      << "account required " << QUIL_PAM_QUILTEST_MODULE << "\n";
    std::string const salted = "NaClbench";
    uint8_t abHash[RTSHA256_HASH_SIZE];
    RTSha256(salted.data(), salted.size(), abHash);
    char szHex[RTSHA256_DIGEST_LEN + 1];
    RTSha256ToString(abHash, szHex, sizeof(szHex));
    std::ofstream(dir / "users") << user << " NaCl " << szHex << "\n";
    ::setenv("QUIL_PROC_PAM_CONFDIR", pam.c_str(), 1);
    return user;
}

} // namespace benchsupport
