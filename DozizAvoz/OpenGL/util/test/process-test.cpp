// Process helpers: spawning and killing, the program's name and directory, sleeping, timers.
#include "cr_process.h"
#include "cr_timer.h"

#include "fresh-process.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A directory that lives as long as the object. The destructor removes it with everything in it,
// also when a failed ASSERT leaves the test early.
class TempDir
{
public:
    TempDir()
    {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char sz[] = "/tmp/crutil-proc-XXXXXX";
        m_path = mkdtemp(sz);
    }
    ~TempDir() { std::system(("rm -rf " + m_path).c_str()); }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

TEST(CrProcess, SpawnJoinsAndSplitsAtBlanks)
{
    TempDir dir;
    std::string const script = dir.path() + "/count.sh";
    FILE *pFile = fopen(script.c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    // The script writes its argument count and first two arguments into a file beside itself, so
    // the test can find the result without knowing the working directory of the child.
    fprintf(pFile, "echo \"$#:$1:$2\" > \"$(dirname \"$0\")/out\"\n");
    fclose(pFile);

    // "sh", the script and "a b": the program sees the script plus two words.
    const char *argv[] = { "sh", script.c_str(), "a b", nullptr };
    CRpid const pid = crSpawn("ignored", argv);
    ASSERT_NE(pid, 0u);
    int status = 0;
    // Waiting for the child to end ensures that the output file is complete before it is read.
    ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), static_cast<pid_t>(pid));
    EXPECT_EQ(crtest::readFile(dir.path() + "/out"), "2:a:b\n");
}

TEST(CrProcess, SpawnFailureWarnsAndKillReaps)
{
    const char *missing[] = { "no-such-program-here", nullptr };
    // Starts non-zero so that the 0 checked below must come from crSpawn.
    CRpid pid = 1;
    std::string const err = crtest::captureStderr([&] { pid = crSpawn(nullptr, missing); });
    EXPECT_EQ(pid, 0u);
    EXPECT_NE(err.find("OpenGL Warning: crSpawn failed, "), std::string::npos) << err;

    const char *sleeper[] = { "sleep", "30", nullptr };
    pid = crSpawn(nullptr, sleeper);
    ASSERT_NE(pid, 0u);
    crKill(pid);
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that
    // nobody waited for would still be found, so -1 shows that crKill also collected it.
    EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1) << "killed and reaped";
}

TEST(CrProcess, NamesTheProgramAndTheDirectory)
{
    char szName[64];
    crGetProcName(szName, sizeof(szName));
    // The expected name is that of the test executable, so renaming the binary breaks this check.
    EXPECT_STREQ(szName, "quiloglcrutil-tests");
    EXPECT_EQ(crGetPID(), static_cast<CRpid>(getpid()));

    char szDir[PATH_MAX];
    int const cch = crGetCurrentDir(szDir, sizeof(szDir));
    EXPECT_EQ(cch, static_cast<int>(strlen(szDir)));
    EXPECT_GT(cch, 0);
    EXPECT_EQ(crGetCurrentDir(szDir, 1), 0) << "too small";
    EXPECT_STREQ(szDir, "");
}

TEST(CrTimer, AccumulatesWhileRunning)
{
    CRTimer *t = crTimerNewTimer();
    EXPECT_EQ(t->frequency, 1000000000ull) << "nanoseconds of the monotonic clock";
    EXPECT_EQ(crTimerTime(t), 0.0);
    crStartTimer(t);
    crMsleep(20);
    double const running = crTimerTime(t);
    // Allows one millisecond less than the 20 slept.
    EXPECT_GE(running, 0.019);
    crStopTimer(t);
    double const stopped = crTimerTime(t);
    EXPECT_GE(stopped, running);
    crMsleep(5);
    EXPECT_EQ(crTimerTime(t), stopped) << "a stopped timer does not advance";
    crResetTimer(t);
    EXPECT_EQ(crTimerTime(t), 0.0);
    crDestroyTimer(t);
}

} // namespace
