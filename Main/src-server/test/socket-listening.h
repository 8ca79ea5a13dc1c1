// Whether something listens on a local socket. A daemon makes its socket file when it binds,
// before it listens, so a test waits for a connect that succeeds rather than for the file.
#pragma once

#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

inline bool socketListening(const std::string &strPath)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, strPath.c_str(), sizeof(addr.sun_path) - 1);
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool const fListening = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    if (fd >= 0)
        ::close(fd);
    return fListening;
}
