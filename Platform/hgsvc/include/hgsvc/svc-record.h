// The record a test service keeps when QUIL_PROBE_RECORD=<file> is set at its load: one line
// per entry it was called with, appended to the file, so that a test in another process sees
// what reached the service. Parameter contents reach it only where a service says so. Plain C
// library calls only: the 32-bit builds of the services load without the user-mode runtime.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace hgsvc {

class Recorder
{
public:
    Recorder() noexcept
    {
        const char *pszFile = std::getenv("QUIL_PROBE_RECORD");
        if (pszFile && pszFile[0])
            m_fd = ::open(pszFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    ~Recorder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    bool isOn() const noexcept { return m_fd >= 0; }

    /** One line (cut at 255 bytes), written at once so that lines of threads and processes do not interleave. */
    void line(const char *pszFormat, ...) const noexcept
    {
        if (m_fd < 0)
            return;
        char szLine[256];
        va_list va;
        va_start(va, pszFormat);
        int const cchFormatted = std::vsnprintf(szLine, sizeof(szLine) - 1, pszFormat, va);
        va_end(va);
        if (cchFormatted < 0)
            return;
        size_t cch = static_cast<size_t>(cchFormatted) < sizeof(szLine) - 2 ? static_cast<size_t>(cchFormatted)
                                                                              : sizeof(szLine) - 2;
        szLine[cch++] = '\n';
        ssize_t const cbWritten = ::write(m_fd, szLine, cch);
        (void)cbWritten;
    }

private:
    int m_fd = -1;
};

} // namespace hgsvc
