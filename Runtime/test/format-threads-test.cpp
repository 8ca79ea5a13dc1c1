// The format engine from many threads at once. The suite names contain "ThreadSafety" so
// that a thread-sanitizer run can pick them out.
#include <rt/format.h>
#include <rt/string.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace format_threads_test {

constexpr unsigned kThreads = 8;
constexpr unsigned kFormatsPerThread = 20000;
constexpr unsigned kCodesPerThread = 64;

// The directives that print a code the message tables may not know. The lookups answer such
// codes from a few shared slots; the engine must not.
const char *const g_apszDirectives[] = {
    "%Rrc", "%Rrs", "%Rrf", "%Rra", "%Rwc", "%Rwf", "%Rwa", "%Rhrc", "%Rhrf", "%Rhra",
};
constexpr unsigned kDirectives = sizeof(g_apszDirectives) / sizeof(g_apszDirectives[0]);

/** What one thread formats: per directive and code, the text it must see every time. */
struct ThreadWork
{
    std::vector<uint32_t> aCodes;
    std::vector<std::string> aExpected;   // [iCode * kDirectives + iDirective]
};

std::string formatOne(const char *pszDirective, uint32_t uCode)
{
    char sz[256];
    RTStrPrintf(sz, sizeof(sz), pszDirective, uCode);
    return sz;
}

std::string hexCode(uint32_t uCode)
{
    char sz[16];
    std::snprintf(sz, sizeof(sz), "0x%X", uCode);
    return sz;
}

TEST(RTStrFormatThreadSafety, UnknownCodesNameTheirOwnCode)
{
    // Every thread has codes of its own: unknown to every table (low word 0x8000 and up, which
    // no Windows error uses), and, for the Windows forms, HRESULTs wrapping a known error
    // (low word 0x0020) that the table lacks as a whole.
    std::vector<ThreadWork> aWork(kThreads);
    for (unsigned iThread = 0; iThread < kThreads; iThread++)
    {
        ThreadWork &work = aWork[iThread];
        for (unsigned i = 0; i < kCodesPerThread; i++)
        {
            uint32_t const uHigh = 0xA000u | (iThread << 8) | i;
            work.aCodes.push_back(i % 2 ? (uHigh << 16) | 0x8000u | i : (uHigh << 16) | 0x0020u);
        }
        for (uint32_t uCode : work.aCodes)
            for (const char *pszDirective : g_apszDirectives)
            {
                std::string strText = formatOne(pszDirective, uCode);
                // Each text names its own code in hexadecimal.
                ASSERT_NE(strText.find(hexCode(uCode)), std::string::npos) << pszDirective << " " << strText;
                work.aExpected.push_back(std::move(strText));
            }
    }
    EXPECT_EQ(formatOne("%Rrc", 0xA0018001u), "Unknown Status 0xA0018001");
    EXPECT_EQ(formatOne("%Rwa", 0xA0018001u), "Unknown Status 0xA0018001 (0xA0018001) - Unknown Status 0xA0018001");
    EXPECT_EQ(formatOne("%Rhrc", 0xA0000020u), "ERROR_SHARING_VIOLATION 0xA0000020");

    std::vector<unsigned> acMismatches(kThreads, 0);
    std::vector<std::string> aFirstMismatch(kThreads);
    std::vector<std::thread> aThreads;
    for (unsigned iThread = 0; iThread < kThreads; iThread++)
        aThreads.emplace_back([&, iThread] {
            const ThreadWork &work = aWork[iThread];
            for (unsigned i = 0; i < kFormatsPerThread; i++)
            {
                unsigned const iCode = i % kCodesPerThread;
                unsigned const iDirective = (i / kCodesPerThread + i) % kDirectives;
                std::string const strText = formatOne(g_apszDirectives[iDirective], work.aCodes[iCode]);
                const std::string &strExpected = work.aExpected[iCode * kDirectives + iDirective];
                if (strText != strExpected && acMismatches[iThread]++ == 0)
                    aFirstMismatch[iThread] = strText + " instead of " + strExpected;
            }
        });
    for (std::thread &thread : aThreads)
        thread.join();

    for (unsigned iThread = 0; iThread < kThreads; iThread++)
        EXPECT_EQ(acMismatches[iThread], 0u) << "thread " << iThread << ": " << aFirstMismatch[iThread];
}

} // namespace format_threads_test
