// Logger instances: the settings languages and their getters, creation, output, prefixes,
// flushing, the log file with its history, and the default and release instances.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/lockval.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/thread.h>

#include <gtest/gtest.h>

#include "temp-dir.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Exercises the logger through its public calls and compares results with exact expected text,
// flag words and status codes. Most tests own an instance through one of two wrappers, Logger
// without an output file or FileLogger with one in a temporary folder, and read back either the
// instance's fields or the file it wrote. The settings tests run tables of cases with a fresh
// instance per case, so bits from one row cannot reach the next. The later tests touch state of
// the whole process (environment, default and release instances, user writer, working folder), so
// they depend on what ran before and put most of it back.
const char *const g_apszNames[] = {"DEFAULT", "DEV", "DEV_ACPI", "DEV_AHCI", "DEV_IDE", "DRV", "DRV_ACPI"};
// A group's number is its position in the table, and the tests use these numbers directly: 1 is
// DEV, 3 is DEV_AHCI, 5 is DRV and 6 is DRV_ACPI. Inserting a name in the middle would shift the
// expected words and the group arguments below.
constexpr uint32_t kNames = sizeof(g_apszNames) / sizeof(g_apszNames[0]);

// A file that cannot be opened yields the empty string, just as an empty file does. A comparison
// with "" therefore does not prove that the file exists; fileExists is there for that.
std::string readFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool fileExists(const std::string &strPath)
{
    return RTFileExists(strPath.c_str());
}

/** An instance without destinations over the small name table; destroyed with the test. */
struct Logger
{
    PRTLOGGER p = nullptr;
    // A constructor cannot hold a fatal ASSERT, because that macro returns a value, so a failed
    // creation is reported and the test goes on.
    explicit Logger(uint32_t fFlags = 0, uint32_t fDest = 0)
    {
        EXPECT_EQ(RTLogCreate(&p, fFlags, nullptr, nullptr, kNames, g_apszNames, fDest, nullptr), VINF_SUCCESS);
    }
    // The check on destruction means that a test which damages the instance must repair it before
    // its scope ends.
    ~Logger() { EXPECT_EQ(RTLogDestroy(p), VINF_SUCCESS); }
    // Copying is forbidden because two wrappers holding the same pointer would destroy one
    // instance twice.
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;
};

/** An instance writing to a file in a temporary directory. */
struct FileLogger
{
    // Declared before strFile because members are initialised in declaration order and the path is
    // built from this folder. Destruction runs the other way: the destructor body destroys the
    // logger first, and only then do the path and the folder go.
    TempDir dir;
    std::string strFile = dir / "t.log";
    PRTLOGGER p = nullptr;

    // Every group starts as "all", which is 0x3 per group, so messages with flag 0x2 pass without
    // further settings. The path goes through "%s" so that a percent sign in it is not taken as a
    // directive. Giving the name is enough to select the file, as no destination flag is passed.
    explicit FileLogger(uint32_t fFlags = 0, uint32_t cHistory = 0, uint64_t cbHistory = 0,
                        PFNRTLOGPHASE pfnPhase = nullptr)
    {
        EXPECT_EQ(RTLogCreateEx(&p, fFlags, "all", nullptr, kNames, g_apszNames, 0, pfnPhase, cHistory, cbHistory, 0,
                                nullptr, 0, "%s", strFile.c_str()),
                  VINF_SUCCESS);
    }
    ~FileLogger() { RTLogDestroy(p); }
    FileLogger(const FileLogger &) = delete;
    FileLogger &operator=(const FileLogger &) = delete;

    // Flushes before reading, so text held by a buffered logger is included. A test that wants to
    // see what has not been written yet must call readFile on strFile instead.
    std::string text()
    {
        RTLogFlush(p);
        return readFile(strFile);
    }
};

// Copies the group words into a vector so that one EXPECT_EQ compares the whole set, including
// groups the setting should have left alone.
std::vector<uint32_t> groupWords(PRTLOGGER pLogger)
{
    return std::vector<uint32_t>(pLogger->afGroups, pLogger->afGroups + pLogger->cGroups);
}

// ---------------------------------------------------------------------------------------------
// Group settings

TEST(RTLogGroupSettings, PatternsSuffixesAndItems)
{
    // Start words: every group 0x100 so that clearing shows which bits go. Groups in the order
    // DEFAULT, DEV, DEV_ACPI, DEV_AHCI, DEV_IDE, DRV, DRV_ACPI.
    struct Case
    {
        const char *pszText;
        // The complete word of each group afterwards, including the 0x100 it started with.
        std::vector<uint32_t> aExpected;
    };
    // Settings are ORed into the words: "drv.e.f" adds 0x3 and 0x80 to 0x100 and gives 0x183,
    // while "all=0x81" gives 0x181. A leading minus clears the named bits instead: in "dev.l2 ;
    // -dev.e" the first item sets 0x4 and the second takes away 0x3, which leaves 0x104. With
    // several signs the last one counts, so "-+dev" sets.
    const Case aCases[] = {
        {"all", {0x103, 0x103, 0x103, 0x103, 0x103, 0x103, 0x103}},
        {"ALL.l3", {0x108, 0x108, 0x108, 0x108, 0x108, 0x108, 0x108}},
        {"all=0x81", {0x181, 0x181, 0x181, 0x181, 0x181, 0x181, 0x181}},
        {"all=~0xfffffeff", {0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100}},
        {"dev*", {0x100, 0x103, 0x103, 0x103, 0x103, 0x100, 0x100}},
        {"*acpi", {0x100, 0x100, 0x103, 0x100, 0x100, 0x100, 0x103}},
        // The search after '*' stops at the first E of DEV_IDE and does not try the last one.
        {"*e", {0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100}},
        {"d*_a*", {0x100, 0x100, 0x103, 0x103, 0x100, 0x100, 0x103}},
        {"drv.l", {0x100, 0x100, 0x100, 0x100, 0x100, 0x104, 0x100}},
        {"drv.e.f", {0x100, 0x100, 0x100, 0x100, 0x100, 0x183, 0x100}},
        {"drv.bogus.f", {0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100}},
        {"drv.E.Flow.noname", {0x100, 0x100, 0x100, 0x100, 0x100, 0x4000183, 0x100}},
        {"drv=5", {0x100, 0x100, 0x100, 0x100, 0x100, 0x105, 0x100}},
        {"dev_ide.l1.l=0x10", {0x100, 0x100, 0x100, 0x100, 0x110, 0x100, 0x100}},
        // ';' does not end an item: this is one item that matches nothing.
        {"+dev;drv", {0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100}},
        {"dev drv", {0x100, 0x103, 0x100, 0x100, 0x100, 0x103, 0x100}},
        {"-all", {0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100}},
        {"-all.restrict", {0, 0, 0, 0, 0, 0, 0}},
        {"all -dev_acpi", {0x103, 0x103, 0x100, 0x103, 0x103, 0x103, 0x103}},
        {"-+dev", {0x100, 0x103, 0x100, 0x100, 0x100, 0x100, 0x100}},
        {"dev.l2 ; -dev.e", {0x100, 0x104, 0x100, 0x100, 0x100, 0x100, 0x100}},
        {"de", {0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100}},
        {"devx", {0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100}},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszText);
        Logger logger;
        // Runs through the same parser as the case itself. A new instance has all words zero, so
        // this gives exactly 0x100 everywhere.
        RTLogGroupSettings(logger.p, "all=0x100");
        EXPECT_EQ(RTLogGroupSettings(logger.p, c.pszText), VINF_SUCCESS);
        EXPECT_EQ(groupWords(logger.p), c.aExpected);
    }
}

