// The record a test service keeps when QUIL_PROBE_RECORD=<file> is set at its load: one line
// per entry it was called with, appended to the file, so that a test in another process sees
// what reached the service. Parameter contents reach it only where a service says so.
#pragma once

#include <rt/env.h>
#include <rt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>

namespace hgsvc {

class Recorder
{
public:
    Recorder() noexcept
    {
        char szFile[4096];
        if (RT_SUCCESS(RTEnvGetEx(RTENV_DEFAULT, "QUIL_PROBE_RECORD", szFile, sizeof(szFile), nullptr)) && szFile[0])
            m_fd = ::open(szFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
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
        size_t cch = RTStrPrintfV(szLine, sizeof(szLine) - 1, pszFormat, va);
        va_end(va);
        szLine[cch++] = '\n';
        ssize_t const cbWritten = ::write(m_fd, szLine, cch);
        (void)cbWritten;
    }

private:
    int m_fd = -1;
};

} // namespace hgsvc
