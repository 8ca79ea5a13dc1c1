// The install helper's command line:
//   [--display-info-hack <text>] install --base-dir <dir> --cert-dir <dir> --name <pack>
//                                        --tarball <file> [--replace]
//   [--display-info-hack <text>] uninstall --base-dir <dir> --name <pack> [--forced]
//   cleanup --base-dir <dir>
// The caller chooses nothing of where the helper writes or whom it trusts: the two folders
// must be those beside the program, and the name a pack name. The display information is the
// client's text; it is accepted and never used.
#pragma once

#include <string>

enum class HelperCommand
{
    Install,
    Uninstall,
    Cleanup,
};

struct HelperOptions
{
    HelperCommand enmCommand = HelperCommand::Install;
    /** Once checked: the real path of "ExtensionPacks" beside the program. */
    std::string strBaseDir;
    /** Once checked: the real path of "ExtPackCertificates" beside the program. */
    std::string strCertDir;
    std::string strName;
    /** The pack file, or "-" for the standard input (how an elevated copy gets it). */
    std::string strTarball;
    bool fReplace = false;
    bool fForced = false;
};

/** "--tarball -": the pack file is the standard input. */
inline constexpr char kszHelperTarballStdin[] = "-";

/** Reads the arguments after the program's name; false with the reason in rstrError. */
bool parseHelperOptions(int argc, char **argv, HelperOptions &rOpts, std::string &rstrError);
/**
 * The name must be a valid pack name and the folders, as real paths, those beside the
 * program, whose real paths then replace them; false with the reason in rstrError.
 */
bool checkHelperOptions(HelperOptions &rOpts, std::string &rstrError);
