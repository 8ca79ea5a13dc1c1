// A bare connection to a server's endpoint, as any process of the user can make one: for the
// tests that look at the server's greeting, its end or its process.
#pragma once

#include <com/rpc/endpoint.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/** A bare connection to the server's endpoint, as any process of the user can make one. */
class RawConnection
{
public:
    explicit RawConnection(const std::filesystem::path &home)
    {
        std::string strPath;
        if (FAILED(com::rpc::endpointPath(home.c_str(), strPath)))
            return;
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strPath.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
            close();
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;
    ~RawConnection() { close(); }

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    pid_t peerPid() const
    {
        struct ucred cred = {};
        socklen_t cb = sizeof(cred);
        return ::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &cred, &cb) == 0 ? cred.pid : -1;
    }
    /** The result code of the server's greeting; E_FAIL when none came within the wait. */
    HRESULT greeting(std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        struct
        {
            uint32_t u32Magic, u32Version;
            HRESULT hrc;
        } hello = {};
        pollfd pfd = {m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(wait.count())) != 1
            || ::recv(m_fd, &hello, sizeof(hello), MSG_WAITALL) != static_cast<ssize_t>(sizeof(hello)))
            return E_FAIL;
        return hello.hrc;
    }
    /** Whether the server ended the stream within the wait. */
    bool endedWithin(std::chrono::milliseconds wait)
    {
        pollfd pfd = {m_fd, POLLIN, 0};
        char b;
        return ::poll(&pfd, 1, static_cast<int>(wait.count())) == 1 && ::recv(m_fd, &b, 1, MSG_DONTWAIT) <= 0;
    }

private:
    int m_fd = -1;
};