// The getter writes the short form "all" when the groups share one word, and otherwise lists the
// groups whose word is not zero, by name and in table order rather than in the order they were
// set. Bits without a suffix form come out in hexadecimal, as DEV_IDE=0x8 does for level 3.
TEST(RTLogGroupSettings, GetterWritesSettingsBack)
{
    struct Case
    {
        const char *pszSettings;
        // The size includes the terminator. With 3 bytes not even "all" fits, since it needs 4,
        // and the result is empty; with 8 bytes "DEV" fits but " DRV_ACPI" does not, so the text
        // ends after the last complete name.
        size_t cbBuf;
        int rc;
        const char *pszExpected;
    };
    const Case aCases[] = {
        {"all", 64, VINF_SUCCESS, "all"},
        {"all.e.l.f", 64, VINF_SUCCESS, "all.e.l.f"},
        {"all.e.f", 64, VINF_SUCCESS, "all.e.f"},
        {"all=0x4000001", 64, VINF_SUCCESS, "all=0x4000001"},
        {"", 64, VINF_SUCCESS, "all=0x0"},
        {"all.e.l.f", 3, VERR_BUFFER_OVERFLOW, ""},
        // ".e.l.f" needs 7 bytes; with fewer the hexadecimal form is tried and needs 12.
        {"all.e.l.f", 9, VERR_BUFFER_OVERFLOW, "all"},
        {"dev drv_acpi.e.l.f dev_ide.l3", 64, VINF_SUCCESS, "DEV DEV_IDE=0x8 DRV_ACPI.e.l.f"},
        {"dev drv_acpi.e.l.f", 8, VERR_BUFFER_OVERFLOW, "DEV"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszSettings);
        Logger logger;
        RTLogGroupSettings(logger.p, c.pszSettings);
        // The buffer is exactly as large as the size passed, and the X filling shows that the
        // terminator was written by the getter, also when it fails.
        std::vector<char> buf(c.cbBuf, 'X');
        EXPECT_EQ(RTLogGetGroupSettings(logger.p, buf.data(), buf.size()), c.rc);
        EXPECT_STREQ(buf.data(), c.pszExpected);
    }
}

// ---------------------------------------------------------------------------------------------
// Flag words

TEST(RTLogFlags, WordsNegationsAndGetter)
{
    struct Case
    {
        // Passed at creation, so a case can show bits being cleared as well as set: 0x2 is the
        // buffered bit that "nobuffered" takes away.
        uint32_t fStart;
        const char *pszText;
        uint32_t fExpected;
    };
    // A word may stand for the cleared state of its bit, so "enabled" clears 0x1 and "!enabled"
    // sets it. Each "no" turns the meaning round again, which is why "nonodisabled" sets the bit.
    // The long row ending in 0x3f0 and the one after it set and then clear the same six bits
    // through opposite words.
    const Case aCases[] = {
        {0x2, "nobuffered tsc", RTLOGFLAGS_PREFIX_TSC},
        {0, "+buffered", RTLOGFLAGS_BUFFERED},
        {0, "!enabled", RTLOGFLAGS_DISABLED},
        {0x1, "enabled", 0},
        {0, "bogus", 0},
        {0, "buffered -", RTLOGFLAGS_BUFFERED},
        {0, "flagno;flag\tts", RTLOGFLAGS_PREFIX_FLAG_NO | RTLOGFLAGS_PREFIX_FLAG | RTLOGFLAGS_PREFIX_TS},
        {0, "nonodisabled", RTLOGFLAGS_DISABLED},
        {0, "-+disabled", RTLOGFLAGS_DISABLED},
        {0, "~unbuffered", RTLOGFLAGS_BUFFERED},
        {0, "usecrlf append rel dec writethrough flush", 0x3f0},
        {0x3f0, "uself overwrite abs hex nowritethru noflush", 0},
        {0, "lockcnts cpuid pid groupno group tid thread custom timeprog time msprog",
         RTLOGFLAGS_PREFIX_MASK & ~(RTLOGFLAGS_PREFIX_FLAG_NO | RTLOGFLAGS_PREFIX_FLAG | RTLOGFLAGS_PREFIX_TSC
                                    | RTLOGFLAGS_PREFIX_TS)},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszText);
        Logger logger(c.fStart);
        // Unknown words are skipped and the call still succeeds, unlike RTLogDestinations, which
        // reports them.
        EXPECT_EQ(RTLogFlags(logger.p, c.pszText), VINF_SUCCESS);
        EXPECT_EQ(logger.p->fFlags, c.fExpected);
    }

    Logger logger;
    char sz[256];
    EXPECT_EQ(RTLogGetFlags(logger.p, sz, sizeof(sz)), VINF_SUCCESS);
    // The getter names both states of the first six settings, so an instance without flags still
    // gives six words. Later words appear only when their bit is set.
    EXPECT_STREQ(sz, "enabled unbuffered uself overwrite abs hex");
    RTLogFlags(logger.p, "writethru tid ts");
    EXPECT_EQ(RTLogGetFlags(logger.p, sz, sizeof(sz)), VINF_SUCCESS);
    EXPECT_STREQ(sz, "enabled unbuffered uself overwrite abs hex writethru writethrough tid ts");
    // "enabled" and its terminator take 8 bytes, and " unbuffered" would need 11 more. A word that
    // does not fit whole is left out and the text stays terminated.
    EXPECT_EQ(RTLogGetFlags(logger.p, sz, 12), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(sz, "enabled");
}

