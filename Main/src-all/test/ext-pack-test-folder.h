// Installed pack folders for the tests: a descriptor, a copy of the test pack module as the main
// module (see ext-pack-test-module.h) and its control file, with the modes the folder check
// accepts whatever the umask.
#pragma once

#include "ext-pack-test-module.h"

#include <rt/buildconfig.h>
#include <rt/ldr.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace extpacktest {

namespace fs = std::filesystem;

inline void writeFile(const fs::path &path, const std::string &strText, mode_t fMode = 0644)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << strText;
    chmod(path.c_str(), fMode);
}

inline void makeFolder(const fs::path &path)
{
    fs::create_directories(path);
    chmod(path.c_str(), 0755);
}

inline std::string descriptorText(const std::string &strName, const std::string &strQrdeModule = "",
                                  const std::string &strMainModule = "TestMain")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<QuillstoneExtensionPack version=\"1.0\">\n"
           "  <Name>" + strName + "</Name>\n"
           "  <Description>A pack of the tests.</Description>\n"
           "  <Version revision=\"7\">4.1.0</Version>\n"
           "  <MainModule>" + strMainModule + "</MainModule>\n"
           "  <QRDEModule>" + strQrdeModule + "</QRDEModule>\n"
           "</QuillstoneExtensionPack>\n";
}

/** The control file of a test module that logs to logFile, its lines opened by strTag. */
inline std::string controlText(const std::string &strTag, const fs::path &logFile, const std::string &strMore = "")
{
    return "tag " + strTag + "\nlog " + logFile.string() + "\n" + strMore;
}

/** The lines of a file, none when it is missing. */
inline std::vector<std::string> fileLines(const fs::path &path)
{
    std::vector<std::string> aLines;
    std::ifstream File(path);
    for (std::string strLine; std::getline(File, strLine);)
        aLines.push_back(strLine);
    return aLines;
}

/** The native module folder of a pack: "<pack>/linux.amd64" on this build. */
inline fs::path nativeFolder(const fs::path &packDir)
{
    return packDir / RTBldCfgTargetDotArch();
}

/** A copy of pszModule (the test module unless given) as a native module of the pack. */
inline fs::path addModule(const fs::path &packDir, const std::string &strName, const char *pszModule = nullptr)
{
    makeFolder(nativeFolder(packDir));
    fs::path const path = nativeFolder(packDir) / (strName + RTLdrGetSuff());
    fs::copy_file(pszModule ? pszModule : QUIL_EXTPACK_TEST_MODULE, path, fs::copy_options::overwrite_existing);
    chmod(path.c_str(), 0755);
    return path;
}

/**
 * The folder baseDir/strFolder holding a pack named strName whose main module is the test
 * module with strControl as its control file; strQrde names a remote display module, which is
 * installed too.
 */
inline fs::path makePack(const fs::path &baseDir, const std::string &strFolder, const std::string &strName,
                         const std::string &strControl = "", const std::string &strQrde = "")
{
    fs::path const dir = baseDir / strFolder;
    makeFolder(dir);
    writeFile(dir / "ExtPack.xml", descriptorText(strName, strQrde));
    writeFile(dir / "Control.txt", strControl);
    addModule(dir, "TestMain");
    if (!strQrde.empty())
        addModule(dir, strQrde);
    return dir;
}

} // namespace extpacktest
