// quilhgcm's shared-memory path end to end: a primary display on the display thunk stand-in,
// whose miniport runs each submission as a call of the 3D service stand-in behind the device
// port. The path's state is decided once per process, so every test here runs with the display
// offered, except the one that starts a fresh process without it.
#include "../hgsmi.h"
#include "../hgcm-transport.h"
#include "hgcm-fixture.h"

#include <QuilDev/HgBuf.h>
#include <guestdev/display-thunk.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace hgsmitest {

using hgcmtest::opcodes;

class QuilHgsmi : public hgcmtest::QuilHgcm
{
protected:
    void BeforeConnect() override { guestdev::DisplaySetPrimary(true); }

    /** The shared buffer behind a transport buffer. */
    static QuilUhgsmiBuffer *bufferOf(void *payload)
    {
        QuilUhgsmiBuffer *pBuf = nullptr;
        std::memcpy(&pBuf, &crQuilHGCMHeader(payload)->len, sizeof(pBuf));
        return pBuf;
    }
};

TEST_F(QuilHgsmi, ConnectionTakesThePathAndItsBuffers)
{
    CRConnection *conn = nullptr;
    std::string text = crtest::captureStderr([&] { conn = connect(0x500000); });
    ASSERT_NE(nullptr, conn);
    EXPECT_EQ(crQuilHGSMIAlloc, conn->Alloc);
    EXPECT_EQ(crQuilHGSMIDisconnect, conn->Disconnect);
    EXPECT_EQ(std::vector<uint32_t>({ SHCRGL_GUEST_FN_SET_VERSION, SHCRGL_GUEST_FN_SET_PID }), functions(takeCalls()))
        << "connect stays with the driver's controls";

    void *buf = crNetAlloc(conn);
    CRQuilHGCMBuffer const *pHdr = crQuilHGCMHeader(buf);
    EXPECT_EQ(CR_QUILHGCM_BUFFER_MAGIC, pHdr->magic);
    EXPECT_EQ(CR_QUILHGCM_UHGSMI_BUFFER, pHdr->kind);
    EXPECT_EQ(0x501000u, bufferOf(buf)->cbBuffer) << "0x500000 and the header, rounded to pages";
    EXPECT_EQ(&conn->HgsmiClient, bufferOf(buf)->pvUserData);
    EXPECT_EQ(4096u, conn->HgsmiClient.pHGBuffer->cbBuffer);

    // The 3D command context the miniport was asked for.
    guestdev::DisplayStats const stats = guestdev::DisplayGetStats();
    EXPECT_EQ(1u, stats.cContexts);
    EXPECT_EQ(QUILDISP_CONTEXT_CLIENTHINT_OPENGL, stats.uLastClientHint);
    uint8_t const abContext[24] = { 9, 0, 0, 0, 4 };
    EXPECT_EQ(0, std::memcmp(abContext, stats.abLastContextData, sizeof(abContext)));

    // A flush from the buffer goes up in place and the host's reply comes back.
    auto const reply = opcodes(64, 9);
    queueReply(conn, reply);
    auto const msg = opcodes(1000);
    std::memcpy(buf, msg.data(), msg.size());
    crNetSend(conn, &buf, buf, 1000);
    EXPECT_EQ(nullptr, buf);
    auto calls = takeCalls();
    ASSERT_EQ(std::vector<uint32_t>({ SHCRGL_GUEST_FN_WRITE_READ }), functions(calls));
    EXPECT_EQ(1000u, calls[0].cbData);
    EXPECT_EQ(64u, calls[0].cbReply);
    CRMessage *got = nullptr;
    ASSERT_EQ(64u, crNetPeekMessage(conn, &got));
    EXPECT_EQ(0, std::memcmp(got->redirptr.pMessage, reply.data(), 64));
    crNetFree(conn, got);
    EXPECT_EQ(std::string::npos, text.find("Warning")) << text;
}

