// Streams: open modes, sticky errors, line reading, reading at the end, formatted output.
#include <rt/err.h>
#include <rt/stream.h>

#include <gtest/gtest.h>

#include "capture-fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Gives each test an empty temporary file of its own, plus helpers that write and read it without
// the stream code under test.
class RTStrmTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkstemp replaces the X characters in place, so the template must be a writable array.
        char szPath[] = "/tmp/quilrt-strm-XXXXXX";
        int const fd = mkstemp(szPath);
        ASSERT_GE(fd, 0);
        // mkstemp also creates the file. The tests open it by path, so this descriptor is not
        // needed, and left open it would be found by the descriptor scan in OpenModes.
        close(fd);
        m_strPath = szPath;
    }
    void TearDown() override { unlink(m_strPath.c_str()); }

    void writeFile(const std::string &strContent) const
    {
        // The temporary stream is flushed and closed at the end of the statement, so the content
        // is in the file on return. Binary mode keeps line ends and zero bytes as given.
        std::ofstream(m_strPath, std::ios::binary) << strContent;
    }
    std::string readFile() const
    {
        std::ostringstream Out;
        // For an empty file this sets the fail bit on Out, yet str() still returns the empty
        // string.
        Out << std::ifstream(m_strPath, std::ios::binary).rdbuf();
        return Out.str();
    }

    std::string m_strPath;
};

TEST_F(RTStrmTest, OpenModes)
{
    // The file exists from SetUp on, so the read modes can succeed. A 'b' is accepted before or
    // after the '+', while 't' or anything extra is refused.
    struct
    {
        const char *pszMode;
        int rc;
    } const aCases[] = {
        { "r", VINF_SUCCESS }, { "rb", VINF_SUCCESS }, { "w+b", VINF_SUCCESS }, { "a", VINF_SUCCESS },
        { "r+", VINF_SUCCESS }, { "rb+", VINF_SUCCESS },
        { "x", VERR_INVALID_PARAMETER }, { "rt", VERR_INVALID_PARAMETER }, { "r+t", VERR_INVALID_PARAMETER },
        { "", VERR_INVALID_PARAMETER }, { "r+bx", VERR_INVALID_PARAMETER },
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.pszMode);
        // Null at the start, so after a refused mode the check shows that no stream was handed
        // out.
        PRTSTREAM pStream = nullptr;
        EXPECT_EQ(RTStrmOpen(m_strPath.c_str(), Case.pszMode, &pStream), Case.rc);
        if (RT_SUCCESS(Case.rc))
            EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
        else
            EXPECT_EQ(pStream, nullptr);
    }
    PRTSTREAM pStream = nullptr;
    EXPECT_EQ(RTStrmOpen(m_strPath.c_str(), nullptr, &pStream), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTStrmOpen("/nonexistent/dir/file", "r", &pStream), VERR_FILE_NOT_FOUND);
    // The width of 4096 pads the number with zeros, so the path is 4101 characters long and is
    // refused for its length.
    EXPECT_EQ(RTStrmOpenF("w", &pStream, "%s/%0*d", "/tmp", 4096, 1), VERR_FILENAME_TOO_LONG);
    ASSERT_EQ(RTStrmOpenF("w", &pStream, "%s", m_strPath.c_str()), VINF_SUCCESS);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
    EXPECT_EQ(RTStrmClose(nullptr), VERR_INVALID_PARAMETER);
    // The standard streams cannot be closed this way.
    EXPECT_EQ(RTStrmClose(g_pStdOut), VERR_INVALID_PARAMETER);

    // Started programs do not inherit the file.
    ASSERT_EQ(RTStrmOpen(m_strPath.c_str(), "r", &pStream), VINF_SUCCESS);
    int cFound = 0;
    // Looks through the descriptors above the three standard ones for links to the test file. This
    // relies on the /proc file system of Linux.
    for (int fd = 3; fd < 1024; fd++)
    {
        char szLink[64], szTarget[4096];
        snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", fd);
        // readlink does not terminate its result, so the string is built from the returned length.
        ssize_t const cch = readlink(szLink, szTarget, sizeof(szTarget) - 1);
        if (cch > 0 && std::string(szTarget, static_cast<size_t>(cch)) == m_strPath)
        {
            cFound++;
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
    }
    // Exactly one also shows that the streams opened earlier in this test on the same path are
    // closed.
    EXPECT_EQ(cFound, 1);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
}

