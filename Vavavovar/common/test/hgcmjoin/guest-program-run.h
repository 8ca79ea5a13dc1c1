// Test support for guest programs: one run of a program, in another process or in the test's
// own (its entry called directly), with what it printed and its exit code.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace guestprog {

struct RunResult
{
    int iExit = -1;
    std::string out;
    std::string err;
};

/** The whole of a file. */
inline std::string ReadWhole(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

/** Runs the program with the arguments and the extra environment entries ("NAME=value"; a
 *  "NAME=" alone removes it), the given text as standard input, in a process of its own. */
inline RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                            const std::vector<std::string> &env = {}, const std::string &input = {})
{
    char szDir[] = "/tmp/guestprog-XXXXXX";
    RunResult result;
    if (!mkdtemp(szDir))
        return result;
    std::string const outPath = std::string(szDir) + "/out", errPath = std::string(szDir) + "/err";
    std::string const inPath = std::string(szDir) + "/in";
    {
        std::ofstream in(inPath, std::ios::binary);
        in << input;
    }
    pid_t pid = fork();
    if (pid == 0)
    {
        int fdIn = open(inPath.c_str(), O_RDONLY);
        int fdOut = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fdErr = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0)
            _exit(127);
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(fdErr, 2);
        for (const std::string &entry : env)
        {
            size_t const off = entry.find('=');
            if (off + 1 == entry.size())
                unsetenv(entry.substr(0, off).c_str());
            else
                setenv(entry.substr(0, off).c_str(), entry.substr(off + 1).c_str(), 1);
        }
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int iStatus = 0;
    if (pid > 0 && waitpid(pid, &iStatus, 0) == pid && WIFEXITED(iStatus))
        result.iExit = WEXITSTATUS(iStatus);
    result.out = ReadWhole(outPath);
    result.err = ReadWhole(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    unlink(inPath.c_str());
    rmdir(szDir);
    return result;
}

/** Runs a program's entry in this process with the arguments, capturing both outputs. */
inline RunResult RunEntry(const std::function<int(int, char **)> &fnMain, const char *pszProgram,
                          std::initializer_list<const char *> args)
{
    std::vector<std::string> strings{pszProgram};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &str : strings)
        argv.push_back(str.data());
    argv.push_back(nullptr);
    RunResult result;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    result.iExit = fnMain(static_cast<int>(strings.size()), argv.data());
    std::fflush(nullptr);
    result.err = ::testing::internal::GetCapturedStderr();
    result.out = ::testing::internal::GetCapturedStdout();
    return result;
}

} // namespace guestprog
