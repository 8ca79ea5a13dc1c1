// Reading the system's processor files below a chosen root.
#include "host-files-linux.h"

#include <rt/err.h>
#include <rt/mp.h>

#include <charconv>
#include <cerrno>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Guards g_strHostRoot, which a test may replace while other threads read files.
std::mutex g_HostRootMtx;
std::string g_strHostRoot; // empty: the real root

// Sysfs and /proc files are small; anything larger is not one of them.
constexpr size_t kcbHostFileMax = 4 * 1024 * 1024;

std::string_view hostFileTrim(std::string_view str) noexcept
{
    size_t const offStart = str.find_first_not_of(" \t\r\n");
    if (offStart == std::string_view::npos)
        return {};
    size_t const offEnd = str.find_last_not_of(" \t\r\n");
    // Both offsets are inclusive, hence the + 1: for "  ab " they are 2 and 3, giving a length of
    // 2. The result is a view into the input and owns nothing.
    return str.substr(offStart, offEnd - offStart + 1);
}

} // namespace

// Null goes back to the real root, and so does running out of memory while copying the new one.
void RTMpTestSetRoot(const char *pszRoot) noexcept
{
    std::lock_guard<std::mutex> lock(g_HostRootMtx);
    try
    {
        g_strHostRoot = pszRoot ? pszRoot : "";
    }
    catch (const std::bad_alloc &)
    {
        g_strHostRoot.clear();
    }
}

int rtLinuxReadHostFile(const char *pszPath, std::string &strText) noexcept
{
    try
    {
        std::string strPath;
        {
            std::lock_guard<std::mutex> lock(g_HostRootMtx);
            // The root is copied so that the lock isn't held during file access.
            strPath = g_strHostRoot;
        }
        // Plain concatenation: pszPath must bring its own leading slash, as in "/x" +
        // "/proc/cpuinfo".
        strPath += pszPath;
        int const fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return RTErrConvertFromErrno(static_cast<unsigned>(errno));
        // Cleared only after a successful open; a failed open leaves the caller's text as it was,
        // while a failed read can leave a partial text.
        strText.clear();
        int rc = VINF_SUCCESS;
        char abBuf[4096];
        for (;;)
        {
            // Reads until 0 bytes come back, because /proc files don't report a useful size. The
            // limit is tested before appending, so exactly 4 MiB still passes.
            ssize_t const cbRead = read(fd, abBuf, sizeof(abBuf));
            if (cbRead < 0 && errno == EINTR)
                continue;
            if (cbRead < 0)
                rc = RTErrConvertFromErrno(static_cast<unsigned>(errno));
            else if (strText.size() + static_cast<size_t>(cbRead) > kcbHostFileMax)
                rc = VERR_FILE_TOO_BIG;
            else
                strText.append(abBuf, static_cast<size_t>(cbRead));
            if (cbRead <= 0 || RT_FAILURE(rc))
                break;
        }
        close(fd);
        return rc;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

// For "processor: 0", "model name: A", a blank line, "processor: 1", "model name: B", asking for
// "model name" of processor 1 gives "B", and NIL_RTCPUID gives "A". strValue points into
// strCpuInfo, whose text must outlive it, and is untouched when false is returned.
bool rtLinuxCpuInfoValue(std::string_view strCpuInfo, RTCPUID idCpu, std::string_view strKey,
                         std::string_view &strValue) noexcept
{
    // Blocks of "key<TAB>: value" lines, one block per online processor, blank lines between.
    bool fInBlock = idCpu == NIL_RTCPUID; // the first block is wanted
    bool fSeenBlock = false;
    while (!strCpuInfo.empty())
    {
        size_t const offEol = strCpuInfo.find('\n');
        std::string_view const strLine = strCpuInfo.substr(0, offEol);
        // A last line without a newline is still handled; the rest then becomes empty and ends the
        // loop.
        strCpuInfo = offEol == std::string_view::npos ? std::string_view() : strCpuInfo.substr(offEol + 1);

        if (hostFileTrim(strLine).empty())
        {
            if (fSeenBlock && idCpu == NIL_RTCPUID)
                return false; // the first block had no such key
            if (idCpu != NIL_RTCPUID)
                fInBlock = false; // the next block names its processor anew
            continue;
        }
        size_t const offColon = strLine.find(':');
        if (offColon == std::string_view::npos)
            continue;
        // Only the first colon separates, so a value may contain further colons.
        std::string_view const strName = hostFileTrim(strLine.substr(0, offColon));
        std::string_view const strText = hostFileTrim(strLine.substr(offColon + 1));
        fSeenBlock = true;
        if (strName == "processor" && idCpu != NIL_RTCPUID)
        {
            unsigned uCpu = 0;
            auto const [pEnd, ec] = std::from_chars(strText.data(), strText.data() + strText.size(), uCpu);
            // The whole text must be a number: "1x" doesn't select processor 1. A mismatch also
            // closes a block that was open.
            fInBlock = ec == std::errc() && pEnd == strText.data() + strText.size() && uCpu == idCpu;
        }
        else if (fInBlock && strName == strKey)
        {
            strValue = strText;
            return true;
        }
    }
    return false;
}
