// The helper's channel seen from a raw peer: the bytes of each value on the pipe, what a peer
// can send that is refused, and the order of the calls.
#include <server/svchlp/svchlp.h>

#include <win/helper-pipe.h>

#include "raw-pipe-peer.h"

#include <rt/err.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The eight bytes of a size in the machine's own byte order, as they precede a string's text on
// the pipe.
std::string sizeBytes(uint64_t cb)
{
    return std::string(reinterpret_cast<const char *>(&cb), sizeof(cb));
}

/** A created and connected channel, with a plain socket of the test's at the other end. */
class SVCHlpChannelTest : public ::testing::Test
{
protected:
    // One thread can play both ends because the raw connection waits in the listener's queue until
    // connect() takes it. The expected pid is the test's own, since the peer socket belongs to
    // this same process.
    void SetUp() override
    {
        m_strName = testPipeName("channel");
        ASSERT_EQ(VINF_SUCCESS, m_client.create(m_strName.c_str()));
        m_fdPeer.reset(rawPipeConnect(fullPipeName(m_strName)));
        ASSERT_GE(m_fdPeer.get(), 0);
        win::HelperPipePeer peer;
        peer.pid = static_cast<uint32_t>(::getpid());
        peer.cMsTimeout = 10000;
        ASSERT_EQ(VINF_SUCCESS, m_client.connect(peer));
    }

    // Runs on the thread that reads afterwards, so what is sent has to fit the socket's buffer, or
    // send() would block with nobody reading.
    void peerSends(const std::string &strBytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(strBytes.size()), ::send(m_fdPeer.get(), strBytes.data(), strBytes.size(), 0));
    }
    /** All that the client wrote so far. */
    std::string peerReceived()
    {
        std::string str;
        char ab[256];
        ssize_t cb;
        // Never waits: the loop ends when the socket is empty or closed. What it takes is gone, so
        // the next call returns only what was written since.
        while ((cb = ::recv(m_fdPeer.get(), ab, sizeof(ab), MSG_DONTWAIT)) > 0)
            str.append(ab, static_cast<size_t>(cb));
        return str;
    }

    std::string m_strName;
    SVCHlpClient m_client;
    win::Fd m_fdPeer;
};

TEST_F(SVCHlpChannelTest, ValuesOnTheWire)
{
    EXPECT_EQ(m_strName, m_client.name().c_str());
    EXPECT_TRUE(m_client.isOpen() && m_client.isServer());

    // An empty string travels as a size of all one bits with no text after it. A size of 0 is not
    // used for it, and read() refuses one.
    ASSERT_EQ(VINF_SUCCESS, m_client.write(com::Utf8Str()));
    EXPECT_EQ(std::string(8, '\xff'), peerReceived());
    ASSERT_EQ(VINF_SUCCESS, m_client.write(com::Utf8Str("abc")));
    EXPECT_EQ(sizeBytes(3) + "abc", peerReceived());
    com::Guid const guid("0a5e1f3c-9d44-4a55-8f0e-2b7c1d9e6a10");
    ASSERT_EQ(VINF_SUCCESS, m_client.write(guid));
    // A Guid travels as a string of its 36 characters, 32 digits and 4 hyphens, without braces.
    EXPECT_EQ(sizeBytes(36) + "0a5e1f3c-9d44-4a55-8f0e-2b7c1d9e6a10", peerReceived());

    // The old content shows that reading an empty string clears the target instead of leaving it
    // as it was.
    com::Utf8Str str("stale");
    // Four values in one piece: each read must take exactly its own bytes, or the next would begin
    // at a wrong size.
    peerSends(std::string(8, '\xff') + sizeBytes(3) + "xyz" + sizeBytes(36) + "0a5e1f3c-9d44-4a55-8f0e-2b7c1d9e6a10"
              + sizeBytes(10) + "not-a-uuid");
    EXPECT_EQ(VINF_SUCCESS, m_client.read(str));
    EXPECT_TRUE(str.isEmpty());
    EXPECT_EQ(VINF_SUCCESS, m_client.read(str));
    EXPECT_STREQ("xyz", str.c_str());
    com::Guid read;
    EXPECT_EQ(VINF_SUCCESS, m_client.read(read));
    EXPECT_EQ(guid.toString(), read.toString());
    // Text that is no UUID is not an error of the channel: the read succeeds and leaves an empty
    // Guid in place of the one read before.
    EXPECT_EQ(VINF_SUCCESS, m_client.read(read));
    EXPECT_TRUE(read.isEmpty());

    // A value that arrives in pieces is read whole.
    uint32_t u32 = 0;
    // Four different bytes, so that one lost or misplaced changes the value.
    uint32_t const u32Sent = 0x01020304;
    std::string const strU32(reinterpret_cast<const char *>(&u32Sent), sizeof(u32Sent));
    peerSends(strU32.substr(0, 1));
    // The pause makes it likely that the read has met the single first byte and must wait for the
    // other three. The thread uses the test's locals by reference and is joined before they go.
    std::thread rest([&] {
        usleep(20000);
        ::send(m_fdPeer.get(), strU32.data() + 1, 3, 0);
    });
    EXPECT_EQ(VINF_SUCCESS, m_client.read(&u32));
    rest.join();
    EXPECT_EQ(u32Sent, u32);
}