TEST_F(QuilHgsmi, LargeReplyGrowsTheReceiveBufferToWholePages)
{
    CRConnection *conn = connect();
    ASSERT_NE(nullptr, conn);
    takeCalls();
    auto const reply = opcodes(10000, 5);
    queueReply(conn, reply);
    auto const msg = opcodes(300);
    std::string text = crtest::captureStderr([&] { crNetSend(conn, nullptr, msg.data(), 300); });
    EXPECT_NE(std::string::npos, text.find("SHCRGL: sending userbuf with 300 bytes")) << text;
    EXPECT_NE(std::string::npos, text.find("Reallocating host buffer from 4096 to 10000 bytes")) << text;
    EXPECT_EQ(12288u, conn->HgsmiClient.pHGBuffer->cbBuffer);

    auto calls = takeCalls();
    ASSERT_EQ(std::vector<uint32_t>({ SHCRGL_GUEST_FN_WRITE_READ, SHCRGL_GUEST_FN_READ }), functions(calls));
    EXPECT_EQ(-41, calls[0].rc);
    EXPECT_EQ(10000u, calls[0].cbReply);
    EXPECT_EQ(300u, calls[0].cbData) << "the staging buffer's bytes, not the whole buffer";
    EXPECT_EQ(0, calls[1].rc);
    CRMessage *got = nullptr;
    ASSERT_EQ(10000u, crNetPeekMessage(conn, &got));
    EXPECT_EQ(0, std::memcmp(got->redirptr.pMessage, reply.data(), 10000));
    crNetFree(conn, got);
}

TEST_F(QuilHgsmi, PollerAndInjectUseThePath)
{
    CRConnection *target = connect();
    CRConnection *conn = connect();
    ASSERT_NE(nullptr, target);
    ASSERT_NE(nullptr, conn);
    takeCalls();

    auto const reply = opcodes(40, 3);
    queueReply(target, reply);
    crNetRecv();
    CRMessage *got = nullptr;
    ASSERT_EQ(40u, crNetPeekMessage(target, &got));
    EXPECT_EQ(0, std::memcmp(got->redirptr.pMessage, reply.data(), 40));
    crNetFree(target, got);

    conn->u32InjectClientID = target->u32HgcmClientID;
    takeCalls();
    void *buf = crNetAlloc(conn);
    auto const msg = opcodes(200);
    std::memcpy(buf, msg.data(), msg.size());
    crNetSend(conn, &buf, buf, 200);
    auto calls = takeCalls();
    ASSERT_EQ(std::vector<uint32_t>({ SHCRGL_GUEST_FN_INJECT }), functions(calls));
    EXPECT_EQ(target->u32HgcmClientID, calls[0].au32[0]);
    EXPECT_EQ(200u, calls[0].cbData);
    EXPECT_EQ(0, crNetNumMessages(conn)) << "nothing is read back";
}

TEST_F(QuilHgsmi, BufferOfAnotherConnectionIsFatal)
{
    CRConnection *first = connect();
    CRConnection *second = connect();
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    void *buf = crNetAlloc(first);
    EXPECT_EXIT(crNetSend(second, &buf, buf, 16), testing::ExitedWithCode(1), "HGSMI client mismatch");
    crNetFree(first, buf);
}

TEST_F(QuilHgsmi, DisconnectReleasesEveryBufferAndTheAdapter)
{
    guestdev::DisplayStats const before = guestdev::DisplayGetStats();
    CRConnection *conn = connect();
    ASSERT_NE(nullptr, conn);
    void *a = crNetAlloc(conn);
    void *b = crNetAlloc(conn);
    crNetFree(conn, a);
    EXPECT_EQ(before.cAllocations + 4, guestdev::DisplayGetStats().cAllocations)
        << "command, receive and two data buffers";
    crNetFree(conn, b);
    crNetDisconnect(conn);
    guestdev::DisplayStats const after = guestdev::DisplayGetStats();
    EXPECT_EQ(before.cAllocations, after.cAllocations);
    EXPECT_EQ(before.cContexts, after.cContexts);
    EXPECT_EQ(before.cDevices, after.cDevices);
    EXPECT_EQ(before.cAdapters, after.cAdapters);
    EXPECT_EQ(before.cDcs, after.cDcs);
}

// ---- the module on its own --------------------------------------------------------------------

