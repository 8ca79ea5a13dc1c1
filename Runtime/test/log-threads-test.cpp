// Loggers written from many threads at once. The suite name contains "ThreadSafety" so that a
// thread-sanitizer run picks it out.
#include <rt/err.h>
#include <rt/log.h>

#include <gtest/gtest.h>

#include "temp-dir.h"

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kThreads = 8;
constexpr unsigned kLinesPerThread = 4000;

/**
 * Runs fnThread (the logger, the thread's index) on kThreads threads at once, all writing
 * through one logger on a file with the flags; the lines of the file.
 */
std::vector<std::string> linesFromThreads(const char *pszFlags,
                                          const std::function<void(PRTLOGGER, unsigned)> &fnThread)
{
    TempDir dir;
    std::string const strFile = dir / "threads.log";
    PRTLOGGER pLogger = nullptr;
    if (RTLogCreate(&pLogger, 0, nullptr, nullptr, 0, nullptr, 0, "%s", strFile.c_str()) != VINF_SUCCESS)
    {
        ADD_FAILURE() << "RTLogCreate";
        return {};
    }
    RTLogFlags(pLogger, pszFlags);
    std::vector<std::thread> aThreads;
    for (unsigned iThread = 0; iThread < kThreads; iThread++)
        aThreads.emplace_back(fnThread, pLogger, iThread);
    for (std::thread &thread : aThreads)
        thread.join();
    EXPECT_EQ(RTLogDestroy(pLogger), VINF_SUCCESS);

    std::vector<std::string> aLines;
    std::ifstream in(strFile);
    for (std::string strLine; std::getline(in, strLine);)
        aLines.push_back(strLine);
    return aLines;
}

TEST(RTLogThreadSafety, EightThreadsWriteWholeLines)
{
    // Unbuffered (a flush per message) and buffered (flushes when full, text split between
    // flushes), with and without prefixes; the parsers change settings meanwhile.
    for (const char *pszFlags : {"unbuffered", "buffered", "buffered tid thread groupno"})
    {
        SCOPED_TRACE(pszFlags);
        std::string const strPayload(50, '#');
        std::vector<std::string> const aLines = linesFromThreads(pszFlags, [&](PRTLOGGER pLogger, unsigned iThread) {
            for (unsigned i = 0; i < kLinesPerThread; i++)
            {
                RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "<%u:%u %s>\n", iThread, i, strPayload.c_str());
                if (iThread == 0 && i % 500 == 0)
                    RTLogFlags(pLogger, "nousecrlf");  // a parser running while others write
            }
        });

        std::vector<unsigned> aNext(kThreads, 0);
        unsigned cLines = 0;
        for (const std::string &strLine : aLines)
        {
            size_t const off = strLine.find('<');
            ASSERT_NE(off, std::string::npos) << strLine;
            unsigned iThread = 0, i = 0;
            char szPayload[64] = "";
            ASSERT_EQ(sscanf(strLine.c_str() + off, "<%u:%u %63[#]>", &iThread, &i, szPayload), 3) << strLine;
            ASSERT_LT(iThread, kThreads);
            EXPECT_EQ(i, aNext[iThread]) << "lines of one thread out of order or lost";
            aNext[iThread] = i + 1;
            EXPECT_EQ(strPayload, szPayload);
            EXPECT_EQ(strLine.back(), '>') << strLine;
            cLines++;
        }
        EXPECT_EQ(cLines, kThreads * kLinesPerThread);
    }
}

// Messages are formatted before the lock is taken when they fit a small buffer and under the
// lock when they are longer; both kinds, and messages of two lines, reach the file whole: every
// line complete, the two lines of one message next to each other, each thread's in its order.
TEST(RTLogThreadSafety, ShortLongAndTwoLineMessagesStayWhole)
{
    constexpr unsigned kMessages = 1500;
    for (const char *pszFlags : {"buffered", "buffered tid thread"})
    {
        SCOPED_TRACE(pszFlags);
        std::string const strLong(700, '#');
        std::vector<std::string> const aLines = linesFromThreads(pszFlags, [&](PRTLOGGER pLogger, unsigned iThread) {
            for (unsigned i = 0; i < kMessages; i++)
                switch (i % 3)
                {
                    case 0:
                        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "[%u %u a %zu]%s\n", iThread, i, strLong.size(),
                                      strLong.c_str());
                        break;
                    case 1:
                        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "[%u %u a 3]###\n", iThread, i);
                        break;
                    default:
                        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "[%u %u a 1]#\n[%u %u b 2]##\n", iThread, i,
                                      iThread, i);
                        break;
                }
        });

        std::vector<unsigned> aNext(kThreads, 0);
        unsigned cLines = 0;
        unsigned iPendingSecond = kThreads;   // the thread whose message still owes its second line
        for (const std::string &strLine : aLines)
        {
            cLines++;
            size_t const off = strLine.find('[');
            ASSERT_NE(off, std::string::npos) << strLine;
            unsigned iThread = 0, i = 0, cchPayload = 0;
            char chPart = 0;
            int cchHead = 0;
            ASSERT_EQ(sscanf(strLine.c_str() + off, "[%u %u %c %u]%n", &iThread, &i, &chPart, &cchPayload, &cchHead), 4)
                << strLine;
            ASSERT_LT(iThread, kThreads);
            EXPECT_EQ(strLine.substr(off + cchHead), std::string(cchPayload, '#')) << "a line cut or mixed";
            if (chPart == 'b')
            {
                EXPECT_EQ(iPendingSecond, iThread) << "the second line of a message not next to its first";
                EXPECT_EQ(i + 1, aNext[iThread]);
                iPendingSecond = kThreads;
                continue;
            }
            EXPECT_EQ(iPendingSecond, kThreads) << "another line between the two lines of a message";
            EXPECT_EQ(i, aNext[iThread]) << "messages of one thread out of order or lost";
            aNext[iThread] = i + 1;
            if (i % 3 == 2)
                iPendingSecond = iThread;
        }
        EXPECT_EQ(cLines, kThreads * (kMessages + kMessages / 3));
    }
}

} // namespace