// ---------------------------------------------------------------------------------------------
// Destination words

TEST(RTLogDestinations, WordsValuesAndFaults)
{
    struct Case
    {
        const char *pszText;
        int rc;
        // Compared on failure too, because words handled before the faulty one stay in force:
        // "stdout bogus" fails but leaves stdout selected.
        const char *pszExpected;  // RTLogGetDestinations afterwards
    };
    // One character beyond the longest accepted file name. The failure leaves the file destination
    // chosen with an empty name, hence the bare "file=" in the table.
    std::string const strLong = "file=" + std::string(4100, 'a');
    std::string const strLongest = "file=" + std::string(4099, 'a');
    // Only ';' ends a value, so the first row selects no standard output: its file is named "a.log
    // stdout". In the second row the ';' makes two words of it, and the getter puts stdout first.
    // "dir=" replaces the folder part and keeps the last component, turning /a/b/c.log into
    // /tmp/c.log. "nohistory" alone changes nothing, while "nohistory=" resets the count.
    const Case aCases[] = {
        {"file=a.log stdout", VINF_SUCCESS, "file=a.log stdout"},
        {"file=a.log;stdout", VINF_SUCCESS, "stdout file=a.log"},
        {"file:a.log ; history=3;histsize=0x1000;histtime=60", VINF_SUCCESS,
         "file=a.log  history=3 histsize=4096 histtime=60"},
        // A value runs to the next ';', blanks included.
        {"history=3 file=x", VERR_TRAILING_CHARS, ""},
        {"stdout=1", VERR_INVALID_PARAMETER, "stdout"},
        {"history=1048576", VERR_OUT_OF_RANGE, ""},
        {"history=1048575;file=x", VINF_SUCCESS, "file=x history=1048575"},
        {"history=12345678901234567890123456789012345", VERR_BUFFER_OVERFLOW, ""},
        {"history=3x", VERR_TRAILING_CHARS, ""},
        {"file=x;histsize=0", VINF_SUCCESS, "file=x"},
        {"stderr debugger com user nostderr", VINF_SUCCESS, "debugger com user"},
        {"bogus", VERR_INVALID_PARAMETER, ""},
        {"stdout bogus", VERR_INVALID_PARAMETER, "stdout"},
        {"nofile=x", VERR_INVALID_PARAMETER, ""},
        {"file=/a/b/c.log;dir=/tmp//", VINF_SUCCESS, "file=/tmp/c.log"},
        {"nodir=/x", VERR_INVALID_PARAMETER, ""},
        {"file=x;history=2;nohistory", VINF_SUCCESS, "file=x history=2"},
        {"file=x;history=2;nohistory=", VINF_SUCCESS, "file=x"},
        {strLong.c_str(), VERR_OUT_OF_RANGE, "file="},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszText);
        Logger logger;
        EXPECT_EQ(RTLogDestinations(logger.p, c.pszText), c.rc);
        char sz[5000];
        EXPECT_EQ(RTLogGetDestinations(logger.p, sz, sizeof(sz)), VINF_SUCCESS);
        EXPECT_STREQ(sz, c.pszExpected);
    }

    Logger logger;
    EXPECT_EQ(RTLogDestinations(logger.p, strLongest.c_str()), VINF_SUCCESS);
    EXPECT_EQ(logger.p->pInt == nullptr, false);
    // The stored name already has the greatest length, 4099, and putting "/x/" before it would
    // pass the limit.
    EXPECT_EQ(RTLogDestinations(logger.p, "dir=/x"), VERR_OUT_OF_RANGE);
}