TEST_F(QuilHgsmi, ModuleRefusesBadRequestsBeforeAnyEscape)
{
    ASSERT_EQ(0, QuilCrHgsmiInit());
    QuilUhgsmi *pHgsmi = QuilCrHgsmiCreate();
    ASSERT_NE(nullptr, pHgsmi);
    QuilUhgsmiBuffer *pBuf = nullptr;
    ASSERT_EQ(0, pHgsmi->pfnBufferCreate(pHgsmi, 5000, QUILUHGSMI_SYNCHOBJECT_TYPE_SEMAPHORE, 0, &pBuf));
    EXPECT_EQ(8192u, pBuf->cbBuffer);
    EXPECT_TRUE(pBuf->fIsSynchCreated);

    uint32_t const cEscapes = guestdev::DisplayGetStats().cEscapes;
    QuilUhgsmiBufferSubmit aFive[5];
    for (auto &e : aFive)
        e = { pBuf, 0, 16, 0 };
    EXPECT_EQ(-2, pHgsmi->pfnBufferSubmitAsynch(pHgsmi, aFive, 5));
    struct
    {
        const char *pszWhat;
        uint32_t cb;
        uint32_t enmSynchType;
        uint64_t hSynch;
    } const aCases[] = {
        { "size 0", 0, QUILUHGSMI_SYNCHOBJECT_TYPE_NONE, 0 },
        { "no object with a handle", 4096, QUILUHGSMI_SYNCHOBJECT_TYPE_NONE, 7 },
        { "unknown kind", 4096, 3, 0 },
    };
    for (auto const &c : aCases)
    {
        QuilUhgsmiBuffer *pOther = nullptr;
        EXPECT_EQ(-2, pHgsmi->pfnBufferCreate(pHgsmi, c.cb, c.enmSynchType, c.hSynch, &pOther)) << c.pszWhat;
    }
    EXPECT_EQ(cEscapes, guestdev::DisplayGetStats().cEscapes);

    // A whole-buffer entry carries the buffer's own offset and size; the submission of a record
    // the host does not know completes with the miniport's status in it and signals the buffer.
    void *pv = nullptr;
    ASSERT_EQ(0, pBuf->pfnLock(pBuf, 0, 16, QUILUHGSMI_LOCK_DISCARD, &pv));
    uint32_t const au32[4] = { static_cast<uint32_t>(-22), 1, 0x55, 0 };
    std::memcpy(pv, au32, sizeof(au32));
    QuilUhgsmiBufferSubmit whole = { pBuf, 100, 1, QUILUHGSMI_SUBMIT_ENTIREBUFFER };
    ASSERT_EQ(0, pHgsmi->pfnBufferSubmitAsynch(pHgsmi, &whole, 1));
    EXPECT_EQ(0, QuilCrHgsmiWait(pBuf));
    int32_t rc = 0;
    std::memcpy(&rc, pv, sizeof(rc));
    EXPECT_EQ(-37, rc);

    // The miniport checks what it is handed: an entry past its buffer is refused, and a command
    // for a client no open session holds never reaches the host.
    QuilUhgsmiBufferSubmit past = { pBuf, 8000, 500, 0 };
    EXPECT_EQ(-1, pHgsmi->pfnBufferSubmitAsynch(pHgsmi, &past, 1));
    uint32_t const au32Foreign[5] = { static_cast<uint32_t>(-22), 0x7777, SHCRGL_GUEST_FN_WRITE, 0, 1 };
    std::memcpy(pv, au32Foreign, sizeof(au32Foreign));
    QuilUhgsmiBufferSubmit foreign[2] = { { pBuf, 0, 20, 4 }, { pBuf, 100, 16, 1 } };
    ASSERT_EQ(0, pHgsmi->pfnBufferSubmitAsynch(pHgsmi, foreign, 2));
    EXPECT_EQ(0, QuilCrHgsmiWait(pBuf));
    std::memcpy(&rc, pv, sizeof(rc));
    EXPECT_EQ(-4, rc) << "VERR_INVALID_HANDLE";
    EXPECT_TRUE(takeCalls().empty());

    EXPECT_EQ(0, pBuf->pfnDestroy(pBuf));
    EXPECT_EQ(0, QuilCrHgsmiDestroy(pHgsmi));
}

TEST_F(QuilHgsmi, WithoutAPrimaryDisplayThePlainPathIsUsed)
{
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "1", 1);
        guestdev::DisplaySetPrimary(false);
        CRConnection *conn = nullptr;
        std::string const text = crtest::captureStderr([&] { conn = connect(); });
        crtest::check(conn != nullptr, "connected");
        crtest::check(text.find("CrHgsmi is DISABLED") != std::string::npos, text);
        crtest::check(conn->Alloc == crQuilHGCMAlloc && conn->Send == crQuilHGCMSend, "the plain operations");
        auto const msg = opcodes(100);
        crNetSend(conn, nullptr, msg.data(), 100);
        crtest::check(conn->HgsmiClient.pHgsmi == nullptr, "no shared-memory client");
        crtest::check(guestdev::DisplayGetStats().cEscapes == 0, "no escape");
    });
}

} // namespace hgsmitest
