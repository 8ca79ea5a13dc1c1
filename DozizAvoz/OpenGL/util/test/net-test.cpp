// The connection layer: default handling of received messages, multi-part assembly, flow
// control, read-pixels replies, and the tcpip, udptcpip, file and devnull transports end to end.
// Socket tests use 127.0.0.1 and free ports, and every wait is bounded.
#include "cr_gl.h"
#include "cr_mem.h"
#include "cr_net.h"

#include "fresh-process.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Hands over the expression's own text as the label of the check, for use inside the bodies that
// run in a fresh process.
#define CR_CHECK(expr) crtest::check((expr), #expr)

namespace {

class CrNet : public testing::Test
{
protected:
    // Runs before each test of the fixture, so the tests themselves need not ask for fresh
    // processes.
    void SetUp() override { crtest::useFreshProcesses(); }
};

/** A TCP port nobody listens on right now. */
unsigned short freePort()
{
    int const sock = socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays zero, which lets the kernel choose a port. getsockname then reads the choice
    // back into the same record.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cb = sizeof(addr);
    if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0
        || getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &cb) != 0)
        ADD_FAILURE() << "no free port";
    // From here on the port is not reserved. It is a number to bind to soon, not a claim on it.
    close(sock);
    return ntohs(addr.sin_port);
}

/** Polls until done() holds or five seconds have passed; the result is done(). */
template <typename Done>
bool pollUntil(Done done)
{
    // The steady clock keeps the limit right when the wall clock is changed. crNetRecv is what
    // moves messages along, so a condition that depends on received data can only become true
    // inside this loop.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        crNetRecv();
    // Asked once more, so a condition met by the last poll still counts. done() may therefore run
    // again after it has held and must not change anything.
    return done();
}

/** An opcode message of len bytes whose payload bytes count up from seed. */
std::vector<uint8_t> opcodeMessage(uint32_t len, uint8_t seed)
{
    // len must be at least sizeof(hdr), because the header is copied over the start of the filled
    // bytes. The fill wraps at 256.
    std::vector<uint8_t> msg(len);
    for (uint32_t i = 0; i < len; i++)
        msg[i] = static_cast<uint8_t>(seed + i);
    CRMessageOpcodes hdr{ { CR_MESSAGE_OPCODES, 0 }, 1 };
    memcpy(msg.data(), &hdr, sizeof(hdr));
    return msg;
}

/** Checks that the next queued message of conn has the bytes of expected (conn_id aside). */
bool takeMessage(CRConnection *conn, const std::vector<uint8_t> &expected, uint32_t conn_id)
{
    CRMessage *msg = nullptr;
    // The call takes the message off the queue as well as showing it, so successive calls check
    // successive messages and the buffer must be given back below.
    uint32_t const len = crNetPeekMessage(conn, &msg);
    // The lengths are compared first, which keeps memcmp within both blocks. The first 8 bytes
    // hold the type and conn_id. They are checked on their own, because the sender puts its
    // connection's id into a message that was built with 0.
    bool const fOk = msg && len == expected.size() && msg->header.conn_id == conn_id
                  && memcmp(reinterpret_cast<uint8_t *>(msg) + 8, expected.data() + 8, len - 8) == 0
                  && msg->header.type == CR_MESSAGE_OPCODES;
    // Also done on a mismatch, so that a failed check does not keep the buffer.
    if (msg)
        crNetFree(conn, msg);
    return fOk;
}

// ---- default handling on a connection record of the test's own -----------------------------

struct FakeTransport
{
    // Static because the callbacks are plain functions that reach no FakeTransport object. The
    // constructor resets both members, so only one object should be in use at a time.
    static inline int reclaimed;
    static inline std::vector<uint8_t> handedOver;

    // Counts only. The messages of these tests are vectors or locals, which must not be freed
    // here.
    static void reclaim(CRConnection *, CRMessage *) { reclaimed++; }
    // Takes over an assembled message. msg points past the buffer header, so the allocated block
    // starts sizeof_buffer_header bytes earlier and that address has to go to crFree. The bytes
    // are copied out first.
    static void handle(CRConnection *conn, CRMessage *msg, uint32_t len)
    {
        auto *pb = reinterpret_cast<uint8_t *>(msg);
        handedOver.assign(pb, pb + len);
        crFree(pb - conn->sizeof_buffer_header);
    }

    CRConnection conn{};

    FakeTransport()
    {
        reclaimed = 0;
        handedOver.clear();
        // Any size other than zero makes a forgotten header offset visible. With 20, a first part
        // of 5000 bytes has to give a length of 5020.
        conn.sizeof_buffer_header = 20;
        conn.ReclaimBuffer = reclaim;
        conn.HandleMessage = handle;
        // Messages that nobody consumes are queued here by crNetDefaultRecv, so the list must be
        // ready before the first one.
        crInitMessageList(&conn.messageList);
    }
};

