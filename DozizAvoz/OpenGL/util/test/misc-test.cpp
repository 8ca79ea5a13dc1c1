// The buffer pool, URL parsing and call-list expansion.
#include "cr_bufpool.h"
#include "cr_calllists.h"
#include "cr_mem.h"
#include "cr_url.h"

#include "fresh-process.h"

#include <string>
#include <vector>

namespace {

TEST(CrBufferPool, HandsOutExactOrSmallestLarger)
{
    CRBufferPool *pool = crBufferPoolInit(8);
    // Each array is one byte long although it is pushed as 100, 300 or 200. The pool goes by the
    // size it is told, and the test compares addresses only, so nothing may be written through a
    // popped pointer.
    char b100[1], b300[1], b200[1];
    crBufferPoolPush(pool, b100, 100);
    crBufferPoolPush(pool, b300, 300);
    crBufferPoolPush(pool, b200, 200);
    EXPECT_EQ(crBufferPoolGetNumBuffers(pool), 3);
    EXPECT_EQ(crBufferPoolPop(pool, 400), nullptr);
    // There is no entry of 150. Both 200 and 300 would do, and the smaller wins although it was
    // pushed last. The request for 250 then finds only 300 large enough.
    EXPECT_EQ(crBufferPoolPop(pool, 150), b200);
    EXPECT_EQ(crBufferPoolPop(pool, 250), b300);
    EXPECT_EQ(crBufferPoolPop(pool, 100), b100);
    // The pool is empty by now, so even a request for one byte gives null.
    EXPECT_EQ(crBufferPoolPop(pool, 1), nullptr);
    EXPECT_EQ(crBufferPoolGetNumBuffers(pool), 0);
    EXPECT_EQ(crBufferPoolGetMaxBuffers(pool), 8);
    EXPECT_EQ(crBufferPoolGetNumBuffers(nullptr), 0);
    EXPECT_EQ(crBufferPoolGetMaxBuffers(nullptr), 0);

    // An exact match wins over an earlier, larger entry.
    crBufferPoolPush(pool, b300, 300);
    crBufferPoolPush(pool, b100, 100);
    EXPECT_EQ(crBufferPoolPop(pool, 100), b100);
    // b300 is still in the pool and lives on the stack, so the callback must not free it. The pool
    // record itself is released separately by crFree.
    crBufferPoolCallbackFree(pool, [](void *) {});
    crFree(pool);
}

TEST(CrBufferPool, FreeReleasesTheBuffers)
{
    CRBufferPool *pool = crBufferPoolInit(2);
    crBufferPoolPush(pool, crAlloc(10), 10);
    crBufferPoolPush(pool, crAlloc(20), 20);
    crBufferPoolFree(pool); // the leak checker sees both buffers go
    // crBufferPoolFree releases the buffers but not the pool record, which can still be read here
    // and needs its own crFree.
    EXPECT_EQ(crBufferPoolGetNumBuffers(pool), 2) << "the count is kept";
    crFree(pool);

    crtest::useFreshProcesses();
    EXPECT_EXIT(crBufferPoolCallbackFree(crBufferPoolInit(1), nullptr), testing::ExitedWithCode(1),
                "Assertion failed: pfnDelete");
}

TEST(CrURL, SplitsProtocolDestinationAndPort)
{
    struct Case
    {
        const char *url;
        // 1 when the URL was accepted, 0 when it was refused.
        int result;
        // Null in the refused rows, where the loop moves on before it compares any parts.
        const char *protocol;
        const char *hostname;
        unsigned short port;
    };
    // The port passed as default is 99, so 99 in a row means that the URL named none. A URL
    // without a protocol gets "tcpip". The port is cut to 16 bits: 70000 - 65536 = 4464. A colon
    // with nothing after it, or with something other than digits, refuses the whole URL.
    Case const cases[] = {
        { "quilhgcm://llp:7000", 1, "quilhgcm", "llp", 7000 },
        { "file://c:/tmp/out.trace", 1, "file", "c:/tmp/out.trace", 99 }, // colon before the slash
        { "host:5", 1, "tcpip", "host", 5 },
        { "myhost", 1, "tcpip", "myhost", 99 },
        { "tcpip://host:70000", 1, "tcpip", "host", 4464 },
        { "file://a\\b:12", 1, "file", "a\\b", 12 },
        { "tcpip://host:", 0, nullptr, nullptr, 0 },
        { "tcpip://host:12x", 0, nullptr, nullptr, 0 },
    };
    for (const Case &c : cases)
    {
        char protocol[CR_URL_PART_SIZE] = "", hostname[CR_URL_PART_SIZE] = "";
        unsigned short port = 0;
        // Starts at a value that no row expects, so a result that was never assigned shows up as a
        // mismatch.
        int result = -1;
        std::string const err = crtest::captureStderr([&] { result = crParseURL(c.url, protocol, hostname, &port, 99); });
        EXPECT_EQ(result, c.result) << c.url;
        if (!c.result)
        {
            EXPECT_EQ(err, std::string("OpenGL Warning: URL: expected <protocol>://<destination>[:<port>], what is \"")
                               + c.url + "\"?\n");
            continue;
        }
        EXPECT_STREQ(protocol, c.protocol) << c.url;
        EXPECT_STREQ(hostname, c.hostname) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
    EXPECT_EQ(crParseURL("tcpip://h:1", nullptr, nullptr, nullptr, 0), 1) << "nothing wanted";
}

TEST(CrURL, RefusesPartsTooLongForTheirBuffers)
{
    // CR_URL_PART_SIZE characters leave no room for the terminating zero, so they are one too
    // many. One character fewer is the longest part that fits, which the last call proves.
    std::string const longHost(CR_URL_PART_SIZE, 'h');
    std::string const longProtocol(CR_URL_PART_SIZE, 'p');
    std::string const fits(CR_URL_PART_SIZE - 1, 'h');
    char protocol[CR_URL_PART_SIZE], hostname[CR_URL_PART_SIZE];
    unsigned short port;
    crtest::captureStderr([&] {
        EXPECT_EQ(crParseURL(("tcpip://" + longHost + ":1").c_str(), protocol, hostname, &port, 0), 0);
        EXPECT_EQ(crParseURL((longProtocol + "://h").c_str(), protocol, hostname, &port, 0), 0);
        // Without a protocol the whole string is the host, so it meets the same limit.
        EXPECT_EQ(crParseURL(longHost.c_str(), protocol, hostname, &port, 0), 0);
    });
    EXPECT_EQ(crParseURL(fits.c_str(), protocol, hostname, &port, 0), 1);
    EXPECT_EQ(std::string(hostname), fits);
}

std::vector<unsigned int> g_lists;
// The callback of crExpandCallLists gets the list number and nothing else, so the results have to
// go through a global. The test clears it before each expansion.
void recordList(unsigned int list)
{
    g_lists.push_back(list);
}

TEST(CrCallLists, ReadsEveryArrayType)
{
    struct Case
    {
        unsigned int type;
        std::vector<unsigned char> bytes;
        unsigned int n;
        std::vector<unsigned int> lists; // base 10
    };
    float const f[2] = { 2.9f, -1.5f };
    std::vector<unsigned char> floatBytes(reinterpret_cast<const unsigned char *>(f),
                                          reinterpret_cast<const unsigned char *>(f) + sizeof(f));
    // Each value is decoded by its type and then added to the base of 10. Byte 0xff gives -1 + 10
    // = 9 as signed and 255 + 10 = 265 as unsigned. The two- and four-byte numbers are in the
    // machine's own order, low byte first here: 00 01 is 256, giving 266. The last three types put
    // the high byte first whatever the machine: 1 * 256 + 2 + 10 = 268.
    Case const cases[] = {
        { 0x1400, { 0xff, 3 }, 2, { 9, 13 } },             // signed bytes
        { 0x1401, { 0xff, 3 }, 2, { 265, 13 } },
        { 0x1402, { 0xfe, 0xff }, 1, { 8 } },              // -2
        { 0x1403, { 0x00, 0x01 }, 1, { 266 } },
        { 0x1405, { 1, 0, 0, 0, 2, 0, 0, 0 }, 2, { 11, 12 } },
        { 0x1406, floatBytes, 2, { 12, 9 } },              // truncated toward zero
        { 0x1407, { 1, 2 }, 1, { 268 } },
        { 0x1408, { 0, 1, 2 }, 1, { 268 } },
        { 0x1409, { 0, 0, 1, 2 }, 1, { 268 } },
    };
    for (const Case &c : cases)
    {
        g_lists.clear();
        EXPECT_EQ(crExpandCallLists(c.n, c.type, c.bytes.data(), 10, recordList), 0);
        EXPECT_EQ(g_lists, c.lists) << std::hex << c.type;
    }

    // A type that is not handled returns 0x500, and the callback is not called at all.
    g_lists.clear();
    unsigned char const bytes[4] = {};
    EXPECT_EQ(crExpandCallLists(1, 0x140A, bytes, 10, recordList), 0x500);
    EXPECT_TRUE(g_lists.empty());

    std::vector<std::pair<unsigned int, unsigned int>> calls;
    unsigned char const two[2] = { 4, 5 };
    // This variant also passes the position in the array and a caller's pointer, so no global is
    // needed. With base 1, the values 4 and 5 arrive as 5 at index 0 and 6 at index 1. The lambda
    // must not capture anything, or it would not convert to a plain function pointer.
    EXPECT_EQ(crExpandCallListsWithData(2, 0x1401, two, 1,
                                        [](unsigned int list, unsigned int index, void *pv) {
                                            static_cast<std::vector<std::pair<unsigned int, unsigned int>> *>(pv)
                                                ->emplace_back(list, index);
                                        },
                                        &calls), 0);
    EXPECT_EQ(calls, (std::vector<std::pair<unsigned int, unsigned int>>{ { 5, 0 }, { 6, 1 } }));
}

} // namespace
