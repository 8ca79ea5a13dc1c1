// A file descriptor closed when its owner goes.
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
    /** Closes what it holds and gives its slot for a call that returns a descriptor. */
    int *asOutParam() noexcept
    {
        reset();
        return &m_fd;
    }

private:
    int m_fd;
};

} // namespace win