/** A message of type with payloadLen bytes after the header, the payload counting up. */
std::vector<uint8_t> messageOf(CRMessageType type, uint32_t payloadLen, uint8_t seed = 0)
{
    // payloadLen may be 0, which leaves a bare header, as one of the malformed cases needs.
    std::vector<uint8_t> msg(sizeof(CRMessageHeader) + payloadLen);
    CRMessageHeader hdr{ type, 0 };
    memcpy(msg.data(), &hdr, sizeof(hdr));
    for (uint32_t i = 0; i < payloadLen; i++)
        msg[sizeof(hdr) + i] = static_cast<uint8_t>(seed + i);
    return msg;
}

// The vector keeps ownership of the bytes and must outlive any queue entry that points to them.
void defaultRecv(CRConnection *conn, std::vector<uint8_t> &msg)
{
    crNetDefaultRecv(conn, reinterpret_cast<CRMessage *>(msg.data()), static_cast<uint32_t>(msg.size()));
}

// The parts are joined behind room for the buffer header. The length goes to 20 + 5000 = 5020,
// then 10020, then 10120, while the capacity goes to 8192 and then 16384. The tail completes the
// message and causes the hand-over.
TEST_F(CrNet, MultiPartMessagesGrowTheBufferAndAreHandedOverWhole)
{
    FakeTransport fake;
    auto body1 = messageOf(CR_MESSAGE_MULTI_BODY, 5000, 1);
    auto body2 = messageOf(CR_MESSAGE_MULTI_BODY, 5000, 2);
    auto tail = messageOf(CR_MESSAGE_MULTI_TAIL, 100, 3);
    defaultRecv(&fake.conn, body1);
    EXPECT_EQ(fake.conn.multi.max, 8192u);
    EXPECT_EQ(fake.conn.multi.len, 20u + 5000u);
    defaultRecv(&fake.conn, body2);
    EXPECT_EQ(fake.conn.multi.max, 16384u);
    defaultRecv(&fake.conn, tail);

    // 5000 + 5000 + 100 payload bytes, without the part headers and the 20 bytes in front. ASSERT
    // is needed because the comparisons below read that far.
    ASSERT_EQ(FakeTransport::handedOver.size(), 10100u);
    EXPECT_EQ(memcmp(FakeTransport::handedOver.data(), body1.data() + 8, 5000), 0);
    EXPECT_EQ(memcmp(FakeTransport::handedOver.data() + 5000, body2.data() + 8, 5000), 0);
    EXPECT_EQ(memcmp(FakeTransport::handedOver.data() + 10000, tail.data() + 8, 100), 0);
    // Each part is copied, so its own buffer goes back at once. The joined block now belongs to
    // HandleMessage, which is why the connection must have let go of it.
    EXPECT_EQ(FakeTransport::reclaimed, 3);
    EXPECT_EQ(fake.conn.multi.buf, nullptr);
    EXPECT_EQ(fake.conn.multi.max, 0u);
}

