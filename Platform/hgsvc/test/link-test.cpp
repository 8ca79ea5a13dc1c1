// The host-guest link's parameters: buffers cross without their zero tails and arrive whole, a
// frame sent from its buffers is the frame its copy would be, a buffer that only goes to the host
// comes back with its size alone, and a frame whose buffers claim more than it may carry is
// refused.
#include <hgsvc/hgcm-link.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace lk = hgsvc::link;

QUILHGCMSVCPARM linkBuf(std::vector<uint8_t> &buf)
{
    QUILHGCMSVCPARM p{};
    p.type = QUIL_HGCM_SVC_PARM_PTR;
    p.u.pointer.size = uint32_t(buf.size());
    p.u.pointer.addr = buf.empty() ? nullptr : buf.data();
    return p;
}

TEST(HgcmLink, BuffersCrossWithoutTheirZeroTailsAndArriveWhole)
{
    std::vector<uint8_t> withTail(70000, 0);
    withTail[0] = 1;
    withTail[5000] = 2;   // past the first block of zeros the scan passes over
    std::vector<uint8_t> full(5000, 0xa5);
    full.push_back(0);
    full.push_back(7);
    struct
    {
        const char *pszName;
        std::vector<uint8_t> bytes;
        size_t cbCarried;   ///< of the buffer's bytes, what the frame holds
    } const aCases[] = {
        {"all zeros", std::vector<uint8_t>(1 << 20, 0), 0},
        {"a zero tail", withTail, 5001},
        {"no zero tail", full, full.size()},
        {"one zero", std::vector<uint8_t>(1, 0), 0},
        {"empty", {}, 0},
    };
    for (auto const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        std::vector<uint8_t> buf = c.bytes;
        QUILHGCMSVCPARM aParms[2] = {linkBuf(buf), {}};
        aParms[1].type = QUIL_HGCM_SVC_PARM_32BIT;
        aParms[1].u.uint32 = 42;
        lk::Writer w;
        w.Parms(2, aParms);
        EXPECT_EQ(w.Data().size(), 4 + 4 + 8 + c.cbCarried + 8);

        lk::Reader r(w.Data().data(), w.Data().size());
        std::vector<QUILHGCMSVCPARM> parms;
        std::vector<std::vector<uint8_t>> buffers;
        ASSERT_TRUE(r.Parms(&parms, &buffers));
        EXPECT_TRUE(r.AtEnd());
        ASSERT_EQ(parms.size(), 2u);
        EXPECT_EQ(parms[0].u.pointer.size, c.bytes.size());
        EXPECT_TRUE(buffers[0] == c.bytes);
        EXPECT_EQ(parms[1].u.uint32, 42u);

        // In place over bytes the other side had: the zeros of the tail replace them, and no
        // byte past the room is written.
        lk::Reader again(w.Data().data(), w.Data().size());
        std::vector<lk::BufferSpan> spans;
        ASSERT_TRUE(again.ParmSpans(&parms, &spans));
        std::vector<uint8_t> old(c.bytes.size() + 1, 0xee);
        uint32_t const cbRoom = uint32_t(c.bytes.size());
        spans[0].CopyTo(old.data(), cbRoom);
        EXPECT_TRUE(std::vector<uint8_t>(old.begin(), old.end() - 1) == c.bytes);
        EXPECT_EQ(old.back(), 0xee);
    }
}

// Sent in place over a socket that takes little at a time (so sends stop inside pieces), the
// frame arrives as its copy does.
TEST(HgcmLink, AFrameSentFromItsBuffersIsTheFrameItsCopyWouldBe)
{
    std::vector<uint8_t> big(3u << 20), tail(70000, 0), none(4096, 0), small{9};
    for (size_t i = 0; i < big.size(); i++)
        big[i] = uint8_t(i * 7 + 1);
    tail[100] = 3;
    QUILHGCMSVCPARM aParms[5] = {linkBuf(big), {}, linkBuf(tail), linkBuf(none), linkBuf(small)};
    aParms[1].type = QUIL_HGCM_SVC_PARM_64BIT;
    aParms[1].u.uint64 = 0x1122334455667788ull;
    lk::Writer copied, inPlace;
    for (lk::Writer *pw : {&copied, &inPlace})
    {
        pw->U32(lk::kCompletion);
        pw->U64(77);
    }
    copied.Parms(5, aParms);
    std::vector<lk::FramePiece> pieces;
    inPlace.ParmsInPlace(5, aParms, &pieces);
    EXPECT_EQ(pieces.size(), 3u);   // the buffers with leading bytes

    int afd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, afd), 0);
    int const cbSmall = 4096;
    setsockopt(afd[0], SOL_SOCKET, SO_SNDBUF, &cbSmall, sizeof(cbSmall));
    std::vector<uint8_t> first, second;
    std::thread reader([&] {
        EXPECT_TRUE(lk::ReceiveFrame(afd[1], &first));
        EXPECT_TRUE(lk::ReceiveFrame(afd[1], &second));
    });
    EXPECT_TRUE(lk::SendFrame(afd[0], copied));
    EXPECT_TRUE(lk::SendFrame(afd[0], inPlace, pieces));
    reader.join();
    close(afd[0]);
    close(afd[1]);
    EXPECT_EQ(first.size(), copied.Data().size());
    EXPECT_TRUE(first == copied.Data());
    EXPECT_TRUE(second == copied.Data());
}

