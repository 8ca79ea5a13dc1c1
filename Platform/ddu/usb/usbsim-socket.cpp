// The simulated monitor's text commands, and the Unix socket that serves them to tests in other
// processes. Only peers of this process's user are served.
#include <ddu/usbsim.h>

#include "usbsim-internal.h"

#include <rt/err.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace usbsim {

namespace {

/** A number of the command's key=value pairs; hexadecimal for the ids and versions. */
bool usbSimParseNumber(const std::string &strValue, int iBase, unsigned long uMax, unsigned long &ruValue)
{
    // strtoul reads an empty string as 0 without an error, so without this test "bus=" or a
    // missing handle would count as 0.
    if (strValue.empty())
        return false;
    char *pszEnd = nullptr;
    // strtoul sets errno on overflow but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    unsigned long const u = std::strtoul(strValue.c_str(), &pszEnd, iBase);
    if (errno || *pszEnd || u > uMax)
        return false;
    ruValue = u;
    return true;
}

std::string usbSimPlugCommand(std::istringstream &in)
{
    Device dev;
    std::string strPair;
    // Pairs are split at white space, so a value cannot hold a space: "name=My Disk" sets "My",
    // then fails on "Disk", which has no equals sign.
    while (in >> strPair)
    {
        // Only the first equals sign separates, so "serial=A=B" gives the serial number "A=B".
        size_t const offEq = strPair.find('=');
        if (offEq == std::string::npos)
            return "error expected key=value: " + strPair;
        std::string const strKey = strPair.substr(0, offEq);
        std::string const strValue = strPair.substr(offEq + 1);
        if (strKey == "manufacturer")
            dev.strManufacturer = strValue;
        else if (strKey == "name")
            dev.strProduct = strValue;
        else if (strKey == "serial")
            dev.strSerialNumber = strValue;
        else
        {
            // The limit fits the width of the field, so the casts below lose nothing: "rev=100" is
            // stored as 0x0100, while "class=256" is refused.
            bool const fHex = strKey == "vendor" || strKey == "product" || strKey == "rev" || strKey == "usb";
            unsigned long u = 0;
            if (!usbSimParseNumber(strValue, fHex ? 16 : 10, fHex ? 0xffff : 0xff, u))
                return "error bad value: " + strPair;
            if (strKey == "vendor")
                dev.idVendor = static_cast<uint16_t>(u);
            else if (strKey == "product")
                dev.idProduct = static_cast<uint16_t>(u);
            else if (strKey == "rev")
                dev.bcdDevice = static_cast<uint16_t>(u);
            else if (strKey == "usb")
                dev.bcdUSB = static_cast<uint16_t>(u);
            else if (strKey == "class")
                dev.bDeviceClass = static_cast<uint8_t>(u);
            else if (strKey == "subclass")
                dev.bDeviceSubClass = static_cast<uint8_t>(u);
            else if (strKey == "protocol")
                dev.bDeviceProtocol = static_cast<uint8_t>(u);
            else if (strKey == "bus")
                dev.bBus = static_cast<uint8_t>(u);
            else if (strKey == "port")
                dev.bPort = static_cast<uint8_t>(u);
            else if (strKey == "speed" && u <= USBDEVICESPEED_HIGH)
                dev.enmSpeed = static_cast<USBDEVICESPEED>(u);
            else if (strKey == "state" && u >= USBDEVICESTATE_UNSUPPORTED && u <= USBDEVICESTATE_UNUSED)
                dev.enmHostState = static_cast<USBDEVICESTATE>(u);
            else if (strKey == "keepaddr")
                dev.fKeepAddress = u != 0;
            else if (strKey == "nostrings")
                dev.fNoStringsFirst = u != 0;
            else
                return "error bad key or value: " + strPair;
        }
    }
    // The device is plugged only once every pair has parsed, so a failed command leaves the device
    // table as it was. Of a repeated key the last value counts.
    return "ok " + std::to_string(plug(dev));
}

} // namespace