TEST_F(CrNet, FlowControlWritebackReadbackAndRedirectsByDefault)
{
    FakeTransport fake;
    // On a swapped connection the credits are reversed before they are added: bytes 00 00 01 00
    // become 00 01 00 00, so 0x100 counts as 0x10000.
    fake.conn.swap = 1;
    CRMessageFlowControl flow{ { CR_MESSAGE_FLOW_CONTROL, 0 }, 0x100 };
    crNetDefaultRecv(&fake.conn, reinterpret_cast<CRMessage *>(&flow), sizeof(flow));
    EXPECT_EQ(fake.conn.send_credits, 0x00010000);
    EXPECT_EQ(FakeTransport::reclaimed, 1);

    // The message carries the address of the counter, and its arrival takes one off: 2 becomes 1.
    // The readback below does the same, 1 to 0, and also copies its data to readback_ptr.
    int32_t counter = 2;
    CRMessageWriteback wb{};
    wb.header.type = CR_MESSAGE_WRITEBACK;
    wb.writeback_ptr.ptr = &counter;
    crNetDefaultRecv(&fake.conn, reinterpret_cast<CRMessage *>(&wb), sizeof(wb));
    EXPECT_EQ(counter, 1);

    struct
    {
        CRMessageReadback rb;
        char data[6];
    } readback{};
    char answer[6] = {};
    readback.rb.header.type = CR_MESSAGE_READBACK;
    readback.rb.writeback_ptr.ptr = &counter;
    readback.rb.readback_ptr.ptr = answer;
    memcpy(readback.data, "hello", 6);
    crNetDefaultRecv(&fake.conn, reinterpret_cast<CRMessage *>(&readback), sizeof(readback));
    EXPECT_EQ(counter, 0);
    EXPECT_STREQ(answer, "hello");

    // A redirect to an opcode message is queued as the redirect, with the length given.
    CRMessageOpcodes real{ { CR_MESSAGE_OPCODES, 0 }, 1 };
    CRMessageRedirPtr redir{ { CR_MESSAGE_REDIR_PTR, 0 }, &real.header };
    // Starts as some address other than null, so the check below proves that peeking at an empty
    // queue sets it to null.
    CRMessage *msg = reinterpret_cast<CRMessage *>(&msg);
    EXPECT_EQ(crNetPeekMessage(&fake.conn, &msg), 0u);
    EXPECT_EQ(msg, nullptr);
    crNetDefaultRecv(&fake.conn, reinterpret_cast<CRMessage *>(&redir), 44);
    crNetDefaultRecv(&fake.conn, reinterpret_cast<CRMessage *>(&real), sizeof(real));
    EXPECT_EQ(crNetNumMessages(&fake.conn), 2);
    EXPECT_EQ(crNetPeekMessage(&fake.conn, &msg), 44u);
    EXPECT_EQ(msg, reinterpret_cast<CRMessage *>(&redir));
    CRConnection *from = nullptr;
    uint32_t len = 0;
    // Dequeues directly to see the connection stored with the entry as well. Both messages are
    // locals, so neither is given to crNetFree.
    crDequeueMessage(&fake.conn.messageList, &msg, &len, &from);
    EXPECT_EQ(msg, reinterpret_cast<CRMessage *>(&real));
    EXPECT_EQ(from, &fake.conn);
    EXPECT_EQ(crNetNumMessages(&fake.conn), 0);
}

TEST_F(CrNet, MalformedMessagesAreFatal)
{
    struct Case
    {
        CRMessageType type;
        uint32_t payload;
        // A regular expression for the child's error output. Where it has ^ and $, it covers the
        // whole output.
        const char *pattern;
    };
    // The first row is a bare header, though a body part must carry something. The second is 16
    // bytes long where a flow-control message has 12. In the unknown type's dump the type comes
    // first with its low byte leading, then a zero conn_id, then the payload 00 01 02 03.
    const Case cases[] = {
        { CR_MESSAGE_MULTI_BODY, 0, "^OpenGL Error: Assertion failed: len > sizeof\\(\\*msg\\), file .*net.cpp, line [0-9]+\n$" },
        { CR_MESSAGE_FLOW_CONTROL, 8, "Assertion failed: len == sizeof\\(CRMessageFlowControl\\)" },
        { static_cast<CRMessageType>(0x77474c09), 4,
          "^OpenGL Error: crNetDefaultRecv: received a bad message: type=2001161225 buf=\\[09 4c 47 77 00 00 00 00 00 01 02 03\\]\n"
          "Did you add a new message type and forget to tell crNetDefaultRecv\\(\\) about it\\?\n\n$" },
        { static_cast<CRMessageType>(0x77474c0b), 4, "received a bad message: type=2001161227 " },
        { CR_MESSAGE_READ_PIXELS, 48, "^OpenGL Error: Can't handle read pixels\n$" },
    };
    for (const Case &c : cases)
    {
        // The transport and the message are built inside the child, which the fatal error ends, so
        // each row starts afresh.
        EXPECT_EXIT({
            FakeTransport fake;
            auto msg = messageOf(c.type, c.payload);
            defaultRecv(&fake.conn, msg);
        }, testing::ExitedWithCode(1), c.pattern) << std::hex << c.type;
    }
}