// A call's buffer that only goes to the host crosses with its bytes and is known as such on the
// other side; the call's completion then carries its size alone, the other buffers whole.
TEST(HgcmLink, ABufferThatOnlyGoesToTheHostComesBackWithItsSizeAlone)
{
    std::vector<uint8_t> toHost(1u << 20, 0x5a), both(3000, 0x11);
    QUILHGCMSVCPARM aParms[3] = {{}, linkBuf(toHost), linkBuf(both)};
    aParms[0].type = QUIL_HGCM_SVC_PARM_32BIT;
    aParms[0].u.uint32 = 7;
    lk::Writer call;
    call.Parms(3, aParms, uint64_t(1) << 1);
    EXPECT_EQ(call.Data().size(), 4 + 8 + (12 + toHost.size()) + (12 + both.size()));

    lk::Reader r(call.Data().data(), call.Data().size());
    std::vector<QUILHGCMSVCPARM> parms;
    std::vector<lk::LinkBuffer> buffers;
    lk::Holdings holdings;
    lk::Claim claim;
    ASSERT_EQ(r.Parms(&parms, &buffers, holdings, &claim), lk::Reader::Outcome::Ok);
    EXPECT_TRUE(r.AtEnd());
    uint64_t const fToHostOnly = r.ToHostOnly();
    EXPECT_EQ(fToHostOnly, uint64_t(1) << 1);
    ASSERT_EQ(parms.size(), 3u);
    EXPECT_EQ(parms[1].type, QUIL_HGCM_SVC_PARM_PTR);
    EXPECT_TRUE(std::vector<uint8_t>(buffers[1].begin(), buffers[1].end()) == toHost);
    EXPECT_TRUE(std::vector<uint8_t>(buffers[2].begin(), buffers[2].end()) == both);

    // The host's answer, in place as the monitor sends it: the marked buffer's size only.
    buffers[2][0] = 0x22;
    lk::Writer completion;
    std::vector<lk::FramePiece> pieces;
    completion.ParmsInPlace(3, parms.data(), &pieces, fToHostOnly);
    EXPECT_EQ(pieces.size(), 1u);
    int afd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, afd), 0);
    std::vector<uint8_t> sent;
    std::thread reader([&] { EXPECT_TRUE(lk::ReceiveFrame(afd[1], &sent)); });
    EXPECT_TRUE(lk::SendFrame(afd[0], completion, pieces));
    reader.join();
    close(afd[0]);
    close(afd[1]);
    EXPECT_EQ(sent.size(), 4 + 8 + 12 + (12 + both.size()));
    lk::Reader back(sent.data(), sent.size());
    std::vector<lk::BufferSpan> spans;
    ASSERT_TRUE(back.ParmSpans(&parms, &spans));
    EXPECT_EQ(spans[1].cb, toHost.size());
    EXPECT_EQ(spans[1].cbLeading, 0u);
    EXPECT_EQ(spans[2].cb, both.size());
    EXPECT_EQ(spans[2].cbLeading, both.size());
}

TEST(HgcmLink, AFrameWhoseBuffersClaimTooMuchIsRefused)
{
    // Parameters of buffers, each its size and count of leading bytes, then the frame's bytes.
    auto const frame = [](std::initializer_list<std::pair<uint32_t, uint32_t>> buffers, uint32_t cbBytes) {
        std::vector<uint8_t> data;
        auto const put = [&](uint32_t u) { data.insert(data.end(), (uint8_t *)&u, (uint8_t *)&u + 4); };
        put(uint32_t(buffers.size()));
        for (auto const &[cb, cbLeading] : buffers)
        {
            put(QUIL_HGCM_SVC_PARM_PTR);
            put(cb);
            put(cbLeading);
        }
        data.insert(data.end(), cbBytes, 1);
        return data;
    };
    struct
    {
        const char *pszName;
        std::vector<uint8_t> data;
        bool fOk;
    } const aCases[] = {
        {"leading bytes within", frame({{10, 3}}, 3), true},
        {"more leading bytes than the size", frame({{2, 3}}, 3), false},
        {"leading bytes past the frame", frame({{10, 5}}, 3), false},
        {"one buffer above a frame's limit", frame({{lk::kcbMaxFrame + 1, 0}}, 0), false},
        {"buffers together above it", frame({{lk::kcbMaxFrame / 2 + 1, 0}, {lk::kcbMaxFrame / 2, 0}}, 0), false},
    };
    for (auto const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        lk::Reader r(c.data.data(), c.data.size());
        std::vector<QUILHGCMSVCPARM> parms;
        std::vector<lk::BufferSpan> spans;
        EXPECT_EQ(r.ParmSpans(&parms, &spans), c.fOk);
    }
}

} // namespace
