// The install helper's command line and its checks.
#include "helper-options.h"

#include <main/ext-pack-util.h>

#include <rt/err.h>
#include <rt/path.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

namespace {

// Turns the helper's command line into a HelperOptions and then holds it against the program's own
// location. parseHelperOptions picks one option table by the command word and works through the
// arguments with it, so a new option needs only a row and a field to store it in.
// checkHelperOptions runs on the parsed result: it tests the name, then has helperCheckFolder
// compare real paths and put the resolved path in place of the given one. Both stop at the first
// problem, with its text in rstrError.
struct HelperOptionDef
{
    const char *pszName;
    std::string HelperOptions::*pstrValue; ///< null: a flag
    // Non-null for a flag, which takes no value. The parser tests this pointer first, so a row
    // sets exactly one of the two.
    bool HelperOptions::*pfFlag;
    bool fRequired;
};

/** The options each command takes. */
const HelperOptionDef g_aInstallOptions[] = {
    {"--base-dir", &HelperOptions::strBaseDir, nullptr, true},
    {"--cert-dir", &HelperOptions::strCertDir, nullptr, true},
    {"--name", &HelperOptions::strName, nullptr, true},
    {"--tarball", &HelperOptions::strTarball, nullptr, true},
    {"--replace", nullptr, &HelperOptions::fReplace, false},
};
// An option missing from a command's table is an unknown option there: uninstall refuses
// "--tarball" and "--replace".
const HelperOptionDef g_aUninstallOptions[] = {
    {"--base-dir", &HelperOptions::strBaseDir, nullptr, true},
    {"--name", &HelperOptions::strName, nullptr, true},
    {"--forced", nullptr, &HelperOptions::fForced, false},
};
const HelperOptionDef g_aCleanupOptions[] = {
    {"--base-dir", &HelperOptions::strBaseDir, nullptr, true},
};

/**
 * The real path of a folder; for one that does not exist yet, its parent's real path and its
 * own name. Empty when neither can be had.
 */
std::string helperRealPath(const std::string &strPath)
{
    char szReal[PATH_MAX];
    if (::realpath(strPath.c_str(), szReal))
        return szReal;
    // realpath needs the whole path to exist, but the base folder may not have been made yet. If
    // "/opt/app" leads to "/srv/app", a missing "/opt/app/ExtensionPacks/" gives
    // "/srv/app/ExtensionPacks".
    std::string_view svPath(strPath);
    while (svPath.size() > 1 && svPath.back() == '/')
        svPath.remove_suffix(1);
    size_t const offSlash = svPath.rfind('/');
    std::string_view const svLeaf = offSlash == std::string_view::npos ? svPath : svPath.substr(offSlash + 1);
    // A bare "packs" has "." as its parent and "/packs" has "/"; cutting at offset 0 would leave
    // an empty parent.
    std::string const strParent(offSlash == std::string_view::npos ? "." : offSlash == 0 ? "/" : svPath.substr(0, offSlash));
    // These leaves name no new folder of their own, so appending them would not give a real path.
    // An empty strPath ends here too.
    if (svLeaf.empty() || svLeaf == "." || svLeaf == ".." || !::realpath(strParent.c_str(), szReal))
        return std::string();
    std::string strReal(szReal);
    // Keeps a leaf directly under the root at "/packs" instead of "//packs".
    if (strReal != "/")
        strReal += '/';
    return strReal.append(svLeaf);
}

/** Checks that rstrGiven is the folder pszName beside the program, and makes it that folder's real path. */
bool helperCheckFolder(int (*pfnDir)(char *, size_t) noexcept, const char *pszName, const char *pszWhat,
                       std::string &rstrGiven, std::string &rstrError)
{
    char szExpected[RTPATH_MAX];
    int vrc = pfnDir(szExpected, sizeof(szExpected));
    if (RT_SUCCESS(vrc))
        vrc = RTPathAppend(szExpected, sizeof(szExpected), pszName);
    if (RT_FAILURE(vrc))
    {
        rstrError = std::string("Cannot tell the ") + pszWhat + " beside the program";
        return false;
    }
    std::string const strExpected = helperRealPath(szExpected);
    // The empty test comes first: two paths that both fail to resolve would otherwise compare
    // equal and pass.
    if (strExpected.empty() || helperRealPath(rstrGiven) != strExpected)
    {
        rstrError = std::string("The ") + pszWhat + " must be '" + szExpected + "', not '" + rstrGiven + "'";
        return false;
    }
    // Later steps work with the resolved path, not with the caller's spelling of it.
    rstrGiven = strExpected;
    return true;
}

} // namespace