TEST_F(RTStrmTest, WriteErrorsStickUntilCleared)
{
    writeFile("data");
    PRTSTREAM pStream;
    ASSERT_EQ(RTStrmOpen(m_strPath.c_str(), "r", &pStream), VINF_SUCCESS);
    // The stream was opened for reading, so the write fails, and the calls that follow get the
    // stored status, the read included.
    EXPECT_EQ(RTStrmPutStr(pStream, "x"), VERR_WRITE_ERROR);
    EXPECT_EQ(RTStrmError(pStream), VERR_WRITE_ERROR);
    EXPECT_EQ(RTStrmPrintf(pStream, "%d", 1), -1);
    EXPECT_EQ(RTStrmPutCh(pStream, 'x'), VERR_WRITE_ERROR);
    char szBuf[8];
    EXPECT_EQ(RTStrmReadEx(pStream, szBuf, 4, nullptr), VERR_WRITE_ERROR);
    EXPECT_EQ(RTStrmClearError(pStream), VINF_SUCCESS);
    // Reads from the first byte on: the refused calls did not move the position.
    ASSERT_EQ(RTStrmReadEx(pStream, szBuf, 4, nullptr), VINF_SUCCESS);
    EXPECT_EQ(std::string(szBuf, 4), "data");
    // Formatted output sets the sticky status too.
    EXPECT_EQ(RTStrmPrintf(pStream, "%s", "abc"), 3);
    EXPECT_EQ(RTStrmError(pStream), VERR_WRITE_ERROR);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);

    ASSERT_EQ(RTStrmOpen(m_strPath.c_str(), "w", &pStream), VINF_SUCCESS);
    EXPECT_EQ(RTStrmPrintf(pStream, "%s=%d%c", "n", 42, '\n'), 5);
    EXPECT_EQ(RTStrmPutStr(pStream, "put"), VINF_SUCCESS);
    // Just the low byte is written: 0x141 becomes 0x41, the 'A' in the expected text.
    EXPECT_EQ(RTStrmPutCh(pStream, 0x141), VINF_SUCCESS);
    size_t cbWritten = 0;
    EXPECT_EQ(RTStrmWriteEx(pStream, "xyz", 3, &cbWritten), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, 3u);
    // readFile opens the file separately and would miss output still held in the stream's buffer.
    EXPECT_EQ(RTStrmFlush(pStream), VINF_SUCCESS);
    EXPECT_EQ(readFile(), "n=42\nputAxyz");
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
}

TEST_F(RTStrmTest, GetLine)
{
    // Holds four line ends: LF, CR LF, a lone CR and a zero byte. The size less one keeps the
    // inner zero and drops the final terminator.
    static const char s_szText[] = "abcdef\nx\r\ny\rz\0w\n\nlast";
    writeFile(std::string(s_szText, sizeof(s_szText) - 1));
    PRTSTREAM pStream;
    ASSERT_EQ(RTStrmOpen(m_strPath.c_str(), "rb", &pStream), VINF_SUCCESS);
    // Room for three characters and the terminator, so longer lines arrive in parts.
    char szLine[4];
    // Refused without consuming anything, as the first row below still starts at 'a'.
    EXPECT_EQ(RTStrmGetLine(pStream, szLine, 1), VERR_INVALID_PARAMETER);
    struct
    {
        int rc;
        const char *pszLine;
    } const aExpected[] = {
        { VINF_BUFFER_OVERFLOW, "abc" }, { VINF_BUFFER_OVERFLOW, "def" }, { VINF_SUCCESS, "" },
        { VINF_SUCCESS, "x" },   // CR LF is one line end
        { VINF_SUCCESS, "y" }, { VINF_SUCCESS, "z" }, { VINF_SUCCESS, "w" }, { VINF_SUCCESS, "" },
        { VINF_BUFFER_OVERFLOW, "las" },
    };
    for (size_t i = 0; i < sizeof(aExpected) / sizeof(aExpected[0]); i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(RTStrmGetLine(pStream, szLine, sizeof(szLine)), aExpected[i].rc);
        EXPECT_STREQ(szLine, aExpected[i].pszLine);
    }
    char szBig[16];
    EXPECT_EQ(RTStrmGetLine(pStream, szBig, sizeof(szBig)), VERR_EOF);
    // The last text has no line end, so it comes together with VERR_EOF. A caller must look at the
    // buffer on that status too; the next call brings nothing more.
    EXPECT_STREQ(szBig, "t");
    EXPECT_EQ(RTStrmGetLine(pStream, szBig, sizeof(szBig)), VERR_EOF);
    EXPECT_EQ(RTStrmGetCh(pStream), -1);
    EXPECT_EQ(RTStrmRewind(pStream), VINF_SUCCESS);
    // The rewind also lifts the end-of-file state, or this read would fail.
    EXPECT_EQ(RTStrmGetCh(pStream), 'a');
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
}

TEST_F(RTStrmTest, ReadAtTheEnd)
{
    writeFile("0123456789abcd");
    PRTSTREAM pStream;
    ASSERT_EQ(RTStrmOpen(m_strPath.c_str(), "r", &pStream), VINF_SUCCESS);
    char szBuf[16];
    size_t cbRead = 99;
    EXPECT_EQ(RTStrmReadEx(pStream, szBuf, 10, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 10u);
    // With a count, a short read is a success: 4 of the 10 bytes were left. The next one succeeds
    // with 0.
    EXPECT_EQ(RTStrmReadEx(pStream, szBuf, 10, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 4u);
    EXPECT_EQ(std::string(szBuf, 4), "abcd");
    EXPECT_EQ(RTStrmReadEx(pStream, szBuf, 10, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 0u);
    // Without a count the whole amount must be there.
    EXPECT_EQ(RTStrmReadEx(pStream, szBuf, 1, nullptr), VERR_EOF);
    // Once the end has been reported as an error, a read with a count gets it as well.
    EXPECT_EQ(RTStrmReadEx(pStream, szBuf, 1, &cbRead), VERR_EOF);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
}

TEST(RTPrintf, StandardOutput)
{
    CaptureFd Out(1);
    // %Rrc prints the name of the status: 7 characters for "status ", 14 for the name and 1 for
    // the bar make 22.
    EXPECT_EQ(RTPrintf("%s %Rrc|", "status", VERR_NO_MEMORY), 22);
    EXPECT_EQ(RTStrmPrintf(g_pStdOut, "%d", 7), 1);
    // The output may still be in the stream's buffer, so it is flushed before the captured text is
    // read.
    EXPECT_EQ(RTStrmFlush(g_pStdOut), VINF_SUCCESS);
    EXPECT_EQ(Out.text(), "status VERR_NO_MEMORY|7");
}

} // namespace