TEST_F(CrNet, ReadPixelsRepliesHonourTheDestinationLayout)
{
    // Three RGB pixels a row with alignment 4: destination rows 12 bytes apart.
    struct
    {
        CRMessageReadPixels rp;
        // The pixels arrive packed, 2 rows of 3 * 3 = 9 bytes, directly behind the message record.
        uint8_t image[18];
    } reply{};
    uint8_t dst[24];
    // The filler shows which destination bytes were left alone.
    memset(dst, 0xEE, sizeof(dst));
    reply.rp.header.type = CR_MESSAGE_READ_PIXELS;
    reply.rp.width = 3;
    reply.rp.height = 2;
    reply.rp.alignment = 4;
    reply.rp.format = GL_RGB;
    reply.rp.type = GL_UNSIGNED_BYTE;
    reply.rp.pixels.ptr = dst;
    for (int i = 0; i < 18; i++)
        reply.image[i] = static_cast<uint8_t>(i);
    crNetRecvReadPixels(&reply.rp, sizeof(reply));
    for (int i = 0; i < 9; i++)
    {
        EXPECT_EQ(dst[i], i);
        EXPECT_EQ(dst[12 + i], 9 + i);
    }
    // Bytes 9 to 11 pad the first row up to 12 and must not be written.
    EXPECT_EQ(dst[9], 0xEE);

    // Alignment 1 without skips: one plain copy.
    memset(dst, 0xEE, sizeof(dst));
    // Rows are now 9 bytes apart in the destination too, the same as in the reply, so 18 bytes
    // land without a gap and byte 18 stays as it was.
    reply.rp.alignment = 1;
    reply.rp.rowLength = 3;
    crNetRecvReadPixels(&reply.rp, sizeof(reply));
    EXPECT_EQ(memcmp(dst, reply.image, 18), 0);
    EXPECT_EQ(dst[18], 0xEE);
}

TEST_F(CrNet, ConnectChecksMtuProtocolAndInitialisation)
{
    // Nothing has called crNetInit in this child. The next ones do so themselves, because no state
    // carries over from one child to another.
    EXPECT_EXIT(crNetConnectToServer("devnull://x", 7000, 1024, 0), testing::ExitedWithCode(1),
                "Assertion failed: cr_net.initialized");
    EXPECT_EXIT({
        crNetInit(nullptr, nullptr);
        crNetConnectToServer("devnull://x", 7000, 1023, 0);
    }, testing::ExitedWithCode(1),
       "^OpenGL Error: You tried to connect to server \"devnull://x\" with an mtu of 1023, but the minimum MTU is 1024\n$");
    EXPECT_EXIT({
        crNetInit(nullptr, nullptr);
        crNetConnectToServer("quilgm://llp:7000", 7000, 1024, 0);
    }, testing::ExitedWithCode(1), "^OpenGL Error: Unknown protocol: \"quilgm\"\n$");
    // The host is longer than the parser's buffer for it, so the URL is refused before any
    // protocol is looked up.
    EXPECT_EXIT({
        crNetInit(nullptr, nullptr);
        crNetConnectToServer((std::string("tcpip://") + std::string(5000, 'h')).c_str(), 7000, 1024, 0);
    }, testing::ExitedWithCode(1), "OpenGL Error: Malformed URL: \"tcpip://hhh");

    // The smallest permitted MTU, 1024, is accepted here, next to the refused 1023 above. The
    // changed CR_HOSTNAME stays within this process.
    CR_EXPECT_FRESH({
        crNetInit(nullptr, nullptr);
        CRConnection *conn = crNetConnectToServer("devnull://x", 7000, 1024, 0);
        CR_CHECK(conn && conn->type == CR_DEVNULL && conn->mtu == 1024 && conn->buffer_size == 1024);
        CR_CHECK(conn->actual_network == 0 && conn->recv_credits == 0x200000);
        crNetFreeConnection(conn);
        // "localhost" stands for the machine's own name.
        setenv("CR_HOSTNAME", "render1", 1);
        conn = crNetConnectToServer("devnull://localhost", 7000, 1024, 0);
        CR_CHECK(!strcmp(conn->hostname, "render1"));
        crNetFreeConnection(conn);
        // Without a protocol the URL means tcpip; nothing listens on a free port, so the
        // connect fails and gives null.
        std::string const port = std::to_string(freePort());
        std::string const warnings = crtest::captureStderr([&] {
            // The port in the URL takes precedence over the default of 7000, as the text of the
            // warning confirms.
            CR_CHECK(crNetConnectToServer(("127.0.0.1:" + port).c_str(), 7000, 1024, 0) == nullptr);
        });
        CR_CHECK(warnings == "OpenGL Warning: Connection refused to 127.0.0.1:" + port + ", connection refused\n");
    });
}

TEST_F(CrNet, SocketErrorTexts)
{
    // The first two codes have texts of their own. Other codes, such as ENOENT, get the system's
    // text.
    EXPECT_STREQ(crTCPIPErrorString(ECONNRESET), "connection reset");
    EXPECT_STREQ(crTCPIPErrorString(ECONNREFUSED), "connection refused");
    EXPECT_STREQ(crTCPIPErrorString(ENOENT), "No such file or directory");
}

// ---- tcpip and udptcpip on loopback ----------------------------------------------------------

