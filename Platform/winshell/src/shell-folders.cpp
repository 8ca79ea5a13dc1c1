// The user's special folders answered from the Linux desktop's conventions.
//
// Linux notes:
// - Application data is the user's configuration folder: XDG_CONFIG_HOME when it holds an
//   absolute path, else "~/.config".
// - Documents is the documents entry of the user's folder list ("user-dirs.dirs" in the
//   configuration folder, "$HOME" expanded), else "~/Documents".
// - The home folder is HOME, else the user database's entry; a folder that does not exist
//   cannot be given, so the lookup fails rather than naming it.
#include <winshell/shell-folders.h>

#include <rt/string.h>
#include <rt/utf8.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string shellFolderHome()
{
    const char *pszHome = std::getenv("HOME");
    if (pszHome && *pszHome)
        return pszHome;
    struct passwd pw;
    struct passwd *pResult = nullptr;
    char achBuf[4096];
    if (getpwuid_r(getuid(), &pw, achBuf, sizeof(achBuf), &pResult) == 0 && pResult && pResult->pw_dir)
        return pResult->pw_dir;
    return {};
}

std::string shellFolderConfig()
{
    const char *pszConfig = std::getenv("XDG_CONFIG_HOME");
    if (pszConfig && *pszConfig == '/')
        return pszConfig;
    std::string const home = shellFolderHome();
    return home.empty() ? std::string() : home + "/.config";
}

/** The documents entry of the user's folder list: XDG_DOCUMENTS_DIR="$HOME/Documents". */
std::string shellFolderDocuments()
{
    std::string const home = shellFolderHome();
    std::string const config = shellFolderConfig();
    if (!config.empty())
    {
        std::ifstream list(config + "/user-dirs.dirs");
        std::string line;
        static const char s_szKey[] = "XDG_DOCUMENTS_DIR=\"";
        while (std::getline(list, line))
        {
            if (line.compare(0, sizeof(s_szKey) - 1, s_szKey) != 0 || line.size() < sizeof(s_szKey) || line.back() != '"')
                continue;
            std::string value = line.substr(sizeof(s_szKey) - 1, line.size() - sizeof(s_szKey));
            if (value.compare(0, 5, "$HOME") == 0)
                value = home.empty() ? std::string() : home + value.substr(5);
            if (!value.empty() && value[0] == '/')
                return value;
        }
    }
    return home.empty() ? std::string() : home + "/Documents";
}

} // namespace

int32_t SHGetFolderPathW(void *, int iFolder, void *, uint32_t, char16_t *pwszPath)
{
    if (!pwszPath)
        return QUIL_SHELL_E_FAIL;
    pwszPath[0] = 0;
    std::string path;
    if (iFolder == CSIDL_APPDATA)
        path = shellFolderConfig();
    else if (iFolder == CSIDL_PERSONAL)
        path = shellFolderDocuments();
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QUIL_SHELL_E_FAIL;
    size_t cwc = 0;
    if (RTStrCalcUtf16LenEx(path.c_str(), RTSTR_MAX, &cwc) < 0 || cwc >= QUIL_SHELL_MAX_PATH)
        return QUIL_SHELL_E_FAIL;
    PRTUTF16 pwsz = reinterpret_cast<PRTUTF16>(pwszPath);
    if (RTStrToUtf16Ex(path.c_str(), RTSTR_MAX, &pwsz, QUIL_SHELL_MAX_PATH, nullptr) < 0)
        return QUIL_SHELL_E_FAIL;
    return QUIL_SHELL_S_OK;
}
