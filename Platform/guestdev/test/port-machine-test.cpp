// The device port as one process of a guest machine in another process, against a machine of
// the test's on the socket the environment names: a call's buffer goes over the socket only the
// way its caller uses it, and the caller's record comes back with the types it gave.
#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>

#include <QuilDev/HGCM.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace port_machine_test {

#if defined(__x86_64__)   // a guest machine takes no 32-bit programs' buffers

namespace gm = guestdev::machine;

/** What the test's machine saw of one linear buffer of a call. */
struct SeenBuffer
{
    uint32_t uType = 0;
    uint32_t cb = 0;
    std::string leading;   ///< the bytes it carried
};

/** One connection's machine: opens get a handle; a call's buffers are noted and every buffer
 *  the host may write gets the answer's bytes, as the machine's server answers. */
class TestMachine
{
public:
    TestMachine()
    {
        char szDir[] = "/tmp/quil-port-machine-XXXXXX";
        m_dir = mkdtemp(szDir);
        m_socket = (m_dir / "machine").string();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, m_socket.c_str(), sizeof(addr.sun_path) - 1);
        m_fdListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(m_fdListen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(listen(m_fdListen, 1), 0);
        m_thread = std::thread([this] { serve(); });
    }
    ~TestMachine()
    {
        shutdown(m_fdListen, SHUT_RDWR);
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fdListen);
        if (m_fd >= 0)
            close(m_fd);
        std::filesystem::remove_all(m_dir);
    }
    const std::string &socketPath() const { return m_socket; }
    std::string answer;
    std::vector<SeenBuffer> seen;

private:
    void serve()
    {
        m_fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        gm::Frame frame;
        while (m_fd >= 0 && gm::ReceiveFrame(m_fd, &frame))
        {
            gm::Writer w;
            if (frame.uOp == gm::kOpOpen)
            {
                w.U32(0);
                w.U64(7);
            }
            else if (frame.uOp == gm::kOpIoctl)
                ioctl(frame.payload, w);
            gm::SendFrame(m_fd, frame.uOp, frame.idRequest, w.Data());
        }
    }
    void ioctl(const std::vector<uint8_t> &payload, gm::Writer &w)
    {
        gm::Reader r(payload.data(), payload.size());
        uint64_t h = 0;
        uint32_t uCode = 0, cExtras = 0;
        std::vector<uint8_t> buf;
        r.U64(&h), r.U32(&uCode), r.Blob(&buf), r.U32(&cExtras);
        auto const *paParms = reinterpret_cast<const HGCMFunctionParameter *>(buf.data() + sizeof(QuilGuestHGCMCallInfo));
        std::vector<uint32_t> answered;
        for (uint32_t i = 0; i < cExtras; i++)
        {
            uint32_t iParm = 0, cb = 0, cbLeading = 0;
            const uint8_t *pb = nullptr;
            r.U32(&iParm), r.BufferSpan(&cb, &pb, &cbLeading);
            seen.push_back({paParms[iParm].type, cb, std::string(reinterpret_cast<const char *>(pb), cbLeading)});
            if (paParms[iParm].type != HGCM_PT_LIN_IN)
                answered.push_back(iParm);
        }
        w.U32(0);
        w.U32(uint32_t(buf.size()));
        w.Blob(buf.data(), uint32_t(buf.size()));
        w.U32(uint32_t(answered.size()));
        for (uint32_t iParm : answered)
        {
            w.U32(iParm);
            w.Buffer(answer.data(), uint32_t(answer.size()));
        }
    }

    std::filesystem::path m_dir;
    std::string m_socket;
    int m_fdListen = -1;
    int m_fd = -1;
    std::thread m_thread;
};

/** A buffer of cb bytes: the text, then dots. */
std::string filled(const std::string &text, size_t cb)
{
    std::string str(cb, '.');
    str.replace(0, text.size(), text);
    return str;
}

