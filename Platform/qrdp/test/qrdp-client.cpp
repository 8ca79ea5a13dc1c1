// The test client: one socket, a receiving thread that queues the server's messages.
#include "qrdp-client.h"

#include <qrdp/qrde-interface.h>

#include <rt/err.h>

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qrdp {

namespace {

bool readAll(int fd, void *pv, size_t cb)
{
    auto *pb = static_cast<uint8_t *>(pv);
    while (cb)
    {
        ssize_t const cbRead = ::recv(fd, pb, cb, 0);
        if (cbRead <= 0)
            return false;
        pb += cbRead;
        cb -= size_t(cbRead);
    }
    return true;
}

} // namespace

TestClient::~TestClient()
{
    close();
}

bool TestClient::connect(uint16_t uPort)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
    {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    int fOne = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &fOne, sizeof(fOne));
    m_thread = std::thread([this] { receiveLoop(); });
    return true;
}

void TestClient::close()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void TestClient::receiveLoop()
{
    for (;;)
    {
        uint32_t au32Header[2];
        if (!readAll(m_fd, au32Header, sizeof(au32Header)) || au32Header[1] > kcbMaxPayload)
            break;
        Message message;
        message.uType = au32Header[0];
        message.payload.resize(au32Header[1]);
        if (!readAll(m_fd, message.payload.data(), message.payload.size()))
            break;
        if (message.uType == kClipboardRequest)
        {
            Reader reader(message.payload);
            uint32_t uRequest = 0;
            std::lock_guard<std::mutex> guard(m_lock);
            if (reader.u32(uRequest) && uRequest == QRDE_CLIPBOARD_REQUEST_READ && m_fAnswerReads)
            {
                std::vector<uint8_t> frame(8 + m_readAnswer.size());
                uint32_t const au32[2] = {kClipboardData, uint32_t(m_readAnswer.size())};
                std::memcpy(frame.data(), au32, 8);
                std::memcpy(frame.data() + 8, m_readAnswer.data(), m_readAnswer.size());
                ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            }
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_messages.push_back(std::move(message));
        m_cv.notify_all();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_fClosed = true;
    m_cv.notify_all();
}

bool TestClient::send(uint32_t uType, const std::vector<uint8_t> &payload)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // One buffer: header and payload leave in one segment.
    std::vector<uint8_t> frame(8 + payload.size());
    uint32_t const au32Header[2] = {uType, uint32_t(payload.size())};
    std::memcpy(frame.data(), au32Header, 8);
    if (!payload.empty())
        std::memcpy(frame.data() + 8, payload.data(), payload.size());
    return ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
}

int TestClient::logon(const std::string &user, const std::string &password, const std::string &domain,
                      const std::string &name)
{
    Writer writer;
    writer.str(user).str(password).str(domain).str(name);
    if (!send(kLogon, writer.data()))
        return -1;
    Message message;
    if (!waitFor(kLogonResult, message))
        return VERR_TIMEOUT;
    Reader reader(message.payload);
    uint32_t u32 = 0;
    reader.u32(u32);
    return int(u32);
}

bool TestClient::key(uint32_t u32Scancode)
{
    Writer writer;
    writer.u32(QRDE_INPUT_SCANCODE).u32(u32Scancode);
    return send(kInput, writer.data());
}

bool TestClient::point(int32_t x, int32_t y, uint32_t uButtons)
{
    Writer writer;
    writer.u32(QRDE_INPUT_POINT).u32(uint32_t(x)).u32(uint32_t(y)).u32(uButtons);
    return send(kInput, writer.data());
}

int TestClient::intercept(uint32_t fWhat)
{
    Writer writer;
    writer.u32(fWhat);
    if (!send(kIntercept, writer.data()))
        return -1;
    Message message;
    if (!waitFor(kInterceptResult, message))
        return VERR_TIMEOUT;
    Reader reader(message.payload);
    uint32_t uWhat = 0, u32 = 0;
    reader.u32(uWhat);
    reader.u32(u32);
    return int(u32);
}

bool TestClient::screen(unsigned uScreen, uint32_t &rcx, uint32_t &rcy, std::vector<uint8_t> &rPixels)
{
    Writer writer;
    writer.u32(uScreen);
    if (!send(kScreenRequest, writer.data()))
        return false;
    Message message;
    if (!waitFor(kScreenUpdate, message))
        return false;
    Reader reader(message.payload);
    uint32_t uId = 0, x = 0, y = 0;
    if (!reader.u32(uId) || !reader.u32(x) || !reader.u32(y) || !reader.u32(rcx) || !reader.u32(rcy))
        return false;
    rPixels.assign(reader.rest(), reader.rest() + reader.left());
    return true;
}

bool TestClient::waitFor(uint32_t uType, Message &rMessage, std::chrono::milliseconds timeout)
{
    return waitForMatch([uType](const Message &m) { return m.uType == uType; }, rMessage, timeout);
}

bool TestClient::waitForMatch(const std::function<bool(const Message &)> &fnMatch, Message &rMessage,
                              std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        for (auto it = m_messages.begin(); it != m_messages.end(); ++it)
            if (fnMatch(*it))
            {
                rMessage = std::move(*it);
                m_messages.erase(it);
                return true;
            }
        if (m_fClosed || std::chrono::steady_clock::now() >= deadline)
            return false;
        m_cv.wait_until(lock, deadline);
    }
}

bool TestClient::waitForUsb(uint8_t u8Code, Message &rMessage, std::chrono::milliseconds timeout)
{
    return waitForMatch(
        [u8Code](const Message &m) { return m.uType == kUsbRequest && !m.payload.empty() && m.payload[0] == u8Code; },
        rMessage, timeout);
}

size_t TestClient::takeUsb(uint8_t u8Code)
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t const cBefore = m_messages.size();
    std::erase_if(m_messages, [u8Code](const Message &m) {
        return m.uType == kUsbRequest && !m.payload.empty() && m.payload[0] == u8Code;
    });
    return cBefore - m_messages.size();
}

bool TestClient::usbReply(uint8_t u8Code, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> payload(1 + data.size());
    payload[0] = u8Code;
    if (!data.empty())
        std::memcpy(payload.data() + 1, data.data(), data.size());
    return send(kUsbReply, payload);
}

bool TestClient::closedByServer()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fClosed;
}

void TestClient::answerClipboardReads(std::vector<uint8_t> data)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_fAnswerReads = true;
    m_readAnswer = std::move(data);
}

} // namespace qrdp