TEST(RTLogDestinations, GetterOrderAndOverflow)
{
    // Standard output comes from the creation flags and the rest from the text, which shows that
    // the getter reports the resulting state and not the string last given.
    Logger logger(0, RTLOGDEST_STDOUT);
    ASSERT_EQ(RTLogDestinations(logger.p, "file=/x.log;history=3"), VINF_SUCCESS);
    char sz[64];
    EXPECT_EQ(RTLogGetDestinations(logger.p, sz, sizeof(sz)), VINF_SUCCESS);
    EXPECT_STREQ(sz, "stdout file=/x.log history=3");
    EXPECT_EQ(RTLogGetDestinations(logger.p, sz, 0), VERR_INVALID_PARAMETER);
    // "stdout" fits in 16 bytes, but together with " file=/x.log" it is 18 characters plus the
    // terminator.
    EXPECT_EQ(RTLogGetDestinations(logger.p, sz, 16), VERR_BUFFER_OVERFLOW);
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

TEST(RTLogCreate, ArgumentsHistoryLimitAndErrors)
{
    // A value that is neither null nor a real instance, so the null check further down proves that
    // a failing creation writes the pointer.
    PRTLOGGER p = reinterpret_cast<PRTLOGGER>(1);
    EXPECT_EQ(RTLogCreate(nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLogCreate(&p, 0, nullptr, nullptr, 3, nullptr, 0, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(p, nullptr);

    char szError[128] = "";
    // The largest history count is 0xfffff, the same limit as for "history=" in the destination
    // text. This failure has no message of its own, so the error buffer receives the general one.
    EXPECT_EQ(RTLogCreateEx(&p, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0x100000, 0, 0, szError,
                            sizeof(szError), nullptr),
              VERR_OUT_OF_RANGE);
    EXPECT_STREQ(szError, "unknown error");
    ASSERT_EQ(RTLogCreateEx(&p, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0xfffff, 0, 0, szError,
                            sizeof(szError), nullptr),
              VINF_SUCCESS);
    EXPECT_EQ(p->u32Magic, RTLOGGER_MAGIC);
    EXPECT_EQ(RTLogDestroy(p), VINF_SUCCESS);

    TempDir dir;
    // The parent folder does not exist, so opening fails whatever the flags are.
    std::string const strBad = dir / "missing/t.log";
    EXPECT_EQ(RTLogCreateEx(&p, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, szError, sizeof(szError),
                            "%s", strBad.c_str()),
              VERR_FILE_NOT_FOUND);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(std::string(szError), "could not open file '" + strBad + "' (fOpen=0x322)");
    EXPECT_EQ(RTLogCreateEx(&p, RTLOGFLAGS_APPEND | RTLOGFLAGS_WRITE_THROUGH, nullptr, nullptr, 0, nullptr, 0,
                            nullptr, 0, 0, 0, szError, sizeof(szError), "%s", strBad.c_str()),
              VERR_FILE_NOT_FOUND);
    // Append and write-through change how the file would be opened, and the message shows it:
    // 0x8126 here against 0x322 above.
    EXPECT_EQ(std::string(szError), "could not open file '" + strBad + "' (fOpen=0x8126)");

    // Destroying null succeeds, so a caller may clean up after a failed creation without a test of
    // its own.
    EXPECT_EQ(RTLogDestroy(nullptr), VINF_SUCCESS);
}

TEST(RTLogCreate, EnvironmentSettingsApplyInOrder)
{
    TempDir dir;
    std::string const strFile = dir / "env.log";
    // The ';' is needed to end the path. After it, stdout is selected and taken back by the next
    // word, so the file remains as the sole destination.
    std::string const strDest = "file=" + strFile + ";stdout nostdout";
    // The creation call gets the base name QUILTEST_LOG: groups are read from that variable
    // itself, destinations and flags from the names with _DEST and _FLAGS added.
    setenv("QUILTEST_LOG_DEST", strDest.c_str(), 1);
    setenv("QUILTEST_LOG_FLAGS", "buffered tid", 1);
    setenv("QUILTEST_LOG", "drv*.l2", 1);
    PRTLOGGER p = nullptr;
    ASSERT_EQ(RTLogCreate(&p, 0, "drv.e", "QUILTEST_LOG", kNames, g_apszNames, 0, nullptr), VINF_SUCCESS);
    unsetenv("QUILTEST_LOG_DEST");
    unsetenv("QUILTEST_LOG_FLAGS");
    unsetenv("QUILTEST_LOG");
    EXPECT_EQ(p->fDestFlags, RTLOGDEST_FILE);
    EXPECT_EQ(p->fFlags, RTLOGFLAGS_BUFFERED | RTLOGFLAGS_PREFIX_TID);
    // The argument "drv.e" gives DRV 0x3 and the environment's "drv*.l2" adds 0x4 to both DRV
    // groups. DRV ends with 0x7 and DRV_ACPI with 0x4, so the environment adds to the argument and
    // does not replace it.
    EXPECT_EQ(p->afGroups[5], 0x7u);
    EXPECT_EQ(p->afGroups[6], 0x4u);
    // Nothing has been logged yet: the file is made during creation.
    EXPECT_TRUE(fileExists(strFile));
    EXPECT_EQ(RTLogDestroy(p), VINF_SUCCESS);
}

TEST(RTLogCreate, SettersReturnPreviousValues)
{
    Logger logger;
    EXPECT_FALSE(RTLogSetBuffering(logger.p, true));
    EXPECT_TRUE(RTLogSetBuffering(logger.p, false));
    // A new instance has the largest possible limit, in effect none.
    EXPECT_EQ(RTLogSetGroupLimit(logger.p, 5), UINT32_MAX);
    EXPECT_EQ(RTLogSetGroupLimit(logger.p, 6), 5u);

    uint32_t const uMagic = logger.p->u32Magic;
    logger.p->u32Magic = 0x12345678;
    EXPECT_EQ(RTLogSetCustomPrefixCallback(logger.p, nullptr, nullptr), VERR_INVALID_MAGIC);
    EXPECT_EQ(RTLogDestroy(logger.p), VERR_INVALID_MAGIC);
    // The destructor of Logger expects success, so the magic must be valid again by then. The
    // refused RTLogDestroy left the instance in place for it.
    logger.p->u32Magic = uMagic;
}

// ---------------------------------------------------------------------------------------------
// Output

TEST(RTLogOutput, FirstLineHasNoPrefixLaterLinesDo)
{
    FileLogger log(RTLOGFLAGS_PREFIX_GROUP_NO | RTLOGFLAGS_PREFIX_FLAG_NO);
    // One call with two lines: the first line of the instance has no prefix, the second gets one
    // in the middle of the text. A message without a group shows as -1, padded to the width of a
    // three-digit group number.
    RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "one\ntwo\n");
    RTLogLoggerEx(log.p, 0x2, 1, "three %s\n", "x");
    // No line feed, so the next call goes on in the same line and gets no prefix of its own.
    RTLogLoggerEx(log.p, 0x2, 1, "four ");
    RTLogLoggerEx(log.p, 0x2, 1, "five\n");
    EXPECT_EQ(log.text(), "one\n"
                          "00000000 -1  two\n"
                          "00000002 001 three x\n"
                          "00000002 001 four five\n");
}

TEST(RTLogOutput, LineEndsAndLongText)
{
    {
        FileLogger log(RTLOGFLAGS_USECRLF);
        RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "a\nb\n");
        EXPECT_EQ(log.text(), "a\r\nb\r\n");
    }
    {
        // A line feed arriving with exactly two bytes of room must still make progress.
        FileLogger log(RTLOGFLAGS_USECRLF | RTLOGFLAGS_BUFFERED);
        // Leaves exactly the two bytes that a line feed needs once it has become CR LF. The offset
        // check below confirms this state before the second call relies on it.
        std::string const strFill(RTLOG_SCRATCH_SIZE - 2, 'x');
        RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "%s", strFill.c_str());
        EXPECT_EQ(log.p->offScratch, RTLOG_SCRATCH_SIZE - 2);
        RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "\ny\n");
        EXPECT_EQ(log.text(), strFill + "\r\ny\r\n");
    }
    {
        // Text longer than the buffer goes out in pieces, plain and prefixed.
        FileLogger log(RTLOGFLAGS_BUFFERED);
        // Not a multiple of the buffer size, so the last piece is a partial one.
        std::string const strLong(3 * RTLOG_SCRATCH_SIZE + 5, 'z');
        RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "%s|%s", strLong.c_str(), strLong.c_str());
        EXPECT_EQ(log.text(), strLong + "|" + strLong);
        RTLogFlags(log.p, "pid");
        RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "\n%s", strLong.c_str());
        std::string const strText = log.text();
        // The text before the flag change is both long strings and the '|'. Then come the line
        // feed, the 9 characters of the process id prefix and the long string again. A single
        // prefix is counted although the line leaves the buffer in several pieces.
        EXPECT_EQ(strText.size(), 2 * strLong.size() + 1 + 1 + 9 + strLong.size());
    }
}