bool g_consumeWritebacks;
// Counts the consumed writebacks, so a test can wait for one that leaves no other trace.
int g_writebacksSeen;
// A return of 1 means that the message is dealt with and default handling is skipped, while 0 lets
// it go on. The switch is needed because callbacks must be registered before connecting: one
// callback has to let the first writeback through and stop the second.
int consumeWriteback(CRConnection *, CRMessage *msg, uint32_t)
{
    if (!g_consumeWritebacks || msg->header.type != CR_MESSAGE_WRITEBACK)
        return 0;
    g_writebacksSeen++;
    return 1;
}

/** Connects a client to a server accepted on another thread; both ends are returned. */
void connectPair(const char *protocol, CRConnection **client, CRConnection **server)
{
    unsigned short const port = freePort();
    // Accepting blocks, so it needs its own thread. That thread writes *server, which may be read
    // only after the join.
    std::thread acceptor([&] { *server = crNetAcceptClient(protocol, nullptr, port, 8192, 0); });
    // The server may not listen yet: try again for a while.
    std::string const url = std::string(protocol) + "://127.0.0.1:" + std::to_string(port);
    *client = nullptr;
    // Up to 200 tries with 10 ms between them, about two seconds of waiting in all.
    for (int i = 0; i < 200 && !*client; i++)
    {
        *client = crNetConnectToServer(url.c_str(), 7000, 8192, 0);
        if (!*client)
            usleep(10000);
    }
    // Returns only once the accept has returned. The alarm set by the callers is what bounds this
    // wait.
    acceptor.join();
}

// With the address of the buffer pointer, crNetSend takes the transport buffer back and sets the
// pointer to null. With null there, the caller keeps its memory. The 10000-byte message exceeds
// the 8192-byte MTU and still has to arrive as one message, and the sent total counts message
// bytes only: 100 + 40 + 10000 = 10140.
TEST_F(CrNet, TcpipQueuesOpcodeMessagesAndHandsRepliesToCallbacks)
{
    CR_EXPECT_FRESH({
        alarm(30);  // crNetGetMessage has no time limit of its own
        // The transports take the callbacks registered before their connections are set up.
        crNetInit(consumeWriteback, nullptr);
        CRConnection *client = nullptr;
        CRConnection *server = nullptr;
        connectPair("tcpip", &client, &server);
        CR_CHECK(client && server && client->type == CR_TCPIP && client->actual_network == 1);
        CR_CHECK(!strcmp(server->hostname, "localhost") || !strcmp(server->hostname, "127.0.0.1"));
        client->id = 7;

        // From a transport buffer, from user memory, and one larger than a buffer.
        auto const first = opcodeMessage(100, 1);
        auto const second = opcodeMessage(40, 2);
        auto const large = opcodeMessage(10000, 3);
        void *buf = crNetAlloc(client);
        memcpy(buf, first.data(), first.size());
        crNetSend(client, &buf, buf, static_cast<uint32_t>(first.size()));
        CR_CHECK(buf == nullptr);
        crNetSend(client, nullptr, second.data(), static_cast<uint32_t>(second.size()));
        crNetSend(client, nullptr, large.data(), static_cast<uint32_t>(large.size()));
        CR_CHECK(client->total_bytes_sent == 10140);

        CR_CHECK(pollUntil([&] { return crNetNumMessages(server) == 3; }));
        CR_CHECK(takeMessage(server, first, 7));
        CR_CHECK(takeMessage(server, second, 7));
        CRMessage *msg = nullptr;
        CR_CHECK(crNetGetMessage(server, &msg) == 10000 && msg->header.type == CR_MESSAGE_OPCODES);
        crNetFree(server, msg);

        // A writeback reply decrements the client's counter; a consuming callback stops that.
        int32_t counter = 5;
        CRMessageWriteback wb{};
        wb.header.type = CR_MESSAGE_WRITEBACK;
        wb.writeback_ptr.ptr = &counter;
        crNetSend(server, nullptr, &wb, sizeof(wb));
        CR_CHECK(pollUntil([&] { return counter == 4; }));
        g_consumeWritebacks = true;
        crNetSend(server, nullptr, &wb, sizeof(wb));
        CR_CHECK(pollUntil([&] { return g_writebacksSeen == 1; }));
        CR_CHECK(counter == 4);

        // Sending to a peer that went away kills the connection, not the process.
        crNetFreeConnection(server);
        for (int i = 0; i < 100 && client->type != CR_NO_CONNECTION; i++)
        {
            // The kernel may still accept a first send after the peer has closed, and the error
            // shows only on a later one. Hence the repeated sends.
            crNetSend(client, nullptr, second.data(), static_cast<uint32_t>(second.size()));
            // Gives the peer's reset time to arrive before the next try.
            usleep(1000);
        }
        CR_CHECK(client->type == CR_NO_CONNECTION && client->tcp_socket == 0);
        crNetFreeConnection(client);
    });
}

