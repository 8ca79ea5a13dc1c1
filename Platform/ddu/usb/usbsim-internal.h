// What the USB library's files share: the text commands of the simulated monitor, and the
// socket that serves them.
#pragma once

#include <memory>
#include <string>

namespace usbsim {

/** Runs one command line (ddu/usbsim.h) and gives its answer line, without the newline. */
std::string runCommand(const std::string &strLine);

/** Serves the command lines on a Unix socket until destroyed. */
class SocketServer
{
public:
    /** The socket at strPath (mode 0600, peers of another uid refused); null with *pvrc on failure. */
    static std::unique_ptr<SocketServer> start(const std::string &strPath, int *pvrc);
    ~SocketServer();
    SocketServer(const SocketServer &) = delete;
    SocketServer &operator=(const SocketServer &) = delete;

private:
    struct Impl;
    explicit SocketServer(std::unique_ptr<Impl> pImpl);
    std::unique_ptr<Impl> m;
};

} // namespace usbsim