TEST(RTLogOutput, EnableTestLevelsAndGroupNames)
{
    FileLogger log(RTLOGFLAGS_PREFIX_GROUP | RTLOGFLAGS_PREFIX_FLAG);
    // Takes back the "all" that FileLogger starts with, so each group below has just the bits set
    // here.
    RTLogGroupSettings(log.p, "-all");
    // Passes although all groups are off, since it names no group. It also uses up the first line,
    // which would have no prefix.
    RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "start\n");
    RTLogGroupSettings(log.p, "dev_ahci.eo");               // group 3: 0x1
    RTLogLoggerEx(log.p, 0x4, 3, "dropped: no level 2\n");
    RTLogGroupSettings(log.p, "dev_ahci.l2");               // now 0x5
    RTLogLoggerEx(log.p, 0x4, 3, "level two\n");
    // A message without level flags needs only the group's 0x1 bit. The prefix shows dashes in
    // place of a level.
    RTLogLoggerEx(log.p, 0, 3, "no level\n");
    RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "no group\n");
    RTLogLoggerEx(log.p, 0x2, 99, "dropped: beyond the count means group 0\n");
    RTLogGroupSettings(log.p, "default.e");
    RTLogLoggerEx(log.p, 0x2, 99, "beyond the count\n");
    RTLogLoggerEx(log.p, 0x2, 0, "");                       // empty formats write nothing
    RTLogFlags(log.p, "disabled");
    RTLogLoggerEx(log.p, 0x2, 0, "dropped: disabled\n");
    EXPECT_EQ(log.text(), "start\n"
                          "DEV_AHCI level 2  level two\n"
                          "DEV_AHCI -------- no level\n"
                          "         -------- no group\n"
                          "DEFAULT  level 1  beyond the count\n");
}

TEST(RTLogOutput, RestrictedGroupIsMutedAtTheLimit)
{
    TempDir dir;
    std::string const strFile = dir / "r.log";
    PRTLOGGER p = nullptr;
    // DEV has the restrict bit and DRV has not, so the same loop shows both behaviours under one
    // limit.
    ASSERT_EQ(RTLogCreate(&p, RTLOGFLAGS_RESTRICT_GROUPS, "dev.e.restrict drv.e drv_acpi.e", nullptr, kNames,
                          g_apszNames, 0, "%s", strFile.c_str()),
              VINF_SUCCESS);
    // The message that reaches the limit is still written and the notice follows it at once: "dev
    // 3", then the muting line. Messages 4 and 5 of the group are dropped.
    RTLogSetGroupLimit(p, 3);
    for (unsigned i = 1; i <= 5; i++)
    {
        RTLogLoggerEx(p, 0, 1, "dev %u\n", i);
        RTLogLoggerEx(p, 0, 5, "drv %u\n", i);  // no restrict bit: never muted
    }
    // A table with null entries is accepted. The notice then gives the group's number alone.
    const char *const apszNoNames[kNames] = {};
    ASSERT_EQ(RTLogDestroy(p), VINF_SUCCESS);
    EXPECT_EQ(readFile(strFile), "dev 1\ndrv 1\ndev 2\ndrv 2\ndev 3\n"
                                 "3 messages from group DEV (#1), muting it.\n"
                                 "drv 3\ndrv 4\ndrv 5\n");

    ASSERT_EQ(RTLogCreate(&p, RTLOGFLAGS_RESTRICT_GROUPS, "all.e.restrict", nullptr, kNames, apszNoNames, 0, "%s",
                          strFile.c_str()),
              VINF_SUCCESS);
    RTLogSetGroupLimit(p, 1);
    RTLogLoggerEx(p, 0, 2, "a\n");
    RTLogLoggerEx(p, 0, 2, "b\n");
    ASSERT_EQ(RTLogDestroy(p), VINF_SUCCESS);
    EXPECT_EQ(readFile(strFile), "a\n1 messages from group #2, muting it.\n");
}

