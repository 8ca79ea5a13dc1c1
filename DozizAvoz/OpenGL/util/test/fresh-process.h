// Helpers for tests that need the library's process-wide state fresh: the body runs in a
// re-executed copy of the test program (a "threadsafe" death test) and passes by exiting 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

namespace crtest {

/** Death tests re-execute the program, so every one starts with the library untouched. */
inline void useFreshProcesses()
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

/** Clears every variable the reports read, so the caller's environment cannot leak in. */
inline void clearReportEnvironment()
{
    for (const char *psz : { "CR_DEBUG", "CR_DEBUG_FILE", "CR_WINDOWS_ERRORS", "CR_GUI_ERROR",
                             "CR_DEBUG_ON_ERROR", "CR_CANADA", "CR_SWEDEN", "CR_AUSTRALIA",
                             "CR_AUSSIE", "CR_HOSTNAME" })
        unsetenv(psz);
}

/** What fn writes to standard error. */
inline std::string captureStderr(const std::function<void()> &fn)
{
    char szPath[] = "/tmp/crutil-stderr-XXXXXX";
    int const fd = mkstemp(szPath);
    unlink(szPath);
    fflush(stderr);
    int const fdSaved = dup(2);
    dup2(fd, 2);
    fn();
    fflush(stderr);
    dup2(fdSaved, 2);
    close(fdSaved);
    std::string text;
    char buf[4096];
    ssize_t cb;
    lseek(fd, 0, SEEK_SET);
    while ((cb = read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<size_t>(cb));
    close(fd);
    return text;
}

inline std::string readFile(const std::string &path)
{
    std::string text;
    if (FILE *pFile = fopen(path.c_str(), "r"))
    {
        char buf[4096];
        size_t cb;
        while ((cb = fread(buf, 1, sizeof(buf), pFile)) > 0)
            text.append(buf, cb);
        fclose(pFile);
    }
    return text;
}

/** Inside a fresh process: a failed check ends it with status 2 and says why. */
inline void check(bool fOk, const std::string &what)
{
    if (fOk)
        return;
    fprintf(stderr, "check failed: %s\n", what.c_str());
    _exit(2);
}

/** The body of CR_EXPECT_FRESH: a clean reporting environment, the checks, then exit 0. */
template <typename Body>
void runFresh(Body &body)
{
    clearReportEnvironment();
    body();
    _exit(0);
}

} // namespace crtest

/** Runs the statements in a fresh process with a clean reporting environment; passes on exit 0. */
#define CR_EXPECT_FRESH(...)                                                                      \
    do                                                                                            \
    {                                                                                             \
        auto crFreshBody = [&] { __VA_ARGS__; };                                                  \
        EXPECT_EXIT(crtest::runFresh(crFreshBody), testing::ExitedWithCode(0), "");               \
    } while (0)