// Threads that connect at once (as an accepting thread and a connecting one do) each add their
// connection to the transport's table: none is lost or written over, and the table holds as
// many as it says (the receive loop walks all of them).
TEST_F(CrNet, TcpipConnectionsMadeByManyThreadsAtOnceEachKeepTheirPlace)
{
    // 8 threads with 16 connections each make 128, well within the requested backlog of 512. The
    // table is read only after all threads are joined. Each connection's index must lead back to
    // that same connection, which fails if two threads were given one place.
    CR_EXPECT_FRESH({
        alarm(60);
        crNetInit(nullptr, nullptr);
        // The kernel completes each connect into the backlog; nothing needs to accept.
        int const listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t cb = sizeof(addr);
        CR_CHECK(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0);
        CR_CHECK(listen(listener, 512) == 0);
        CR_CHECK(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &cb) == 0);
        std::string const url = "tcpip://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

        constexpr int cThreads = 8;
        constexpr int cEach = 16;
        std::vector<CRConnection *> conns(cThreads * cEach);
        std::atomic<int> cReady{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < cThreads; t++)
            threads.emplace_back([&, t] {
                // Each thread reports in and then spins until all eight are running, so that the
                // connects really overlap.
                cReady++;
                while (cReady.load() < cThreads)
                    std::this_thread::yield();
                // Thread t writes only the slots from t * 16 to t * 16 + 15, for instance 32 to 47
                // for thread 2. The vector already has its full size, so this needs no lock.
                for (int i = 0; i < cEach; i++)
                    conns[t * cEach + i] = crNetConnectToServer(url.c_str(), 7000, 8192, 0);
            });
        for (std::thread &thread : threads)
            thread.join();

        int cTable = 0;
        CRConnection **table = crNetDump(&cTable);
        CR_CHECK(cTable == cThreads * cEach);
        for (CRConnection *conn : conns)
            CR_CHECK(conn && conn->index >= 0 && conn->index < cTable && table[conn->index] == conn);
        // The receive loop walks the whole table.
        crNetRecv();
        for (CRConnection *conn : conns)
            if (conn)
                crNetFreeConnection(conn);
        close(listener);
    });
}

// Setting udp_send_seq to 1 by hand makes the datagram claim a stream message that was never sent.
// The server has counted none, so it parks the datagram in udp_pending, which holds just one. When
// the stream message arrives, the count reaches 1 and the datagram is queued right behind it.
TEST_F(CrNet, UdptcpipHoldsAnEarlyDatagramUntilItsStreamMessage)
{
    // The fixed rounds of 50 polls are for things that must not happen, where there is no
    // condition to wait for: the second datagram must neither replace the parked one nor turn up
    // late. The ids are 0 because the client was given none.
    CR_EXPECT_FRESH({
        alarm(30);
        crNetInit(nullptr, nullptr);
        CRConnection *client = nullptr;
        CRConnection *server = nullptr;
        connectPair("udptcpip", &client, &server);
        CR_CHECK(client && server && client->type == CR_UDPTCPIP && client->mtu == 8188);

        // The datagram claims one stream message before it: it must wait for that message.
        auto const early = opcodeMessage(64, 9);
        auto const stream = opcodeMessage(32, 4);
        client->udp_send_seq = 1;
        void *buf = crNetAlloc(client);
        memcpy(buf, early.data(), early.size());
        crNetBarf(client, &buf, buf, static_cast<uint32_t>(early.size()));
        CR_CHECK(buf == nullptr);
        CR_CHECK(pollUntil([&] { return server->udp_pending != nullptr; }));
        CR_CHECK(crNetNumMessages(server) == 0);
        // A second early datagram cannot wait as well: it is dropped.
        auto const dropped = opcodeMessage(48, 7);
        buf = crNetAlloc(client);
        memcpy(buf, dropped.data(), dropped.size());
        crNetBarf(client, &buf, buf, static_cast<uint32_t>(dropped.size()));
        for (int i = 0; i < 50; i++)
            crNetRecv();

        crNetSend(client, nullptr, stream.data(), static_cast<uint32_t>(stream.size()));
        CR_CHECK(pollUntil([&] { return crNetNumMessages(server) == 2; }));
        CR_CHECK(takeMessage(server, stream, 0));
        CR_CHECK(takeMessage(server, early, 0));
        CR_CHECK(server->udp_pending == nullptr && server->udp_recv_seq == 1);
        for (int i = 0; i < 50; i++)
            crNetRecv();
        CR_CHECK(crNetNumMessages(server) == 0);

        crNetFreeConnection(client);
        crNetFreeConnection(server);
    });
}