TEST(RTLogOutput, PrefixFormats)
{
    FileLogger log(0);
    // A lambda without captures converts to the plain function pointer the logger takes, so its
    // text arrives through the user argument. It returns the number of characters written and adds
    // no terminator; the logger supplies the blank after it.
    size_t (*pfnPrefix)(PRTLOGGER, char *, size_t, void *) = [](PRTLOGGER, char *pch, size_t cch, void *pv) -> size_t {
        EXPECT_EQ(cch, 31u);
        memcpy(pch, static_cast<const char *>(pv), 6);
        return 6;
    };
    ASSERT_EQ(RTLogSetCustomPrefixCallback(log.p, pfnPrefix, const_cast<char *>("CUSTOM")), VINF_SUCCESS);
    // The order of the words does not decide the order of the prefixes: "flagno flag groupno
    // group" comes out as flag number, group name, group number and level.
    RTLogFlags(log.p, "ts tsc msprog time timeprog pid tid thread cpuid custom lockcnts flagno flag groupno group");
    RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "first\n");
    RTLogLoggerEx(log.p, 0x2, 1, "line\n");
    // Turns the two leading time stamps into blank-padded decimals and removes the custom text,
    // while the other prefixes stay. The second half of the expression checks this.
    RTLogFlags(log.p, "rel dec nocustom");
    RTLogLoggerEx(log.p, 0x2, 1, "line\n");
    std::string const strText = log.text();
    // The part both lines share, from the milliseconds to the CPU number. Values are matched by
    // width and form because they differ from run to run.
    std::string const strCommon = "[0-9]{9} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} [0-9]{2,}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
                                  "[0-9a-f]{8} [0-9a-f]{16} .{8,16} [0-9a-f]{2} ";
    std::regex const re("first\n"
                        "[0-9a-f]{16} [0-9a-f]{16} " + strCommon + "CUSTOM (\\?/\\?|[0-9a-f]+/[0-9a-f]+) 00000002 DEV      001 level 1  line\n"
                        "[ 0-9]{16} [ 0-9]{16} " + strCommon + "(\\?/\\?|[0-9a-f]+/[0-9a-f]+) 00000002 DEV      001 level 1  line\n");
    EXPECT_TRUE(std::regex_match(strText, re)) << strText;
}

TEST(RTLogOutput, LockCountsAreTheLockValidatorsCounts)
{
    FileLogger log(0);
    RTLogFlags(log.p, "lockcnts");
    // Gives the calling thread a handle for the lock counts. The scan below needs numbers, and the
    // "?/?" form that the prefix can also take would fail it.
    RTTHREAD const hSelf = RTThreadSelfAutoAdopt();
    RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "first\n");
    RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "before\n");
    RTLockValidatorReadLockInc(hSelf);
    RTLockValidatorReadLockInc(hSelf);
    // The record lives on the stack, so it is released and deleted before the test returns. The
    // read counts are taken down as often as they were raised, which leaves the thread as it was
    // for later tests.
    RTLOCKVALEXCLREC Rec;
    RTLockValidatorRecExclInit(&Rec, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, &Rec, true, "logged");
    RTLockValidatorRecExclSetOwner(&Rec, hSelf, nullptr, true);
    RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "held\n");
    RTLockValidatorRecExclReleaseOwner(&Rec, true);
    RTLockValidatorRecExclDelete(&Rec);
    RTLockValidatorReadLockDec(hSelf);
    RTLockValidatorReadLockDec(hSelf);

    std::string const strText = log.text();
    unsigned cRead = 0, cWrite = 0, cReadHeld = 0, cWriteHeld = 0;
    ASSERT_EQ(sscanf(strText.c_str(), "first\n%x/%x before\n%x/%x held\n", &cRead, &cWrite, &cReadHeld, &cWriteHeld), 4)
        << strText;
    // Only the differences are checked, since the thread may already have counts of its own: two
    // read increments and one exclusive record.
    EXPECT_EQ(cReadHeld, cRead + 2);
    EXPECT_EQ(cWriteHeld, cWrite + 1);
}

TEST(RTLogOutput, BufferingAndFlushToLogger)
{
    FileLogger log(RTLOGFLAGS_BUFFERED);
    RTLogLoggerEx(log.p, 0, RTLOG_NO_GROUP, "held\n");
    // Reads the file directly because text() would flush first.
    EXPECT_EQ(readFile(log.strFile), "");
    EXPECT_EQ(log.text(), "held\n");

    Logger src(RTLOGFLAGS_BUFFERED, RTLOGDEST_STDOUT);
    RTLogLoggerEx(src.p, 0, RTLOG_NO_GROUP, "moved\n");
    // Moves the pending text and empties the source buffer, so the source has nothing left to
    // print to its own standard output when it is destroyed.
    RTLogFlushToLogger(src.p, log.p);
    EXPECT_EQ(src.p->offScratch, 0u);
    EXPECT_EQ(readFile(log.strFile), "held\n");   // the destination is not flushed
    EXPECT_EQ(log.text(), "held\nmoved\n");
}

