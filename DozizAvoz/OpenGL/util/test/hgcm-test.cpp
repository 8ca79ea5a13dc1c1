// The guest-driver transport end to end: the connection layer's quilhgcm connections through
// the guest device port and the minimal service host into the 3D service stand-in, which the
// tests script and read back.
#include "../hgcm-call.h"
#include "hgcm-fixture.h"

#include <hgcm-join.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// The 3D service stand-in's Mesa keeps some allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace hgcmtest {

TEST_F(QuilHgcm, ConnectSendsVersionAndProcessId)
{
    CRConnection *conn = connect();
    ASSERT_NE(nullptr, conn);
    EXPECT_EQ(CR_QUILHGCM, conn->type);
    EXPECT_EQ(2048u, conn->cbHostBufferAllocated);
    EXPECT_EQ(sizeof(void *) == 8 ? 24u : 20u, conn->sizeof_buffer_header);
    auto calls = takeCalls();
    ASSERT_EQ((std::vector<uint32_t>{ SHCRGL_GUEST_FN_SET_VERSION, SHCRGL_GUEST_FN_SET_PID }), functions(calls));
    EXPECT_EQ(9u, calls[0].au32[0]);
    EXPECT_EQ(1u, calls[0].au32[1]);
    EXPECT_EQ(0, calls[0].rc);
    EXPECT_EQ(static_cast<uint64_t>(getpid()), calls[1].u64);
    EXPECT_EQ(1, guestdev::PortOpenSessions());
}

TEST_F(QuilHgcm, RefusedVersionOrMissingDeviceFailsTheConnect)
{
    setMode(QUIL_CRGL_TEST_MODE_REFUSE_VERSION);
    CRConnection *conn = nullptr;
    std::string text = crtest::captureStderr([&] { conn = connect(); });
    EXPECT_EQ(nullptr, conn);
    EXPECT_NE(std::string::npos, text.find("Host doesn't accept our version 9.1. Make sure you have appropriate "
                                           "additions installed!"))
        << text;
    EXPECT_EQ(0, guestdev::PortOpenSessions()) << "the failed connection closed the device";

    guestdev::SetPortBackend(nullptr);
    text = crtest::captureStderr([&] { conn = connect(); });
    EXPECT_EQ(nullptr, conn);
    EXPECT_NE(std::string::npos, text.find("could not open Quil Duver Edorazuvi driver! rc = 2")) << text;
    EXPECT_EQ(std::string::npos, text.find("Warning")) << "a debug line, not a warning";
}

TEST_F(QuilHgcm, LargeReplyGrowsTheHostBufferAndIsReadAndDispatched)
{
    CRConnection *conn = connect();
    ASSERT_NE(nullptr, conn);
    takeCalls();
    auto const reply = opcodes(3000, 7);
    queueReply(conn, reply);
    auto msg = opcodes(100);
    std::string text = crtest::captureStderr([&] { crNetSend(conn, nullptr, msg.data(), 100); });
    EXPECT_NE(std::string::npos, text.find("Reallocating host buffer from 2048 to 3000 bytes")) << text;
    EXPECT_EQ(3000u, conn->cbHostBufferAllocated);

    auto calls = takeCalls();
    ASSERT_EQ((std::vector<uint32_t>{ SHCRGL_GUEST_FN_WRITE_READ, SHCRGL_GUEST_FN_READ }), functions(calls));
    EXPECT_EQ(-41, calls[0].rc);
    EXPECT_EQ(3000u, calls[0].cbReply);
    EXPECT_EQ(100u, calls[0].cbData);
    EXPECT_EQ(0, calls[1].rc);

    // An opcode reply stays queued as the redirect to the host's message.
    CRMessage *got = nullptr;
    uint32_t const len = crNetPeekMessage(conn, &got);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(3000u, len);
    EXPECT_EQ(CR_MESSAGE_REDIR_PTR, got->header.type);
    EXPECT_EQ(0, std::memcmp(got->redirptr.pMessage, reply.data(), 3000));
    crNetFree(conn, got);
}

