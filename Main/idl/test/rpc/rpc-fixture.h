// Starts the test server on socket pairs and hands out its root over each channel.
#pragma once

#include "test-objects.h"

#include <com/classfactory.h>
#include <com/rpc/channel.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace rpctest {

// Runs the test server as a child process connected by one or more socket pairs, and opens a
// channel on each parent end. Tests reach the server through factory() and root(), which ask over
// a chosen channel and hand out references that the caller must release, usually by wrapping them
// in Ref. Proxies should be released before the ServerProcess goes, since its destructor closes
// the channels and then waits for the child.
class ServerProcess
{
public:
    explicit ServerProcess(int cChannels = 1)
    {
        // A function's static is initialized once, so the test API is registered a single time
        // however many servers a test program starts.
        static bool s_fRegistered = (registerTestApi(), true);
        (void)s_fRegistered;
        std::vector<int> aChildFds;
        std::vector<std::string> args = {QUIL_RPC_TEST_SERVER};
        for (int i = 0; i < cChannels; ++i)
        {
            int aFds[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, aFds) != 0)
                throw std::runtime_error("socketpair");
            m_aClientFds.push_back(aFds[0]);
            aChildFds.push_back(aFds[1]);
            args.push_back("--fd");
            // Channel i is descriptor 100 + i in the child, so two channels give "--fd 100 --fd
            // 101"; the dup2 loop below must use the same numbers.
            args.push_back(std::to_string(100 + i));
        }
        // These pointers lead into the strings of args, which must not change from here until the
        // exec.
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            for (size_t i = 0; i < aChildFds.size(); ++i)
                ::dup2(aChildFds[i], 100 + static_cast<int>(i));
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // If the parent kept the child's ends open, it would not see the stream end when the
        // server dies.
        for (int fd : aChildFds)
            ::close(fd);
        for (int fd : m_aClientFds)
            m_channels.push_back(com::rpc::openChannel(fd));
    }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    ~ServerProcess()
    {
        for (auto &pChannel : m_channels)
            com::rpc::closeChannel(*pChannel);
        int iStatus = 0;
        if (m_pid > 0)
            ::waitpid(m_pid, &iStatus, 0);
    }

    pid_t pid() const noexcept { return m_pid; }
    com::rpc::Connection &channel(size_t i = 0) { return *m_channels.at(i); }

    /** The server's class object over channel i. */
    IClassFactory *factory(size_t i = 0)
    {
        IClassFactory *pFactory = nullptr;
        EXPECT_EQ(com::rpc::getRemoteClassObject(channel(i), CLSID_TestRoot, IID_IClassFactory,
                                                 reinterpret_cast<void **>(&pFactory)),
                  S_OK);
        return pFactory;
    }

    /** The server's root over channel i (a new reference). */
    ITestRoot *root(size_t i = 0)
    {
        IClassFactory *pFactory = factory(i);
        if (!pFactory)
            return nullptr;
        ITestRoot *pRoot = nullptr;
        EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_ITestRoot, reinterpret_cast<void **>(&pRoot)), S_OK);
        pFactory->Release();
        return pRoot;
    }

    // Only sends the signal. The child is reaped by the destructor, or earlier by a test that
    // waits for pid().
    void kill9()
    {
        ::kill(m_pid, SIGKILL);
    }

private:
    pid_t m_pid = -1;
    std::vector<int> m_aClientFds;
    std::vector<std::shared_ptr<com::rpc::Connection>> m_channels;
};

/** Releases an interface pointer at the end of the scope. */
template <class I>
class Ref
{
public:
    Ref() = default;
    explicit Ref(I *p) noexcept : m_p(p) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref()
    {
        if (m_p)
            m_p->Release();
    }
    I *operator->() const noexcept { return m_p; }
    I *get() const noexcept { return m_p; }
    // Releases what is held before giving out the address, so one Ref can take several results in
    // turn without leaking.
    I **out() noexcept
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
        return &m_p;
    }

private:
    I *m_p = nullptr;
};

} // namespace rpctest