TEST(RTLogOutput, DebuggerAndUserDestinationsWriteNothing)
{
    Logger logger(0, RTLOGDEST_DEBUGGER | RTLOGDEST_USER);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RTLogLoggerEx(logger.p, 0, RTLOG_NO_GROUP, "nowhere\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The text counts as delivered even though no destination took it, so the buffer does not fill
    // up.
    EXPECT_EQ(logger.p->offScratch, 0u);
}

// ---------------------------------------------------------------------------------------------
// The file and its history

std::vector<int> g_aPhases;

// The phase callback has no user argument, so the order of calls is kept in a global. The line it
// writes is part of the file and counts towards the size limit.
void recordPhase(PRTLOGGER pLogger, RTLOGPHASE enmPhase, PFNRTLOGPHASEMSG pfnLog)
{
    g_aPhases.push_back(enmPhase);
    pfnLog(pLogger, "phase %d\n", static_cast<int>(enmPhase));
}

TEST(RTLogHistory, RotationRenamesTheChainAndDeletesBeyondIt)
{
    TempDir dir;
    std::string const strFile = dir / "h.log";
    // Leftovers of an earlier run with a longer history.
    for (const char *pszSuffix : {"", ".1", ".2", ".3", ".4", ".6"})
        std::ofstream(strFile + pszSuffix) << "old" << pszSuffix;
    // Must come before the creation, which already calls the callback with phase 0.
    g_aPhases.clear();
    PRTLOGGER p = nullptr;
    ASSERT_EQ(RTLogCreateEx(&p, 0, nullptr, nullptr, 0, nullptr, 0, recordPhase, 2, 64, 0, nullptr, 0, "%s",
                            strFile.c_str()),
              VINF_SUCCESS);
    // Creation rotated: h.log -> h.log.1, h.log.1 -> h.log.2; h.log.3 and h.log.4 deleted, h.log.6
    // is beyond the first gap and stays.
    EXPECT_EQ(readFile(strFile + ".1"), "old");
    EXPECT_EQ(readFile(strFile + ".2"), "old.1");
    EXPECT_FALSE(fileExists(strFile + ".3"));
    EXPECT_FALSE(fileExists(strFile + ".4"));
    EXPECT_TRUE(fileExists(strFile + ".6"));
    EXPECT_EQ(readFile(strFile), "phase 0\n");

    std::string const strLine(70, 'a');
    // A message is not split at the limit. It is written whole, and the rotation follows at once
    // rather than waiting for the next message.
    RTLogLoggerEx(p, 0, RTLOG_NO_GROUP, "%s\n", strLine.c_str());   // 79 bytes: over the limit
    // Phase 2 writes the last line of the file being closed and phase 3 the first line of its
    // successor. The former ".2" with "old.1" is gone, as the history holds two files.
    EXPECT_EQ(readFile(strFile + ".1"), "phase 0\n" + strLine + "\nphase 2\n");
    EXPECT_EQ(readFile(strFile + ".2"), "old");
    EXPECT_EQ(readFile(strFile), "phase 3\n");
    ASSERT_EQ(RTLogDestroy(p), VINF_SUCCESS);
    EXPECT_EQ(readFile(strFile), "phase 3\nphase 1\n");
    EXPECT_EQ(g_aPhases, (std::vector<int>{0, 2, 3, 1}));
}

TEST(RTLogHistory, AppendKeepsTheFileAndCountZeroNeverRotates)
{
    TempDir dir;
    std::string const strFile = dir / "a.log";
    std::ofstream(strFile) << "before\n";
    PRTLOGGER p = nullptr;
    ASSERT_EQ(RTLogCreateEx(&p, RTLOGFLAGS_APPEND, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 8, 0, nullptr, 0,
                            "%s", strFile.c_str()),
              VINF_SUCCESS);
    for (int i = 0; i < 5; i++)
        RTLogLoggerEx(p, 0, RTLOG_NO_GROUP, "line %d\n", i);
    ASSERT_EQ(RTLogDestroy(p), VINF_SUCCESS);
    EXPECT_EQ(readFile(strFile), "before\nline 0\nline 1\nline 2\nline 3\nline 4\n");
    EXPECT_FALSE(fileExists(strFile + ".1"));

    // Without append the file is replaced.
    ASSERT_EQ(RTLogCreate(&p, 0, nullptr, nullptr, 0, nullptr, 0, "%s", strFile.c_str()), VINF_SUCCESS);
    RTLogLoggerEx(p, 0, RTLOG_NO_GROUP, "fresh\n");
    ASSERT_EQ(RTLogDestroy(p), VINF_SUCCESS);
    EXPECT_EQ(readFile(strFile), "fresh\n");
}

// ---------------------------------------------------------------------------------------------
// Default and release instances

TEST(RTLogDefault, GroupTableAndDefaultInstanceFromEnvironment)
{
    EXPECT_STREQ(g_apszRTLogGroupNames[0], "DEFAULT");
    EXPECT_STREQ(g_apszRTLogGroupNames[LOG_GROUP_DEFAULT], "DEFAULT");
    // The constants index the name table, so both must keep the same order. Entries spread over
    // the table reveal a name added or lost in one of the two.
    EXPECT_EQ(LOG_GROUP_CFGM, 33u);
    EXPECT_STREQ(g_apszRTLogGroupNames[33], "CFGM");
    EXPECT_STREQ(g_apszRTLogGroupNames[LOG_GROUP_NET_FLT_DRV], "NET_FLT_DRV");
    EXPECT_EQ(LOG_GROUP_NET_FLT_DRV, 129u);
    EXPECT_STREQ(g_apszRTLogGroupNames[153], "SHARED_CLIPBOARD");
    EXPECT_STREQ(g_apszRTLogGroupNames[181], "WEBSERVICE");

    // Nothing may have made the default instance yet in this process, or the settings below are
    // not the ones it was made with.
    if (RTLogGetDefaultInstance())
        GTEST_SKIP() << "the default instance exists already";
    // Without this the default instance would make its log file in the working folder.
    setenv("QUIL_LOG_DEST", "nofile", 1);
    setenv("QUIL_LOG", "all", 1);
    testing::internal::CaptureStdout();
    PRTLOGGER p = RTLogDefaultInstance();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the start-up check finds no mismatch
    unsetenv("QUIL_LOG");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RTLogDefaultInit(), p);
    EXPECT_EQ(p->cGroups, RTLOG_GROUP_COUNT);
    EXPECT_EQ(p->afGroups[0], 0x3u);
    EXPECT_EQ(p->afGroups[181], 0x3u);
    char sz[64];
    // A null logger stands for the default instance.
    EXPECT_EQ(RTLogGetDestinations(nullptr, sz, sizeof(sz)), VINF_SUCCESS);
    EXPECT_STREQ(sz, "user");

    // A cleared pointer is filled again with the once-made instance.
    EXPECT_EQ(RTLogSetDefaultInstance(nullptr), p);
    EXPECT_EQ(RTLogGetDefaultInstance(), nullptr);
    EXPECT_EQ(RTLogDefaultInstance(), p);
}

