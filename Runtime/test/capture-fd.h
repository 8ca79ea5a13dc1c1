// Captures what is written to a file descriptor (standard output or error) in a test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

class CaptureFd
{
public:
    explicit CaptureFd(int fd) noexcept : m_fd(fd)
    {
        std::fflush(nullptr);
        m_pTmp = std::tmpfile();
        m_fdSaved = dup(fd);
        dup2(fileno(m_pTmp), fd);
    }
    ~CaptureFd() { restore(); }
    CaptureFd(const CaptureFd &) = delete;
    CaptureFd &operator=(const CaptureFd &) = delete;

    /** Stops capturing and returns everything written. */
    std::string text()
    {
        restore();
        return m_strText;
    }

    /** What was written so far; capturing goes on (the shared file offset is left alone). */
    std::string peek()
    {
        std::fflush(nullptr);
        std::string strText;
        char szBuf[4096];
        off_t off = 0;
        ssize_t cb;
        while ((cb = pread(fileno(m_pTmp), szBuf, sizeof(szBuf), off)) > 0)
        {
            strText.append(szBuf, static_cast<size_t>(cb));
            off += cb;
        }
        return strText;
    }

private:
    void restore() noexcept
    {
        if (m_fdSaved < 0)
            return;
        std::fflush(nullptr);
        dup2(m_fdSaved, m_fd);
        close(m_fdSaved);
        m_fdSaved = -1;
        std::rewind(m_pTmp);
        char szBuf[4096];
        size_t cb;
        while ((cb = std::fread(szBuf, 1, sizeof(szBuf), m_pTmp)) > 0)
            m_strText.append(szBuf, cb);
        std::fclose(m_pTmp);
    }

    int m_fd;
    int m_fdSaved = -1;
    std::FILE *m_pTmp = nullptr;
    std::string m_strText;
};