TEST(PortMachine, ABufferItsCallerUsesOneWayCrossesTheSocketOnlyThatWay)
{
    TestMachine machine;
    constexpr size_t kcb = 10000;
    machine.answer = filled("host-answers-", kcb - 16);
    ::setenv(gm::kszMachineEnv, machine.socketPath().c_str(), 1);
    uint32_t uError = 0;
    intptr_t const hPort = QuilGuestPortOpen("\\\\.\\QuilGuest", &uError);
    ASSERT_NE(hPort, -1) << uError;

    // Three both-ways buffers: one only sends, one only takes the answer, one does both.
    std::vector<std::string> sent, bufs;
    for (int i = 0; i < 3; i++)
    {
        sent.push_back(filled("guest-sends-" + std::to_string(i) + "-", kcb));
        bufs.push_back(sent.back());
    }
    struct
    {
        QuilGuestHGCMCallInfo info;
        HGCMFunctionParameter a[3];
    } rec{};
    rec.info.u32ClientID = 5;
    rec.info.u32Function = 42;
    rec.info.cParms = 3;
    for (int i = 0; i < 3; i++)
    {
        rec.a[i].type = HGCM_PT_LIN;
        rec.a[i].u.Pointer.size = kcb;
        rec.a[i].u.Pointer.linearAddr = reinterpret_cast<uintptr_t>(bufs[i].data());
    }
    uint32_t cbReturned = 0;
    EXPECT_EQ(QuilGuestPortIoControlCall(hPort, guestdev::kIoctlHgcmCall, &rec, sizeof(rec), &cbReturned,
                                         QuilGuestPortCallUse{1u << 0, 1u << 1}),
              0u);
    QuilGuestPortClose(hPort);
    ::unsetenv(gm::kszMachineEnv);

    // The machine was told each buffer's way by its type, and got the bytes of those that send.
    ASSERT_EQ(machine.seen.size(), 3u);
    EXPECT_EQ(machine.seen[0].uType, uint32_t(HGCM_PT_LIN_IN));
    EXPECT_TRUE(machine.seen[0].leading == sent[0]);
    EXPECT_EQ(machine.seen[1].uType, uint32_t(HGCM_PT_LIN_OUT));
    EXPECT_EQ(machine.seen[1].cb, kcb);
    EXPECT_EQ(machine.seen[1].leading, "") << "the bytes of the buffer that only takes the answer crossed";
    EXPECT_EQ(machine.seen[2].uType, uint32_t(HGCM_PT_LIN));
    EXPECT_TRUE(machine.seen[2].leading == sent[2]);
    // The answer came into the buffers that take it; the caller's record has its own types.
    EXPECT_TRUE(bufs[0] == sent[0]) << "the answer came back into the buffer that only sends";
    EXPECT_TRUE(bufs[1] == machine.answer + sent[1].substr(kcb - 16));
    EXPECT_TRUE(bufs[2] == machine.answer + sent[2].substr(kcb - 16));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(rec.a[i].type, uint32_t(HGCM_PT_LIN)) << i;
}

// A writer's buffers sent from where they are, left in place or taken, make the frame a copy
// of their bytes into the payload makes.
TEST(PortMachine, AFrameOfBuffersLeftInPlaceIsTheFrameOfTheirCopies)
{
    std::vector<uint8_t> first(300000), second(70000);
    for (size_t i = 0; i < first.size() - 1000; i++)   // a zero tail, which does not travel
        first[i] = uint8_t(i * 7 + 1);
    for (size_t i = 0; i < second.size(); i++)
        second[i] = uint8_t(i * 13 + 5);
    gm::Writer copied;
    copied.U32(7);
    copied.Buffer(first.data(), uint32_t(first.size()));
    copied.U64(42);
    copied.Buffer(second.data(), uint32_t(second.size()));
    copied.Buffer(nullptr, 4096);
    copied.U32(9);
    auto inPlace = [&] {
        gm::Writer w;
        w.U32(7);
        w.BufferInPlace(first.data(), uint32_t(first.size()));
        w.U64(42);
        w.Buffer(std::vector<uint8_t>(second));
        w.BufferInPlace(nullptr, 4096);
        w.U32(9);
        return w;
    };
    std::vector<uint8_t> const expected = gm::BuildFrame(3, 11, copied.Data());
    int afd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, afd), 0);
    gm::RoomForLargeFrames(afd[0]);
    std::vector<uint8_t> got(expected.size());
    std::thread reader([&] {
        size_t off = 0;
        while (off < got.size())
        {
            ssize_t const cb = read(afd[1], got.data() + off, got.size() - off);
            if (cb <= 0)
                break;
            off += size_t(cb);
        }
    });
    EXPECT_TRUE(gm::SendFrame(afd[0], 3, 11, inPlace()));
    reader.join();
    close(afd[0]);
    close(afd[1]);
    EXPECT_TRUE(got == expected);
    // Its payload, asked for whole, holds the bytes too.
    gm::Writer w = inPlace();
    EXPECT_TRUE(w.Data() == copied.Data());
}

#endif

} // namespace port_machine_test