// The calls made from here each take the monitor's lock, which is not recursive, so the caller
// must not hold it.
std::string runCommand(const std::string &strLine)
{
    std::istringstream in(strLine);
    std::string strVerb;
    in >> strVerb;
    if (strVerb == "plug")
        return usbSimPlugCommand(in);
    unsigned long uHandle = 0;
    std::string strHandle;
    in >> strHandle;
    // The handle is checked before the verb: an empty line or a lone unknown word is answered with
    // "bad handle", and "unknown command" needs a valid number after the word.
    if (!usbSimParseNumber(strHandle, 10, UINT32_MAX, uHandle))
        return "error bad handle: " + strHandle;
    int vrc;
    if (strVerb == "unplug")
        vrc = unplug(static_cast<uint32_t>(uHandle));
    else if (strVerb == "hoststate" || strVerb == "elsewhere")
    {
        std::string strValue;
        in >> strValue;
        unsigned long u = 0;
        // Both verbs share the limit of 4; setHostState still checks its own range, and its
        // refusal comes back as "error status" with the code.
        if (!usbSimParseNumber(strValue, 10, 4, u))
            return "error bad value: " + strValue;
        vrc = strVerb == "hoststate" ? setHostState(static_cast<uint32_t>(uHandle), static_cast<USBDEVICESTATE>(u))
                                     : setHeldElsewhere(static_cast<uint32_t>(uHandle), u != 0);
    }
    else
        return "error unknown command: " + strVerb;
    return RT_SUCCESS(vrc) ? std::string("ok") : "error status " + std::to_string(vrc);
}

namespace {

/** A file descriptor closed when it goes. */
class UsbSimFd
{
public:
    explicit UsbSimFd(int fd = -1) noexcept : m_fd(fd) {}
    ~UsbSimFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // The source is left with -1, so exactly one object closes the descriptor.
    UsbSimFd(UsbSimFd &&rOther) noexcept : m_fd(std::exchange(rOther.m_fd, -1)) {}
    // The old descriptor moves into rOther and is closed when that object goes. When serve()
    // erases a client from the middle of its vector, the swaps carry the dropped descriptor to the
    // last element, which is then destroyed.
    UsbSimFd &operator=(UsbSimFd &&rOther) noexcept
    {
        std::swap(m_fd, rOther.m_fd);
        return *this;
    }
    int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

struct UsbSimClient
{
    UsbSimFd fd;
    // Bytes received that do not yet form a complete line.
    std::string strInput;
};

// Call this straight after the failing call, before any cleanup such as unlink can change errno.
int usbSimErrno()
{
    return RTErrConvertFromErrno(errno);
}

} // namespace

struct SocketServer::Impl
{
    std::string strPath;
    UsbSimFd listenFd;
    UsbSimFd stopFd;
    // Started as the last step of start(), so the failure paths there destroy an Impl that has no
    // thread to join.
    std::thread thread;

