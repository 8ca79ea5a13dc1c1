// The platform collector of a Linux host: processor times, memory and VM processes from /proc.
//
// Linux notes:
// - Host times are the "cpu" line of /proc/stat in clock ticks: user is user + nice, kernel is
//   system + irq + softirq + steal, idle is idle + iowait. The kernel time does not hold the
//   idle time here, so nothing is taken off it. Guest time is already part of user time.
// - A process is opened by opening its /proc folder; its times (fields 14 and 15 of "stat",
//   clock ticks, read after the last ")" because the name in parentheses may hold spaces and
//   parentheses) and its resident size (VmRSS of "status", kB; none, for a zombie, is 0) are
//   read through that folder, so a reused process id cannot mix two processes. A process
//   that is gone is VERR_PROCESS_NOT_FOUND.
// - Host memory is MemTotal and MemAvailable of /proc/meminfo (kB).
// - The frequency is the base collector's average of the runtime's processor frequencies.
#include <server/pm/collector-linux.h>
#include <server/pm/sampling-plan.h>

#include <rt/err.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace pm {

namespace {

// The parts of /proc files read here lie well inside their first 8 KiB.
constexpr size_t kcbCollectorRead = 8192;

/** A process's files vanish with it: that is a process not found. */
int collectorErrnoStatus(int iErr, bool fProcess) noexcept
{
    if (fProcess && (iErr == ENOENT || iErr == ESRCH))
        return VERR_PROCESS_NOT_FOUND;
    return RTErrConvertFromErrno(static_cast<unsigned>(iErr));
}

/**
 * Reads the start of the file pszName (relative to the folder fdDir of a process, or absolute
 * with AT_FDCWD) into szBuf, terminated.
 */
int collectorReadFile(int fdDir, const char *pszName, char (&szBuf)[kcbCollectorRead], std::string_view &rText) noexcept
{
    bool const fProcess = fdDir != AT_FDCWD;
    int const fd = openat(fdDir, pszName, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return collectorErrnoStatus(errno, fProcess);
    size_t cbTotal = 0;
    int rc = VINF_SUCCESS;
    while (cbTotal < sizeof(szBuf) - 1)
    {
        ssize_t const cbRead = read(fd, &szBuf[cbTotal], sizeof(szBuf) - 1 - cbTotal);
        if (cbRead < 0 && errno == EINTR)
            continue;
        if (cbRead < 0)
            rc = collectorErrnoStatus(errno, fProcess);
        if (cbRead <= 0)
            break;
        cbTotal += static_cast<size_t>(cbRead);
    }
    close(fd);
    szBuf[cbTotal] = '\0';
    rText = std::string_view(szBuf, cbTotal);
    return rc;
}

/** The next blank-separated unsigned number of rText, consumed. */
bool collectorNextNumber(std::string_view &rText, uint64_t &u) noexcept
{
    size_t const offStart = rText.find_first_not_of(" \t");
    if (offStart == std::string_view::npos)
        return false;
    rText.remove_prefix(offStart);
    auto const [pEnd, ec] = std::from_chars(rText.data(), rText.data() + rText.size(), u);
    if (ec != std::errc())
        return false;
    rText.remove_prefix(static_cast<size_t>(pEnd - rText.data()));
    return true;
}

/** The number after the line start strKey ("MemTotal:") of a "Key: value kB" file. */
bool collectorKeyedNumber(std::string_view strText, std::string_view strKey, uint64_t &u) noexcept
{
    for (size_t off = 0; off < strText.size();)
    {
        size_t const offEol = strText.find('\n', off);
        std::string_view strLine = strText.substr(off, offEol == std::string_view::npos ? std::string_view::npos : offEol - off);
        if (strLine.starts_with(strKey))
        {
            strLine.remove_prefix(strKey.size());
            return collectorNextNumber(strLine, u);
        }
        if (offEol == std::string_view::npos)
            break;
        off = offEol + 1;
    }
    return false;
}

/** utime and stime, fields 14 and 15 of a /proc/<pid>/stat line. */
bool collectorProcessTimes(std::string_view strStat, uint64_t &uUser, uint64_t &uKernel) noexcept
{
    size_t const offName = strStat.rfind(')');
    if (offName == std::string_view::npos)
        return false;
    strStat.remove_prefix(offName + 1);
    // Fields 3 (the state letter) to 13 are skipped; some of them may be negative.
    for (int iField = 3; iField <= 13; ++iField)
    {
        size_t const offStart = strStat.find_first_not_of(' ');
        size_t const offEnd = offStart == std::string_view::npos ? offStart : strStat.find(' ', offStart);
        if (offEnd == std::string_view::npos)
            return false;
        strStat.remove_prefix(offEnd);
    }
    return collectorNextNumber(strStat, uUser) && collectorNextNumber(strStat, uKernel);
}

/** Closes a descriptor at the end of a scope. */
class CollectorFd
{
public:
    explicit CollectorFd(int fd) noexcept : m_fd(fd) {}
    ~CollectorFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CollectorFd(const CollectorFd &) = delete;
    CollectorFd &operator=(const CollectorFd &) = delete;
    int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

} // namespace

CollectorLinux::CollectorLinux(std::string strProcRoot)
    : m_strProcRoot(std::move(strProcRoot))
{
}

int CollectorLinux::hostCpuLoad(uint32_t &, uint32_t &, uint32_t &)
{
    return VERR_NOT_IMPLEMENTED; // computed from the raw times instead
}

int CollectorLinux::processCpuLoad(RTPROCESS, uint32_t &, uint32_t &)
{
    return VERR_NOT_IMPLEMENTED;
}

int CollectorLinux::rawHostCpuTimes(uint64_t &uUser, uint64_t &uKernel, uint64_t &uIdle)
{
    char szBuf[kcbCollectorRead];
    std::string_view strText;
    int const rc = collectorReadFile(AT_FDCWD, (m_strProcRoot + "/stat").c_str(), szBuf, strText);
    if (RT_FAILURE(rc))
        return rc;
    if (!strText.starts_with("cpu "))
        return VERR_PARSE_ERROR;
    strText.remove_prefix(4);
    // user nice system idle [iowait irq softirq steal ...]: older kernels list fewer.
    uint64_t au[8] = {};
    unsigned cFields = 0;
    while (cFields < 8 && collectorNextNumber(strText, au[cFields]))
        ++cFields;
    if (cFields < 4)
        return VERR_PARSE_ERROR;
    uUser = au[0] + au[1];
    uKernel = au[2] + au[5] + au[6] + au[7];
    uIdle = au[3] + au[4];
    return VINF_SUCCESS;
}

int CollectorLinux::hostMemoryUsage(uint32_t &cKbTotal, uint32_t &cKbUsed, uint32_t &cKbAvailable)
{
    char szBuf[kcbCollectorRead];
    std::string_view strText;
    int const rc = collectorReadFile(AT_FDCWD, (m_strProcRoot + "/meminfo").c_str(), szBuf, strText);
    if (RT_FAILURE(rc))
        return rc;
    uint64_t cKbTotal64 = 0, cKbAvailable64 = 0;
    if (!collectorKeyedNumber(strText, "MemTotal:", cKbTotal64)
        || !collectorKeyedNumber(strText, "MemAvailable:", cKbAvailable64))
        return VERR_PARSE_ERROR;
    cKbTotal = static_cast<uint32_t>(cKbTotal64);
    cKbAvailable = static_cast<uint32_t>(cKbAvailable64);
    cKbUsed = cKbTotal - cKbAvailable;
    return VINF_SUCCESS;
}

int CollectorLinux::readProcess(RTPROCESS process, uint32_t fFlags, uint64_t uHostTotal)
{
    char szDir[32];
    std::snprintf(szDir, sizeof(szDir), "/%u", process);
    CollectorFd const dir(open((m_strProcRoot + szDir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return collectorErrnoStatus(errno, true);

    ProcessSample Sample;
    char szBuf[kcbCollectorRead];
    std::string_view strText;
    if (fFlags & SamplingPlan::kfProcessCpuLoad)
    {
        int const rc = collectorReadFile(dir.get(), "stat", szBuf, strText);
        if (RT_FAILURE(rc))
            return rc;
        if (!collectorProcessTimes(strText, Sample.uUser, Sample.uKernel))
            return VERR_PARSE_ERROR;
        Sample.uHostTotal = uHostTotal;
    }
    if (fFlags & SamplingPlan::kfProcessRamUsage)
    {
        int const rc = collectorReadFile(dir.get(), "status", szBuf, strText);
        if (RT_FAILURE(rc))
            return rc;
        collectorKeyedNumber(strText, "VmRSS:", Sample.cKbResident);
    }
    m_processes[process] = Sample;
    return VINF_SUCCESS;
}

int CollectorLinux::prepare(const SamplingPlan &rPlan, uint64_t)
{
    uint64_t uUser = 0, uKernel = 0, uIdle = 0;
    int rc = rawHostCpuTimes(uUser, uKernel, uIdle);
    if (RT_FAILURE(rc))
        return rc;
    uint64_t const uHostTotal = uUser + uKernel + uIdle;
    m_processes.clear();
    try
    {
        // The first process that cannot be read ends the tick's reading.
        for (SamplingPlan::Process const &rEntry : rPlan.processes())
        {
            rc = readProcess(rEntry.process, rEntry.fFlags, uHostTotal);
            if (RT_FAILURE(rc))
                break;
        }
    }
    catch (const std::bad_alloc &)
    {
        rc = VERR_NO_MEMORY;
    }
    return rc;
}

int CollectorLinux::processMemoryUsage(RTPROCESS process, uint32_t &cKbUsed)
{
    auto const it = m_processes.find(process);
    if (it == m_processes.end())
        return VERR_INTERNAL_ERROR;
    cKbUsed = static_cast<uint32_t>(it->second.cKbResident);
    return VINF_SUCCESS;
}

int CollectorLinux::rawProcessCpuTimes(RTPROCESS process, uint64_t &uUser, uint64_t &uKernel, uint64_t &uTotal)
{
    auto const it = m_processes.find(process);
    if (it == m_processes.end())
        return VERR_INTERNAL_ERROR;
    uUser = it->second.uUser;
    uKernel = it->second.uKernel;
    uTotal = it->second.uHostTotal;
    return VINF_SUCCESS;
}

std::unique_ptr<CollectorHAL> newPlatformCollector()
{
    return std::unique_ptr<CollectorHAL>(new (std::nothrow) CollectorLinux());
}

} // namespace pm
