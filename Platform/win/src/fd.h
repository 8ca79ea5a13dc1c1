// A file descriptor closed when its owner goes, for the sources of this folder.
#pragma once

#include <unistd.h>

namespace win {

class Fd
{
public:
    explicit Fd(int fd = -1) noexcept : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const noexcept { return m_fd; }
    int release() noexcept
    {
        int const fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

} // namespace win