// Fields are stored as they are read, so rOpts may be partly filled when this returns false.
bool parseHelperOptions(int argc, char **argv, HelperOptions &rOpts, std::string &rstrError)
{
    int i = 1;
    // The client's text for a prompt: accepted and left alone.
    if (i < argc && !std::strcmp(argv[i], "--display-info-hack"))
    {
        if (i + 1 >= argc)
        {
            rstrError = "Option '--display-info-hack' needs a value";
            return false;
        }
        // Skips the option and its text whatever the text holds. It is looked for only here,
        // before the command; later on it is an unknown option.
        i += 2;
    }
    if (i >= argc)
    {
        rstrError = "No command given: install, uninstall or cleanup";
        return false;
    }

    std::string_view const svCommand(argv[i++]);
    const HelperOptionDef *paDefs = nullptr;
    size_t cDefs = 0;
    if (svCommand == "install")
    {
        rOpts.enmCommand = HelperCommand::Install;
        paDefs = g_aInstallOptions;
        cDefs = std::size(g_aInstallOptions);
    }
    else if (svCommand == "uninstall")
    {
        rOpts.enmCommand = HelperCommand::Uninstall;
        paDefs = g_aUninstallOptions;
        cDefs = std::size(g_aUninstallOptions);
    }
    else if (svCommand == "cleanup")
    {
        rOpts.enmCommand = HelperCommand::Cleanup;
        paDefs = g_aCleanupOptions;
        cDefs = std::size(g_aCleanupOptions);
    }
    else
    {
        rstrError = "Unknown command '" + std::string(svCommand) + "'";
        return false;
    }

    // One mark for each row of the chosen table, under the same index. It catches repeats in the
    // loop and missing options after it.
    std::vector<bool> afSeen(cDefs);
    while (i < argc)
    {
        const char *const pszOption = argv[i++];
        size_t iDef = 0;
        // Names match whole, so "--name=abc" is unknown; the value has to be the next argument.
        while (iDef < cDefs && std::strcmp(paDefs[iDef].pszName, pszOption) != 0)
            iDef++;
        if (iDef == cDefs)
        {
            rstrError = "Unknown option '" + std::string(pszOption) + "' for " + std::string(svCommand);
            return false;
        }
        if (afSeen[iDef])
        {
            rstrError = "Option '" + std::string(pszOption) + "' given twice";
            return false;
        }
        afSeen[iDef] = true;
        // A value is taken as it stands, even when it looks like an option: "--name --replace"
        // sets the name to "--replace" and leaves fReplace false.
        HelperOptionDef const &rDef = paDefs[iDef];
        if (rDef.pfFlag)
            rOpts.*rDef.pfFlag = true;
        else if (i < argc)
            rOpts.*rDef.pstrValue = argv[i++];
        else
        {
            rstrError = "Option '" + std::string(pszOption) + "' needs a value";
            return false;
        }
    }
    // Only presence counts here; an empty value still passes as given.
    for (size_t iDef = 0; iDef < cDefs; iDef++)
        if (paDefs[iDef].fRequired && !afSeen[iDef])
        {
            rstrError = "Missing option '" + std::string(paDefs[iDef].pszName) + "'";
            return false;
        }
    return true;
}

// Call it after a successful parse, since enmCommand decides which fields are checked. Cleanup
// takes no name and skips that test.
bool checkHelperOptions(HelperOptions &rOpts, std::string &rstrError)
{
    // The name becomes a folder name: nothing but letters, digits and spaces.
    if (rOpts.enmCommand != HelperCommand::Cleanup && !isValidExtPackName(rOpts.strName.c_str()))
    {
        rstrError = "Invalid extension pack name: '" + rOpts.strName + "'";
        return false;
    }
    if (!helperCheckFolder(RTPathAppPrivateArchTop, "ExtensionPacks", "base folder", rOpts.strBaseDir, rstrError))
        return false;
    // Only install has a certificate folder; for the other commands strCertDir stays empty and is
    // not looked at.
    return rOpts.enmCommand != HelperCommand::Install
           || helperCheckFolder(RTPathAppPrivateNoArch, "ExtPackCertificates", "certificate folder", rOpts.strCertDir,
                                rstrError);
}