    void serve();
    /** Answers the complete lines that arrived; false when the peer is gone. */
    static bool readFrom(UsbSimClient &rClient);
};

std::unique_ptr<SocketServer> SocketServer::start(const std::string &strPath, int *pvrc)
{
    auto pImpl = std::make_unique<Impl>();
    pImpl->strPath = strPath;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal length is refused too, because the terminating zero copied below needs a byte of
    // its own.
    if (strPath.size() >= sizeof(addr.sun_path))
    {
        *pvrc = VERR_FILENAME_TOO_LONG;
        return nullptr;
    }
    std::memcpy(addr.sun_path, strPath.c_str(), strPath.size() + 1);
    pImpl->listenFd = UsbSimFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    pImpl->stopFd = UsbSimFd(eventfd(0, EFD_CLOEXEC));
    if (pImpl->listenFd.get() < 0 || pImpl->stopFd.get() < 0)
    {
        *pvrc = usbSimErrno();
        return nullptr;
    }
    // bind fails on a path that exists. The result is ignored because a missing path is the normal
    // case.
    unlink(strPath.c_str()); // a socket a previous run left behind
    // Nobody can connect before listen: the mode is set in between.
    if (bind(pImpl->listenFd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0
        || chmod(strPath.c_str(), 0600) < 0 || listen(pImpl->listenFd.get(), 8) < 0)
    {
        *pvrc = usbSimErrno();
        unlink(strPath.c_str());
        return nullptr;
    }
    // The thread keeps this plain pointer; moving the unique_ptr into the SocketServer leaves the
    // Impl at the same address.
    Impl *p = pImpl.get();
    pImpl->thread = std::thread([p] { p->serve(); });
    *pvrc = VINF_SUCCESS;
    return std::unique_ptr<SocketServer>(new SocketServer(std::move(pImpl)));
}

SocketServer::SocketServer(std::unique_ptr<Impl> pImpl) : m(std::move(pImpl)) {}

// The thread must have ended before the Impl and its descriptors go. The caller must not hold the
// monitor's lock, since a command under way may be waiting for it and the join would never return.
SocketServer::~SocketServer()
{
    // An eventfd takes writes of 8 bytes. Nobody reads the count back, so the descriptor stays
    // readable until serve() sees it.
    uint64_t const u = 1;
    ssize_t const cb = write(m->stopFd.get(), &u, sizeof(u));
    (void)cb;
    m->thread.join();
    unlink(m->strPath.c_str());
}

bool SocketServer::Impl::readFrom(UsbSimClient &rClient)
{
    char achBuf[1024];
    ssize_t const cb = read(rClient.fd.get(), achBuf, sizeof(achBuf));
    // Zero is the end of the stream and drops the client; an interrupted read keeps it for the
    // next poll.
    if (cb <= 0)
        return cb < 0 && errno == EINTR;
    rClient.strInput.append(achBuf, static_cast<size_t>(cb));
    size_t offEol;
    // One read may bring several lines or a part of one: after "unplug 1\nunpl" the first line is
    // answered and "unpl" waits for the rest.
    while ((offEol = rClient.strInput.find('\n')) != std::string::npos)
    {
        std::string const strAnswer = runCommand(rClient.strInput.substr(0, offEol)) + "\n";
        rClient.strInput.erase(0, offEol + 1);
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends
        // the process. A partial send also drops the client.
        if (send(rClient.fd.get(), strAnswer.data(), strAnswer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(strAnswer.size()))
            return false;
    }
    return rClient.strInput.size() < 65536; // a peer that sends no line ends is dropped
}

// One thread serves all clients, so their commands run one after another.
void SocketServer::Impl::serve()
{
    std::vector<UsbSimClient> clients;
    for (;;)
    {
        // Slot 0 is the stop event, slot 1 the listening socket, and client i has slot i + 2. The
        // array is rebuilt each round to follow the client list.
        std::vector<pollfd> pfds{{stopFd.get(), POLLIN, 0}, {listenFd.get(), POLLIN, 0}};
        for (const UsbSimClient &c : clients)
            pfds.push_back({c.fd.get(), POLLIN, 0});
        if (poll(pfds.data(), pfds.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (pfds[0].revents)
            return;
        // Going backwards keeps clients and slots in step: dropping client 1 of three moves client
        // 2 down, but that one is already handled and client 0 stays in place.
        for (size_t i = clients.size(); i-- > 0;)
            if (pfds[i + 2].revents && !readFrom(clients[i]))
                clients.erase(clients.begin() + static_cast<ptrdiff_t>(i));
        // New clients are accepted after the loop above because they have no slot in this round's
        // array.
        if (pfds[1].revents & POLLIN)
        {
            UsbSimFd fd(accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            ucred cred{};
            socklen_t cbCred = sizeof(cred);
            // A connection that fails any of these tests is closed without an answer when fd
            // leaves the block.
            if (fd.get() >= 0 && getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &cbCred) == 0
                && cred.uid == getuid())
                clients.push_back(UsbSimClient{std::move(fd), {}});
        }
    }
}

} // namespace usbsim