TEST(RTLogDefault, ReleaseInstanceIsOnlyRegistered)
{
    // Unlike the default instance, the release instance is not made on first use. Printing without
    // one writes nothing and leaves the pointer null.
    ASSERT_EQ(RTLogRelDefaultInstance(), nullptr);
    RTLogRelPrintf("nowhere %d\n", 1);
    EXPECT_EQ(RTLogRelDefaultInstance(), nullptr);
    EXPECT_FALSE(RTLogRelSetBuffering(true));

    TempDir dir;
    std::string const strFile = dir / "rel.log";
    std::string const strDest = "file=" + strFile;
    setenv("QUIL_RELEASE_LOG_DEST", strDest.c_str(), 1);
    PRTLOGGER p = nullptr;
    ASSERT_EQ(RTLogCreate(&p, 0, "all", "QUIL_RELEASE_LOG", RTLOG_GROUP_COUNT, g_apszRTLogGroupNames, 0, nullptr),
              VINF_SUCCESS);
    unsetenv("QUIL_RELEASE_LOG_DEST");
    EXPECT_EQ(RTLogRelSetDefaultInstance(p), nullptr);
    RTLogRelPrintf("release %d\n", 1);
    // Null means the registered release instance here. The message passes because "all" includes
    // level 0x2 for its group.
    RTLogRelLogger(nullptr, 0x2, LOG_GROUP_MAIN, "main %s\n", "group");
    EXPECT_FALSE(RTLogRelSetBuffering(true));
    RTLogRelPrintf("buffered\n");
    // The line printed after buffering was turned on is still missing; the destruction below
    // writes it.
    EXPECT_EQ(readFile(strFile), "release 1\nmain group\n");
    // Unregistered before it is destroyed, so the global pointer does not refer to freed memory.
    EXPECT_EQ(RTLogRelSetDefaultInstance(nullptr), p);
    ASSERT_EQ(RTLogDestroy(p), VINF_SUCCESS);
    EXPECT_EQ(readFile(strFile), "release 1\nmain group\nbuffered\n");
}

/**
 * Runs the process's first RTLogPrintf in a fresh working folder; 0 when it made no "Quil.log"
 * there, 1 when it did, 2 when the default instance existed already.
 */
int firstPrintfMakesQuilLog(bool fKeepLogDest)
{
    if (RTLogGetDefaultInstance())
        return 2;
    if (!fKeepLogDest)
        unsetenv("QUIL_LOG_DEST");
    TempDir dir;
    if (dir.path().empty() || chdir(dir.path().c_str()) != 0)
        return 3;
    RTLogPrintf("first line\n");
    RTLogFlush(nullptr);
    int const iRet = fileExists(dir / "Quil.log") ? 1 : 0;
    // Leaves the folder before dir is destroyed at the end of the function.
    return chdir("/") == 0 ? iRet : 3;
}

TEST(RTLogDefault, TestMainKeepsTheDebugLogOutOfTheWorkingFolder)
{
    // A fresh copy of this program runs through the test main, so its first RTLogPrintf makes the
    // default instance. Without the main's QUIL_LOG_DEST the same call does make the file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code carries the result. A child that merely continued from a fork could
    // inherit an existing default instance and would return 2. By the time _exit runs the function
    // has returned, so its temporary folder object has already been destroyed.
    EXPECT_EXIT(_exit(firstPrintfMakesQuilLog(true)), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(_exit(firstPrintfMakesQuilLog(false)), testing::ExitedWithCode(1), "");
}

// Output function for RTLogFormatV. It appends because the text may come in pieces, and returns
// the number of bytes it took.
size_t appendToString(void *pv, const char *pach, size_t cb)
{
    static_cast<std::string *>(pv)->append(pach, cb);
    return cb;
}

size_t formatToString(std::string *pstrOut, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    size_t const cch = RTLogFormatV(appendToString, pstrOut, pszFormat, va);
    va_end(va);
    return cch;
}

TEST(RTLogFormat, UnknownDirectivesAreDroppedWithoutArguments)
{
    std::string strOut;
    // "%y" writes nothing and takes no argument. If it took one, "%s" would miss its "x"; instead
    // the result is "5 x", 3 characters.
    EXPECT_EQ(formatToString(&strOut, "%d %y%s", 5, "x"), 3u);
    EXPECT_EQ(strOut, "5 x");
    // The length is returned even when no writer is installed to receive the text.
    EXPECT_EQ(RTLogBackdoorPrintf("%u", 42u), 2u);
}

// Linux note: without an installed writer (a host process) the user destination and the backdoor
// write nothing; a guest program's writer gets their text, long text in several pieces.
std::string g_strUserWriterText;
// The writer gets no user argument, so the text is collected in a global.
int logTestUserWriter(const char *pach, size_t cb)
{
    g_strUserWriterText.append(pach, cb);
    return 0;
}

TEST(RTLogUserWriter, BackdoorAndUserDestinationReachTheInstalledWriterOnly)
{
    g_strUserWriterText.clear();
    // Text sent before a writer is installed is dropped, not kept for it.
    RTLogWriteUser("lost", 4);
    RTLogSetUserWriter(logTestUserWriter);
    RTLogWriteUser("ab", 2);
    EXPECT_EQ(RTLogBackdoorPrintf("x%uy\n", 7u), 4u);
    std::string const strLong(700, 'z');
    RTLogBackdoorPrintf("%s", strLong.c_str());
    // The writer is global to the process. Removing it restores the state in which other tests
    // expect the user destination to write nothing, and "gone" checks that it took effect.
    RTLogSetUserWriter(nullptr);
    RTLogBackdoorPrintf("gone");
    EXPECT_EQ(g_strUserWriterText, "abx7y\n" + strLong);
}

} // namespace