// 24 MiB is over what the device passes on in one call; 36 MB (a 3000 x 3000 RGBA image) is
// also over its largest single buffer, which it refuses with another error.
TEST_F(QuilHgcm, CallerBufferOverTheDeviceLimitGoesUpInPieces)
{
    CRConnection *conn = connect();
    ASSERT_NE(nullptr, conn);
    for (uint32_t const cbBig : { 0x1800000u, 36000000u })
    {
        takeCalls();
        std::vector<uint8_t> big(cbBig);
        for (size_t i = 0; i < big.size(); i += 4096)
            big[i] = static_cast<uint8_t>(i >> 12);
        std::string text = crtest::captureStderr([&] { crNetSend(conn, nullptr, big.data(), cbBig); });
        auto calls = takeCalls();
        uint32_t const cPieces = (cbBig + 0x7FFFFF) / 0x800000;
        std::vector<uint32_t> expected(cPieces, SHCRGL_GUEST_FN_WRITE_BUFFER);
        expected.push_back(SHCRGL_GUEST_FN_WRITE_READ_BUFFERED);
        ASSERT_EQ(expected, functions(calls)) << cbBig;
        uint32_t const id = calls[0].au32[0];
        EXPECT_NE(0u, id);
        for (uint32_t i = 0; i < cPieces; i++)
        {
            EXPECT_EQ(id, calls[i].au32[0]);
            EXPECT_EQ(cbBig, calls[i].au32[1]);
            EXPECT_EQ(i * 0x800000u, calls[i].au32[2]);
            EXPECT_EQ(std::min(0x800000u, cbBig - i * 0x800000u), calls[i].cbData);
        }
        EXPECT_EQ(id, calls[cPieces].au32[0]);
        EXPECT_EQ(cbBig, calls[cPieces].cbData);
        EXPECT_EQ(0, calls[cPieces].rc);
        EXPECT_NE(std::string::npos, text.find("SHCRGL_GUEST_FN_WRITE_BUFFER, offset=16777216, size=8388608")) << text;
    }
}

TEST_F(QuilHgcm, PieceBoundaryWithTheDeviceLimitLowered)
{
    // The write-read also carries the 2048-byte reply buffer, so a limit of 8 MiB refuses
    // 0x7FFFFF bytes of data while a single 8 MiB piece still passes.
    guestdev::SetPortMaxCall(0x800000);
    CRConnection *conn = connect();
    ASSERT_NE(nullptr, conn);
    takeCalls();
    std::vector<uint8_t> data(0x800000, 0x5A);
    crNetSend(conn, nullptr, data.data(), 0x800000);
    auto calls = takeCalls();
    ASSERT_EQ((std::vector<uint32_t>{ SHCRGL_GUEST_FN_WRITE_BUFFER, SHCRGL_GUEST_FN_WRITE_READ_BUFFERED }),
              functions(calls));
    EXPECT_EQ(0x800000u, calls[0].cbData);

    EXPECT_EXIT(crNetSend(conn, nullptr, data.data(), 0x7FFFFF), testing::ExitedWithCode(1),
                "VERR_OUT_OF_RANGE in crQuilHGCMWriteReadExact for 8388607 bytes write");
}