// ---- file and devnull ------------------------------------------------------------------------

int g_seenByCounter;
// Returns 0, so the messages it counts still go on to default handling and are queued.
int countMessages(CRConnection *, CRMessage *, uint32_t)
{
    g_seenByCounter++;
    return 0;
}

/** A temporary folder for recordings, inside a fresh process. */
std::string makeTempDir()
{
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char szDir[] = "/tmp/crutil-net-XXXXXX";
    crtest::check(mkdtemp(szDir) != nullptr, "temporary folder");
    return szDir;
}

// A recording puts a 4-byte length before each message: 4 + 12 + 4 + 20 = 40 bytes. On playback
// each poll reads one message, so two polls make the counter 2. It would be 4 if the callback
// registered twice were also called twice.
TEST_F(CrNet, FileRecordingsPlayBackAndNullConnectionsDiscard)
{
    // The recording is closed before its size is taken and before it is opened again for playback.
    // The list count of 0 near the end is read while the null connection is still open, which
    // shows that such connections are not entered.
    CR_EXPECT_FRESH({
        std::string const dir = makeTempDir();
        std::string const path = dir + "/stream.rec";
        crNetInit(countMessages, nullptr);
        crNetInit(countMessages, nullptr);   // listed once

        CRConnection *rec = crNetConnectToServer(("file://" + path).c_str(), 0, 4096, 0);
        CR_CHECK(rec && rec->type == CR_FILE && rec->actual_network == 0);
        auto const m12 = opcodeMessage(12, 1);
        auto const m20 = opcodeMessage(20, 2);
        crNetSend(rec, nullptr, m12.data(), 12);
        void *buf = crNetAlloc(rec);
        memcpy(buf, m20.data(), 20);
        crNetSend(rec, &buf, buf, 20);
        CR_CHECK(buf == nullptr);
        // Polling while a recording is open reads nothing from it.
        CR_CHECK(crNetRecv() == 1);
        crNetFreeConnection(rec);
        struct stat st;
        CR_CHECK(stat(path.c_str(), &st) == 0 && st.st_size == 40 && (st.st_mode & 0777) == 0600);

        CRConnection *play = crNetAcceptClient(("file://" + path).c_str(), nullptr, 0, 4096, 0);
        CR_CHECK(play->type == CR_FILE && play->file_direction == 1);
        crNetRecv();
        crNetRecv();
        CR_CHECK(g_seenByCounter == 2);
        CR_CHECK(takeMessage(play, m12, 0));
        CR_CHECK(takeMessage(play, m20, 0));
        crNetFreeConnection(play);

        // Null connections take buffers and discard them, and are never listed.
        CRConnection *null = crNetConnectToServer("devnull://nowhere", 7000, 2048, 0);
        void *nbuf = crNetAlloc(null);
        memset(nbuf, 0, 2048);
        crNetSend(null, &nbuf, nbuf, 16);
        CR_CHECK(nbuf == nullptr);
        int count = -1;
        CR_CHECK(crNetDump(&count) != nullptr && count == 0);   // the file list, now empty
        crNetFreeConnection(null);
        unlink(path.c_str());
        rmdir(dir.c_str());
    });

    // This call and the two below each end the process, so each gets a child of its own.
    EXPECT_EXIT({
        crNetInit(nullptr, nullptr);
        CRConnection *null = crNetConnectToServer("devnull://nowhere", 7000, 2048, 0);
        char c;
        crNetSingleRecv(null, &c, 1);
    }, testing::ExitedWithCode(1), "Can't do a crNetSingleReceive on anything other than TCPIP.");
    EXPECT_EXIT({
        crNetInit(nullptr, nullptr);
        crNetAcceptClient("devnull", nullptr, 0, 2048, 0);
    }, testing::ExitedWithCode(1), "^OpenGL Error: Well, you \\*could\\* accept a devnull client, but you'd be disappointed. \n$");
    // Playback needs an existing file. The third slash of the URL belongs to the path, which the
    // message therefore shows as absolute.
    EXPECT_EXIT({
        crNetInit(nullptr, nullptr);
        crNetAcceptClient("file:///nonexistent-dir/none.rec", nullptr, 0, 2048, 0);
    }, testing::ExitedWithCode(1), "Couldn't open /nonexistent-dir/none.rec for reading!");
}

