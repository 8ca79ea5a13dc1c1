// Starting the server program and the test client from tests, each with its own home folder
// and registry store.
#pragma once

#include "wait-until.h"

#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

/** A temporary folder for one test, removed with everything in it. */
class TestFolder
{
public:
    TestFolder();
    ~TestFolder();
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

struct ProgramResult
{
    int rcExit = -1;
    std::string strStdout;
    std::string strStderr;
};

/** Runs QuilSVC to its end with args and the extra environment entries ("NAME=value"). */
ProgramResult runServer(const std::vector<std::string> &args, const std::vector<std::string> &env);
/** Runs another program to its end in the same way. */
ProgramResult runProgram(const char *pszProgram, const std::vector<std::string> &args,
                         const std::vector<std::string> &env);

/**
 * A program running in the background (its standard output to the file given, if any); killed
 * and reaped at the end if still running.
 */
class ChildProcess
{
public:
    ChildProcess(const char *pszProgram, const std::vector<std::string> &args, const std::vector<std::string> &env,
                 const std::filesystem::path &out = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    pid_t pid() const { return m_pid; }
    /** Its exit status once ended within the wait, else -1 (still running). */
    int waitExit(std::chrono::milliseconds wait = kTestWaitGuard);
    void terminate();

private:
    pid_t m_pid = -1;
    bool m_fReaped = false;
};

/** A QuilSVC running in the background. */
class ServerProcess : public ChildProcess
{
public:
    ServerProcess(const std::vector<std::string> &args, const std::vector<std::string> &env);
};

/** Reads a whole file; empty when it cannot. */
std::string readFile(const std::filesystem::path &path);
/** Waits up to wait for fnDone to hold. */
bool waitFor(const std::function<bool()> &fnDone, std::chrono::milliseconds wait = kTestWaitGuard);
/** Waits until no server holds the home folder's instance lock any more. */
bool waitForServerEnd(const std::filesystem::path &home);

/** The idle period the test servers get (QUIL_TEST_SVC_QUIET_MS): a test that waits for its
 *  server's end waits this long instead of the normal five seconds. */
#define QUIL_TEST_SVC_QUIET_MS "500"

/**
 * Points QUIL_USER_HOME at folder/home and QUIL_COM_REGISTRY at folder/registry, the store of a
 * test's own, and registers the server program there (QuilSVC, or the copy pszProgram names);
 * the registration's exit status. A client's activation then starts that server, with the short
 * idle period of QUIL_TEST_SVC_QUIET_MS.
 */
int registerServerIn(const std::filesystem::path &folder, const char *pszProgram = nullptr);
/** Waits for the server of that home folder to end, then clears what registerServerIn set; false if it did not. */
bool endServerIn(const std::filesystem::path &home);
