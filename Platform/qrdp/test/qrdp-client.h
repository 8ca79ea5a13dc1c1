// The test client of the stand-in server's protocol: connects to a loopback port, logs on,
// sends input and requests, and collects what the server sends on a thread of its own.
#pragma once

#include <qrdp/qrdp-protocol.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qrdp {

struct Message
{
    uint32_t uType = 0;
    std::vector<uint8_t> payload;
};

class TestClient
{
public:
    TestClient() = default;
    ~TestClient();
    TestClient(const TestClient &) = delete;
    TestClient &operator=(const TestClient &) = delete;

    /** Connects to 127.0.0.1 at the port; false when nobody listens. */
    bool connect(uint16_t uPort);
    void close();
    /** Logs on and waits for the answer: the server's status (VERR_TIMEOUT without one). */
    int logon(const std::string &user, const std::string &password, const std::string &domain = "",
              const std::string &name = "testclient");
    bool send(uint32_t uType, const std::vector<uint8_t> &payload);
    bool key(uint32_t u32Scancode);
    bool point(int32_t x, int32_t y, uint32_t uButtons);
    /** Intercept request; the server's status for it. */
    int intercept(uint32_t fWhat);
    /** Requests screen 0 and waits for its update (false on time-out). */
    bool screen(unsigned uScreen, uint32_t &rcx, uint32_t &rcy, std::vector<uint8_t> &rPixels);

    /** Waits for the next message of the type (others stay queued); false on time-out. The
     *  default time-out is only the last guard against a hang, long enough for a loaded machine. */
    bool waitFor(uint32_t uType, Message &rMessage, std::chrono::milliseconds timeout = std::chrono::minutes(3));
    /** Waits for the next message the predicate accepts (others stay queued); false on time-out. */
    bool waitForMatch(const std::function<bool(const Message &)> &fnMatch, Message &rMessage,
                      std::chrono::milliseconds timeout);

    // The client's machine for remote USB (see qrdp-usb-script.h for the records).
    /** Waits for the next USB request with the code; its payload is the request record. */
    bool waitForUsb(uint8_t u8Code, Message &rMessage, std::chrono::milliseconds timeout = std::chrono::minutes(3));
    /** Takes every queued USB request with the code out: how many there were. */
    size_t takeUsb(uint8_t u8Code);
    /** Sends a USB reply: the code, then the data. */
    bool usbReply(uint8_t u8Code, const std::vector<uint8_t> &data);
    /** True once the server closed the connection. */
    bool closedByServer();
    /** Answers every clipboard read request with the data from now on. */
    void answerClipboardReads(std::vector<uint8_t> data);

private:
    void receiveLoop();

    int m_fd = -1;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<Message> m_messages;
    bool m_fClosed = false;
    bool m_fAnswerReads = false;
    std::vector<uint8_t> m_readAnswer;
};

} // namespace qrdp