TEST_F(SVCHlpChannelTest, SizesAPeerMustNotSend)
{
    struct
    {
        // UINT64_MAX itself marks the empty string, so UINT64_MAX - 1 is the largest size that can
        // be claimed for a text.
        uint64_t cb;
        int vrc;
    } const aCases[] = {
        {0, VERR_INVALID_PARAMETER},
        {UINT64_MAX - 1, VERR_OUT_OF_RANGE}, // refused before anything is allocated
        {SVCHlpClient::kcbMaxString + 1, VERR_OUT_OF_RANGE},
    };
    for (const auto &rCase : aCases)
    {
        // Only the size is sent. The refused read takes those eight bytes and leaves the channel
        // open, so the next case, and the longest string after the loop, start at a fresh size.
        peerSends(sizeBytes(rCase.cb));
        com::Utf8Str str;
        EXPECT_EQ(rCase.vrc, m_client.read(str)) << rCase.cb;
    }
    // Exactly kcbMaxString bytes are still accepted; one more is refused in both directions.
    std::string const strLongest(SVCHlpClient::kcbMaxString, 'x');
    peerSends(sizeBytes(strLongest.size()) + strLongest);
    com::Utf8Str str;
    EXPECT_EQ(VINF_SUCCESS, m_client.read(str));
    EXPECT_EQ(strLongest.size(), str.length());
    EXPECT_EQ(VERR_OUT_OF_RANGE, m_client.write(com::Utf8Str((strLongest + "x").c_str())));
    // The refusal comes before the size is written; a size without its text would leave the peer
    // waiting.
    EXPECT_EQ("", peerReceived());
}

TEST_F(SVCHlpChannelTest, APeerThatClosesEndsTheRead)
{
    size_t cb = 0;
    peerSends(std::string(4, '\0'));
    m_fdPeer.reset();
    // An end inside a value and an end between values are told apart: the first read gets half of
    // its size_t, the second gets nothing at all.
    EXPECT_EQ(VERR_GENERAL_FAILURE, m_client.read(&cb)); // 4 of 8 bytes
    EXPECT_EQ(VERR_BROKEN_PIPE, m_client.read(&cb));
    EXPECT_EQ(VERR_BROKEN_PIPE, m_client.write(cb));
}

TEST(SVCHlpChannel, OrderOfCalls)
{
    std::string const strName = testPipeName("order");
    win::HelperPipePeer peer;
    peer.pid = static_cast<uint32_t>(::getpid());
    // With no time to wait, the connect() that succeeds below relies on the opener having
    // connected already.
    peer.cMsTimeout = 0;
    uint32_t u32 = 0;

    SVCHlpClient client;
    EXPECT_EQ(VERR_WRONG_ORDER, client.connect(peer));
    EXPECT_EQ(VERR_WRONG_ORDER, client.close());
    EXPECT_EQ(VERR_WRONG_ORDER, client.write(&u32, sizeof(u32)));
    EXPECT_EQ(VERR_WRONG_ORDER, client.read(&u32));
    EXPECT_EQ(VERR_INVALID_PARAMETER, client.create(nullptr));
    EXPECT_EQ(VERR_INVALID_PARAMETER, client.read(static_cast<uint32_t *>(nullptr)));
    // The refused calls above left no trace: the same object can still be created.
    ASSERT_EQ(VINF_SUCCESS, client.create(strName.c_str()));
    EXPECT_EQ(VERR_WRONG_ORDER, client.create(strName.c_str()));
    EXPECT_EQ(VERR_INVALID_PARAMETER, client.write(nullptr, 4));
    EXPECT_EQ(VERR_INVALID_PARAMETER, client.write(&u32, 0));

    // The first instance only: a second creator fails and stays closed.
    SVCHlpClient second;
    EXPECT_EQ(VERR_NET_ADDRESS_IN_USE, second.create(strName.c_str()));
    EXPECT_FALSE(second.isOpen());

    SVCHlpServer opener;
    // Without a second argument open() expects the parent process as the pipe's maker. Naming this
    // process instead makes the same pipe acceptable, and the refused opener can be used again.
    EXPECT_EQ(VERR_ACCESS_DENIED, opener.open(strName.c_str())); // made by this process, not the parent
    EXPECT_FALSE(opener.isOpen());
    ASSERT_EQ(VINF_SUCCESS, opener.open(strName.c_str(), static_cast<RTPROCESS>(::getpid())));
    EXPECT_FALSE(opener.isServer());
    EXPECT_EQ(VERR_WRONG_ORDER, opener.connect(peer));
    EXPECT_EQ(VERR_WRONG_ORDER, opener.open(strName.c_str(), static_cast<RTPROCESS>(::getpid())));
    ASSERT_EQ(VINF_SUCCESS, client.connect(peer));

    EXPECT_EQ(VINF_SUCCESS, client.close());
    EXPECT_FALSE(client.isOpen());
    EXPECT_TRUE(client.name().isEmpty());
    // Closing the first instance released the name, and the creator that failed before succeeds
    // with the same object.
    EXPECT_EQ(VINF_SUCCESS, second.create(strName.c_str())); // the name is free again
    SVCHlpServer late;
    EXPECT_EQ(VERR_NET_CONNECTION_REFUSED, late.open(testPipeName("nobody").c_str(), static_cast<RTPROCESS>(::getpid())));
}

} // namespace
