// Test support of the install helper's and the server's install tests: running a program to
// its end with its standard error captured, and packs signed at test time by
// make-signed-pack.py with certificates it made for the test run (no key is kept anywhere).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace signedpacks {

namespace fs = std::filesystem;

inline std::string readText(const fs::path &path)
{
    std::ifstream File(path, std::ios::binary);
    std::ostringstream Text;
    Text << File.rdbuf();
    return Text.str();
}

inline void writeText(const fs::path &path, const std::string &strText, mode_t fMode = 0644)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << strText;
    chmod(path.c_str(), fMode);
}

inline std::vector<std::string> readLines(const fs::path &path)
{
    std::vector<std::string> aLines;
    std::ifstream File(path);
    for (std::string strLine; std::getline(File, strLine);)
        aLines.push_back(strLine);
    return aLines;
}

/** Made with mode 0755 whatever the umask, as the loader's folder checks want. */
inline void makeFolder(const fs::path &path)
{
    fs::create_directories(path);
    chmod(path.c_str(), 0755);
}

inline unsigned modeOf(const fs::path &path)
{
    struct stat St = {};
    EXPECT_EQ(0, lstat(path.c_str(), &St)) << path;
    return St.st_mode & 07777;
}

/** The names in a folder, sorted; none when it is missing. */
inline std::vector<std::string> folderEntries(const fs::path &dir)
{
    std::vector<std::string> aNames;
    std::error_code ec;
    for (auto const &rEntry : fs::directory_iterator(dir, ec))
        aNames.push_back(rEntry.path().filename().string());
    std::sort(aNames.begin(), aNames.end());
    return aNames;
}

/** A new folder below the system's temporary folder, removed with everything in it. */
class TempDir
{
public:
    TempDir()
    {
        std::string strTemplate = (fs::temp_directory_path() / "quil-extpack-XXXXXX").string();
        EXPECT_NE(mkdtemp(strTemplate.data()), nullptr);
        m_path = strTemplate;
        chmod(m_path.c_str(), 0755);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return m_path; }

private:
    fs::path m_path;
};

struct ProgramRun
{
    int rcExit = -1;
    std::string strStderr;
};

/** Runs pszProgram (found on PATH) with args to its end, standard input from stdinFile when given. */
inline ProgramRun runCapture(const char *pszProgram, const std::vector<std::string> &args,
                             const fs::path &stdinFile = fs::path())
{
    ProgramRun Run;
    char szErr[] = "/tmp/quil-extpack-stderr-XXXXXX";
    int const fdErr = mkstemp(szErr);
    EXPECT_GE(fdErr, 0);
    unlink(szErr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, fdErr, STDERR_FILENO);
    if (!stdinFile.empty())
        posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, stdinFile.c_str(), O_RDONLY, 0);
    std::vector<char *> apszArgs{const_cast<char *>(pszProgram)};
    for (std::string const &strArg : args)
        apszArgs.push_back(const_cast<char *>(strArg.c_str()));
    apszArgs.push_back(nullptr);
    pid_t pid = -1;
    int const rc = posix_spawnp(&pid, pszProgram, &Actions, nullptr, apszArgs.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    EXPECT_EQ(rc, 0) << pszProgram;
    int iStatus = 0;
    if (rc == 0 && waitpid(pid, &iStatus, 0) == pid)
        Run.rcExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    lseek(fdErr, 0, SEEK_SET);
    char achBuf[4096];
    for (ssize_t cb; (cb = read(fdErr, achBuf, sizeof(achBuf))) > 0;)
        Run.strStderr.append(achBuf, static_cast<size_t>(cb));
    close(fdErr);
    return Run;
}

/** Sets an environment variable for its life. */
class ScopedEnv
{
public:
    ScopedEnv(const char *pszName, const char *pszValue) : m_strName(pszName) { setenv(pszName, pszValue, 1); }
    ~ScopedEnv() { unsetenv(m_strName.c_str()); }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string m_strName;
};

/**
 * The CAs of the test run, made once: "TestCA" and "OtherCA", each "<name>.pem" with the
 * signer it certified ("<name>-signer"), in folder().
 */
class SigningCAs
{
public:
    static const fs::path &folder()
    {
        static SigningCAs s_CAs;
        return s_CAs.m_dir.path();
    }

private:
    SigningCAs()
    {
        for (const char *pszName : {"TestCA", "OtherCA"})
        {
            ProgramRun const Run = runCapture("python3", {QUIL_EXTPACK_SIGN_SCRIPT, "ca", m_dir.path().string(), pszName});
            EXPECT_EQ(Run.rcExit, 0) << Run.strStderr;
        }
    }
    TempDir m_dir;
};

/** The descriptor of a pack of that name whose main module is "TestMain". */
inline std::string packDescriptor(const std::string &strName)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<QuillstoneExtensionPack version=\"1.0\">\n"
           "  <Name>" + strName + "</Name>\n"
           "  <Description>A pack of the install tests.</Description>\n"
           "  <Version revision=\"7\">4.1.0</Version>\n"
           "  <MainModule>TestMain</MainModule>\n"
           "  <QRDEModule/>\n"
           "  <ShowLicense/>\n"
           "</QuillstoneExtensionPack>\n";
}

/** The pack file out made of the folder source, signed by pszSigner's signer; options of the script. */
inline void makeSignedPack(const fs::path &out, const fs::path &source, const char *pszSigner = "TestCA",
                           const std::vector<std::string> &options = {})
{
    std::vector<std::string> args{QUIL_EXTPACK_SIGN_SCRIPT, "pack", out.string(), source.string(),
                                  (SigningCAs::folder() / (std::string(pszSigner) + "-signer")).string()};
    args.insert(args.end(), options.begin(), options.end());
    ProgramRun const Run = runCapture("python3", args);
    ASSERT_EQ(Run.rcExit, 0) << Run.strStderr;
}

/** Puts the test CA's certificate into certDir (mode 0755, the file 0644). */
inline void trustTestCA(const fs::path &certDir)
{
    makeFolder(certDir);
    fs::copy_file(SigningCAs::folder() / "TestCA.pem", certDir / "TestCA.pem", fs::copy_options::overwrite_existing);
    chmod((certDir / "TestCA.pem").c_str(), 0644);
}

} // namespace signedpacks