// Freeing the middle entry moves the later ones down, so conns[2] goes from position 2 to 1. Its
// index has to follow, or freeing it next would remove the wrong entry.
TEST_F(CrNet, FileConnectionsKeepTheirPositionsWhenOneGoes)
{
    // The list and its count are fetched again after each removal, since both describe the table
    // only as it was at the call.
    CR_EXPECT_FRESH({
        std::string const dir = makeTempDir();
        crNetInit(nullptr, nullptr);
        CRConnection *conns[3];
        for (int i = 0; i < 3; i++)
            conns[i] = crNetConnectToServer(("file://" + dir + "/r" + std::to_string(i)).c_str(), 0, 1024, 0);
        crNetFreeConnection(conns[1]);
        int count = 0;
        CRConnection **list = crNetDump(&count);
        CR_CHECK(count == 2 && list[0] == conns[0] && list[1] == conns[2]);
        CR_CHECK(conns[0]->index == 0 && conns[2]->index == 1);
        crNetFreeConnection(conns[2]);
        list = crNetDump(&count);
        CR_CHECK(count == 1 && list[0] == conns[0]);
        crNetFreeConnection(conns[0]);
        for (int i = 0; i < 3; i++)
            unlink((dir + "/r" + std::to_string(i)).c_str());
        rmdir(dir.c_str());
    });
}

// The sender reverses the header fields itself, and swapfile reverses the length in front: 12 is
// stored as 00 00 00 0c. Payload bytes keep their order. The two parts carry 200 and 100 bytes of
// one 300-byte message, of which 292 are compared after its 8-byte header. The file holds 4 + 12 +
// 4 + 208 + 4 + 108 = 340 bytes.
TEST_F(CrNet, PlaybackReturnsEveryBufferOnceAndSwapfileReversesTheStream)
{
    // A buffer returned to the pool twice would be handed out twice, so two allocations in a row
    // must differ. The joined 300-byte message has a block of its own size. If that went into the
    // pool, a later crNetAlloc could return it as a full buffer, and filling buffer_size bytes
    // would run past its end.
    CR_EXPECT_FRESH({
        std::string const dir = makeTempDir();
        std::string const path = dir + "/swapped.rec";
        crNetInit(nullptr, nullptr);

        // A swapped flow-control message, then a two-part opcode message, recorded reversed
        // the way a peer of the other byte order would write them.
        CRConnection *rec = crNetConnectToServer(("swapfile://" + path).c_str(), 0, 65536, 0);
        CR_CHECK(rec && rec->swap == 1);
        CRMessageFlowControl flow{ { static_cast<CRMessageType>(__builtin_bswap32(CR_MESSAGE_FLOW_CONTROL)), 0 },
                                   __builtin_bswap32(0x100u) };
        crNetSend(rec, nullptr, &flow, sizeof(flow));
        auto const whole = opcodeMessage(300, 5);
        auto body = messageOf(static_cast<CRMessageType>(__builtin_bswap32(CR_MESSAGE_MULTI_BODY)), 200);
        auto tail = messageOf(static_cast<CRMessageType>(__builtin_bswap32(CR_MESSAGE_MULTI_TAIL)), 100);
        memcpy(body.data() + 8, whole.data(), 200);
        memcpy(tail.data() + 8, whole.data() + 200, 100);
        crNetSend(rec, nullptr, body.data(), static_cast<uint32_t>(body.size()));
        crNetSend(rec, nullptr, tail.data(), static_cast<uint32_t>(tail.size()));
        crNetFreeConnection(rec);
        std::string const bytes = crtest::readFile(path);
        CR_CHECK(bytes.size() == 4 + 12 + 4 + 208 + 4 + 108);
        CR_CHECK(bytes.compare(0, 4, std::string("\0\0\0\x0c", 4)) == 0);

        CRConnection *play = crNetAcceptClient(("swapfile://" + path).c_str(), nullptr, 0, 65536, 0);
        crNetRecv();
        CR_CHECK(play->send_credits == 0x100);
        // The flow-control buffer went back to the pool once: two buffers are two blocks.
        void *a = crNetAlloc(play);
        void *b = crNetAlloc(play);
        CR_CHECK(a != b);
        crNetFree(play, a);
        crNetFree(play, b);

        crNetRecv();
        crNetRecv();
        CRMessage *msg = nullptr;
        CR_CHECK(crNetPeekMessage(play, &msg) == 300);
        CR_CHECK(memcmp(reinterpret_cast<uint8_t *>(msg) + 8, whole.data() + 8, 292) == 0);
        crNetFree(play, msg);
        // The assembled block was released, not pooled: a full buffer is a real one.
        void *full = crNetAlloc(play);
        memset(full, 0xAB, play->buffer_size);
        crNetFree(play, full);
        crNetFreeConnection(play);
        unlink(path.c_str());
        rmdir(dir.c_str());
    });
}

} // namespace
