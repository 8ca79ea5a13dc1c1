// The stand-in of the remote display server module for the console's callbacks: scripted
// answers of the external authentication and a record of what the console asked of the glue.
#pragma once

#include <client/console-qrdp-server.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QrdpSeam final : public ConsoleQRDPServerTestSeam
{
public:
    QrdpSeam() { ConsoleQRDPServer::setTestSeam(this); }
    ~QrdpSeam() { ConsoleQRDPServer::setTestSeam(nullptr); }
    QrdpSeam(const QrdpSeam &) = delete;
    QrdpSeam &operator=(const QrdpSeam &) = delete;

    /** The next answers of Authenticate, in order (none left: access denied). */
    void answer(std::vector<uint32_t> results)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answers.assign(results.begin(), results.end());
    }
    /** The calls so far, taken: "launch", "stop", "authenticate <judgement> <user> <domain> <client>",
     *  "disconnect <client> <reconnect>", "endauth <client>", "usb+ <client>", "usb- <client>",
     *  "clipboard+ <client>", "clipboard- <client>". */
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_calls, {});
    }
    int m_rcLaunch = 0;

    int launchServer() override
    {
        note("launch");
        return m_rcLaunch;
    }
    void stopServer() override { note("stop"); }
    uint32_t authenticate(const RTUUIDVALUE *, uint32_t uJudgement, const char *pszUser, const char *,
                          const char *pszDomain, uint32_t u32ClientId) override
    {
        note("authenticate " + std::to_string(uJudgement) + " " + pszUser + " " + pszDomain + " "
             + std::to_string(u32ClientId));
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_answers.empty())
            return 0;
        uint32_t const u = m_answers.front();
        m_answers.pop_front();
        return u;
    }
    void disconnectClient(uint32_t u32ClientId, bool fReconnect) override
    {
        note("disconnect " + std::to_string(u32ClientId) + " " + std::to_string(fReconnect));
    }
    void endClientAuth(const RTUUIDVALUE *, uint32_t u32ClientId) override { note("endauth " + std::to_string(u32ClientId)); }
    void createRemoteUSBBackend(uint32_t u32ClientId, void **) override { note("usb+ " + std::to_string(u32ClientId)); }
    void deleteRemoteUSBBackend(uint32_t u32ClientId) override { note("usb- " + std::to_string(u32ClientId)); }
    void createClipboardChannel(uint32_t u32ClientId) override { note("clipboard+ " + std::to_string(u32ClientId)); }
    void deleteClipboardChannel(uint32_t u32ClientId) override { note("clipboard- " + std::to_string(u32ClientId)); }

private:
    void note(std::string strCall)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(std::move(strCall));
    }

    std::mutex m_lock;
    std::deque<uint32_t> m_answers;
    std::vector<std::string> m_calls;
};
