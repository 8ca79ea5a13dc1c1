// Loggers written from many threads at once. The suite name contains "ThreadSafety" so that a
// thread-sanitizer run picks it out.
#include <rt/err.h>
#include <rt/log.h>

#include <gtest/gtest.h>

#include "temp-dir.h"

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kThreads = 8;
constexpr unsigned kLinesPerThread = 4000;

TEST(RTLogThreadSafety, EightThreadsWriteWholeLines)
{
    // Unbuffered (a flush per message) and buffered (flushes when full, text split between
    // flushes), with and without prefixes; the parsers change settings meanwhile.
    for (const char *pszFlags : {"unbuffered", "buffered", "buffered tid thread groupno"})
    {
        SCOPED_TRACE(pszFlags);
        TempDir dir;
        std::string const strFile = dir / "threads.log";
        PRTLOGGER pLogger = nullptr;
        ASSERT_EQ(RTLogCreate(&pLogger, 0, nullptr, nullptr, 0, nullptr, 0, "%s", strFile.c_str()), VINF_SUCCESS);
        RTLogFlags(pLogger, pszFlags);
        std::string const strPayload(50, '#');

        std::vector<std::thread> aThreads;
        for (unsigned iThread = 0; iThread < kThreads; iThread++)
            aThreads.emplace_back([=] {
                for (unsigned i = 0; i < kLinesPerThread; i++)
                {
                    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "<%u:%u %s>\n", iThread, i, strPayload.c_str());
                    if (iThread == 0 && i % 500 == 0)
                        RTLogFlags(pLogger, "nousecrlf");  // a parser running while others write
                }
            });
        for (std::thread &thread : aThreads)
            thread.join();
        ASSERT_EQ(RTLogDestroy(pLogger), VINF_SUCCESS);

        std::ifstream in(strFile);
        std::vector<unsigned> aNext(kThreads, 0);
        std::string strLine;
        unsigned cLines = 0;
        while (std::getline(in, strLine))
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

} // namespace