TEST_F(QuilHgcm, TransportBufferOverTheDeviceLimitOnlyWarns)
{
    guestdev::SetPortMaxCall(4096);
    CRConnection *conn = connect(8192);
    ASSERT_NE(nullptr, conn);
    takeCalls();
    void *buf = crNetAlloc(conn);
    auto const msg = opcodes(5000);
    std::memcpy(buf, msg.data(), msg.size());
    std::string text = crtest::captureStderr([&] { crNetSend(conn, &buf, buf, 5000); });
    EXPECT_EQ(nullptr, buf) << "the buffer went back to the pool";
    EXPECT_NE(std::string::npos, text.find("SHCRGL_GUEST_FN_WRITE_READ (5000) failed with ffffffca ffffffea")) << text;
    EXPECT_EQ(std::string::npos, text.find("WRITE_BUFFER")) << text;
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(QuilHgcm, InjectSendsTransportBuffersAndRefusesCallerMemory)
{
    CRConnection *target = connect();
    CRConnection *conn = connect();
    ASSERT_NE(nullptr, target);
    ASSERT_NE(nullptr, conn);
    takeCalls();
    conn->u32InjectClientID = target->u32HgcmClientID;
    queueReply(conn, opcodes(64));

    void *buf = crNetAlloc(conn);
    auto const msg = opcodes(300);
    std::memcpy(buf, msg.data(), msg.size());
    crNetSend(conn, &buf, buf, 300);
    auto calls = takeCalls();
    ASSERT_EQ((std::vector<uint32_t>{ SHCRGL_GUEST_FN_INJECT }), functions(calls));
    EXPECT_EQ(target->u32HgcmClientID, calls[0].au32[0]);
    EXPECT_EQ(300u, calls[0].cbData);
    EXPECT_EQ(0, crNetNumMessages(conn)) << "nothing is read back";

    EXPECT_EXIT(crNetSend(conn, nullptr, msg.data(), 300), testing::ExitedWithCode(1), "!conn->u32InjectClientID");
}

TEST_F(QuilHgcm, DisconnectCompactsTheSlotsAndTheLastOneClosesTheDevice)
{
    CRConnection *first = connect();
    CRConnection *second = connect();
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(1, second->index);
    crNetDisconnect(first);
    EXPECT_EQ(0, second->index);
    int num = 0;
    CRConnection **conns = crNetDump(&num);
    ASSERT_EQ(1, num);
    EXPECT_EQ(second, conns[0]);
    EXPECT_EQ(1, guestdev::PortOpenSessions());
    crNetDisconnect(second);
    EXPECT_EQ(0, guestdev::PortOpenSessions());
    // The next connect opens the device again.
    CRConnection *third = connect();
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(0, third->index);
    EXPECT_EQ(1, guestdev::PortOpenSessions());
}

TEST_F(QuilHgcm, PollerDispatchesWhatTheHostHolds)
{
    CRConnection *conn = connect();
    ASSERT_NE(nullptr, conn);
    auto const reply = opcodes(40, 3);
    queueReply(conn, reply);
    crNetRecv();
    CRMessage *got = nullptr;
    ASSERT_EQ(40u, crNetPeekMessage(conn, &got));
    EXPECT_EQ(0, std::memcmp(got->redirptr.pMessage, reply.data(), 40));
    crNetFree(conn, got);
}

TEST_F(QuilHgcm, PollerSkipsAConnectionInsideAHostCall)
{
    CRConnection *conn = connect();
    ASSERT_NE(nullptr, conn);
    queueReply(conn, opcodes(40, 3));
    takeCalls();
    conn->fHgcmBusy = 1;   // as while its owning thread waits in a write-read
    crNetRecv();
    EXPECT_TRUE(takeCalls().empty()) << "no READ over the reply buffer in use";
    EXPECT_EQ(0, crNetNumMessages(conn));
    conn->fHgcmBusy = 0;
    crNetRecv();
    CRMessage *got = nullptr;
    EXPECT_EQ(40u, crNetPeekMessage(conn, &got));
    if (got)
        crNetFree(conn, got);
}

// ---- through the console's host-guest communication ---------------------------------------------

using QuilHgcmJoined = QuilHgcmWith<hgcmjoin::HgcmJoinBackend>;

TEST_F(QuilHgcmJoined, CallsReachTheServiceThroughTheConsoleHost)
{
    CRConnection *conn = connect();
    ASSERT_NE(nullptr, conn);
    EXPECT_EQ((std::vector<uint32_t>{ SHCRGL_GUEST_FN_SET_VERSION, SHCRGL_GUEST_FN_SET_PID }), functions(takeCalls()));

    // The service completes on its own thread; the regrowth and the read still follow in order.
    auto const reply = opcodes(3000, 1);
    queueReply(conn, reply);
    auto const msg = opcodes(100);
    crNetSend(conn, nullptr, msg.data(), 100);
    EXPECT_EQ((std::vector<uint32_t>{ SHCRGL_GUEST_FN_WRITE_READ, SHCRGL_GUEST_FN_READ }), functions(takeCalls()));
    CRMessage *got = nullptr;
    ASSERT_EQ(3000u, crNetPeekMessage(conn, &got));
    EXPECT_EQ(0, std::memcmp(got->redirptr.pMessage, reply.data(), 3000));
    crNetFree(conn, got);

    // Pieces over the device limit, carried by the host's buffer id.
    guestdev::SetPortMaxCall(0x800000);
    std::vector<uint8_t> big(0x1000000, 0x33);
    crNetSend(conn, nullptr, big.data(), static_cast<uint32_t>(big.size()));
    auto calls = takeCalls();
    ASSERT_EQ((std::vector<uint32_t>{ SHCRGL_GUEST_FN_WRITE_BUFFER, SHCRGL_GUEST_FN_WRITE_BUFFER,
                                      SHCRGL_GUEST_FN_WRITE_READ_BUFFERED }),
              functions(calls));
    EXPECT_EQ(calls[0].au32[0], calls[2].au32[0]);
    EXPECT_EQ(0x1000000u, calls[2].cbData);
}

// ---- the call records, both forms ----------------------------------------------------------

TEST(QuilHgcmRecords, CallSizesOfBothForms)
{
    struct
    {
        uint32_t uFunction;
        uint32_t cParms;
        uint32_t cb32;
    } const aCases[] = {
        { SHCRGL_GUEST_FN_WRITE, 1, 28 },         { SHCRGL_GUEST_FN_READ, 2, 40 },
        { SHCRGL_GUEST_FN_WRITE_READ, 3, 52 },    { SHCRGL_GUEST_FN_SET_VERSION, 2, 40 },
        { SHCRGL_GUEST_FN_INJECT, 2, 40 },        { SHCRGL_GUEST_FN_SET_PID, 1, 28 },
        { SHCRGL_GUEST_FN_WRITE_BUFFER, 4, 64 },  { SHCRGL_GUEST_FN_WRITE_READ_BUFFERED, 3, 52 },
    };
    for (auto const &c : aCases)
    {
        EXPECT_EQ(c.cb32, CrHgcmCall<HGCMFunctionParameter32>(1, c.uFunction, c.cParms).size()) << c.uFunction;
        EXPECT_EQ(16 + 16 * c.cParms, CrHgcmCall<HGCMFunctionParameter>(1, c.uFunction, c.cParms).size()) << c.uFunction;
    }
}

TEST(QuilHgcmRecords, TheTwoFormsLayOutTheSameCall)
{
    auto const pv = reinterpret_cast<void *>(uintptr_t{ 0x12345678 });
    CrHgcmCall<HGCMFunctionParameter32> c32(5, SHCRGL_GUEST_FN_WRITE_READ, 3);
    CrHgcmCall<HGCMFunctionParameter> c64(5, SHCRGL_GUEST_FN_WRITE_READ, 3);
    c32.in(0, pv, 100);
    c32.out(1, pv, 2048);
    c32.u32(2, 0);
    c64.in(0, pv, 100);
    c64.out(1, pv, 2048);
    c64.u32(2, 0);
    uint8_t const abHeader[] = { 0xea, 0xff, 0xff, 0xff, 5, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0 };
    uint8_t const ab32[] = { 5, 0, 0, 0, 100, 0, 0, 0, 0x78, 0x56, 0x34, 0x12,
                             6, 0, 0, 0, 0, 8, 0, 0, 0x78, 0x56, 0x34, 0x12,
                             1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    uint8_t const ab64[] = { 5, 0, 0, 0, 100, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0,
                             6, 0, 0, 0, 0, 8, 0, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0,
                             1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    ASSERT_EQ(sizeof(abHeader) + sizeof(ab32), c32.size());
    ASSERT_EQ(sizeof(abHeader) + sizeof(ab64), c64.size());
    EXPECT_EQ(0, std::memcmp(c32.bytes(), abHeader, 16));
    EXPECT_EQ(0, std::memcmp(c64.bytes(), abHeader, 16));
    EXPECT_EQ(0, std::memcmp(c32.bytes() + 16, ab32, sizeof(ab32)));
    EXPECT_EQ(0, std::memcmp(c64.bytes() + 16, ab64, sizeof(ab64)));
}

// ---- the device port's checks ---------------------------------------------------------------

class QuilGuestPortChecks : public QuilHgcm
{
};

TEST_F(QuilGuestPortChecks, RefusedCallsGiveTheirPlatformErrors)
{
    uint32_t uError = 0;
    intptr_t const h = QuilGuestPortOpen("\\\\.\\QuilGuest", &uError);
    ASSERT_NE(-1, h);
    intptr_t const hOther = QuilGuestPortOpen("\\\\.\\QuilGuest", &uError);
    QuilGuestHGCMConnectInfo info{};
    info.loc.type = HGCM_SERVICE_LOCATION_EXISTING;
    std::strcpy(info.loc.szName, "QuilSharedCrOpenGL");
    ASSERT_EQ(0u, QuilGuestPortIoControl(h, guestdev::kIoctlHgcmConnect, &info, sizeof(info), nullptr));
    ASSERT_EQ(0, info.result);
    uint32_t const id = info.u32ClientID;

    static uint8_t s_abBig[0x1800001];
    struct Case
    {
        const char *pszWhat;
        intptr_t h;
        uint32_t cParms;
        std::vector<std::pair<uint32_t, uint32_t>> aParms;   // type, buffer size
        uint32_t cbShort;                                     // bytes taken off the record
        uint32_t uError;
    };
    std::vector<Case> const aCases = {
        { "count above 4,096", h, 4097, {}, 0, guestdev::kPortErrorInvalidParameter },
        { "short buffer", h, 2, { { 1, 0 }, { 1, 0 } }, 4, guestdev::kPortErrorInvalidParameter },
        { "foreign client", hOther, 1, { { 1, 0 } }, 0, guestdev::kPortErrorInvalidHandle },
        { "physical address", h, 1, { { 3, 16 } }, 0, guestdev::kPortErrorInvalidParameter },
        { "locked buffer", h, 1, { { 7, 16 } }, 0, guestdev::kPortErrorInvalidParameter },
        { "eleven buffers", h, 11, std::vector<std::pair<uint32_t, uint32_t>>(11, { 5, 1 }), 0,
          guestdev::kPortErrorInvalidParameter },
        { "buffer over 24 MiB", h, 1, { { 5, 0x1800001 } }, 0, guestdev::kPortErrorInvalidParameter },
        { "too large to pass on", h, 1, { { 5, 0x1000001 } }, 0, guestdev::kPortErrorGenFailure },
    };
    for (auto const &c : aCases)
    {
        std::vector<uint8_t> ab(sizeof(QuilGuestHGCMCallInfo) + c.aParms.size() * sizeof(HGCMFunctionParameter));
        QuilGuestHGCMCallInfo callInfo{ -22, id, 99, c.cParms };
        std::memcpy(ab.data(), &callInfo, sizeof(callInfo));
        for (size_t i = 0; i < c.aParms.size(); i++)
        {
            HGCMFunctionParameter p{};
            p.type = c.aParms[i].first;
            p.u.Pointer.size = c.aParms[i].second;
            p.u.Pointer.linearAddr = reinterpret_cast<uintptr_t>(s_abBig);
            std::memcpy(ab.data() + sizeof(callInfo) + i * sizeof(p), &p, sizeof(p));
        }
        EXPECT_EQ(c.uError, QuilGuestPortIoControl(c.h, guestdev::kIoctlHgcmCall, ab.data(),
                                                   static_cast<uint32_t>(ab.size() - c.cbShort), nullptr))
            << c.pszWhat;
        std::memcpy(&callInfo, ab.data(), sizeof(callInfo));
        EXPECT_EQ(-22, callInfo.result) << c.pszWhat << ": the result word is left alone";
    }
    EXPECT_EQ(guestdev::kPortErrorNotSupported, QuilGuestPortIoControl(h, 0x22A3FC, &info, sizeof(info), nullptr));
    EXPECT_EQ(guestdev::kPortErrorBufferOverflow, QuilGuestPortIoControl(h, guestdev::kIoctlHgcmConnect, &info, 100, nullptr));
    QuilGuestPortClose(hOther);
    QuilGuestPortClose(h);
    EXPECT_EQ(0, guestdev::PortOpenSessions());
}

} // namespace hgcmtest
