// The whole host path of the 3D stream: calls packed by the packer go over the quilhgcm
// transport, through the guest device port and the service host, into the 3D service stand-in,
// which replays them into Mesa and answers the queries into the guest's memory. Built a second
// time (QUIL_REPLAY_HGSMI) with a primary display, so that the stream takes the display
// miniport's shared buffers instead of the driver's calls.
#include "cr_net.h"
#include "cr_pack.h"
#include "cr_packfunctions.h"
#include "cr_protocol.h"

#include "osmesa-calls.h"
#include "pack-fixture.h"
#include "pixel-store.h"

#ifdef QUIL_REPLAY_HGSMI
#include <guestdev/display-thunk.h>
#endif
#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-parm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

// Mesa keeps some allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libOSMesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace transportreplay {

/** Read-pixels replies that the guest is still waiting for. */
int g_cReadPixelsPending;

/** Read-pixels replies are the receiver's to place, as the pack unit does. */
int receiveReadPixels(CRConnection *, CRMessage *msg, uint32_t len)
{
    const CRMessage *real = msg->header.type == CR_MESSAGE_REDIR_PTR
                                ? reinterpret_cast<const CRMessage *>(msg->redirptr.pMessage)
                                : msg;
    if (real->header.type != CR_MESSAGE_READ_PIXELS)
        return 0;
    crNetRecvReadPixels(&real->readPixels, len);
    --g_cReadPixelsPending;
    return 1;
}

QUILHGCMSVCPARM hostU32(uint32_t u32)
{
    QUILHGCMSVCPARM p{};
    p.type = QUIL_HGCM_SVC_PARM_32BIT;
    p.u.uint32 = u32;
    return p;
}

class TransportReplay : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, m_backend.host.Load("QuilSharedCrOpenGL"));
        guestdev::SetPortBackend(&m_backend);
#ifdef QUIL_REPLAY_HGSMI
        guestdev::DisplaySetPrimary(true);
#endif
        crNetInit(receiveReadPixels, nullptr);
        m_conn = crNetConnectToServer("quilhgcm://localhost:7000", 7000, 65536, 0);
        ASSERT_NE(nullptr, m_conn);

    }

    void TearDown() override
    {
#ifdef QUIL_REPLAY_HGSMI
        EXPECT_LT(0u, guestdev::DisplayGetStats().cSubmits) << "the stream took the shared-memory path";
#endif
        crNetTearDown();
        guestdev::SetPortBackend(nullptr);
    }

    /** Sends every message the rig recorded, then polls until the writeback flags are down. */
    void send(crtest::PackRig &rig, std::initializer_list<const int *> writebacks)
    {
        rig.send();
        for (auto &msg : rig.messages)
            crNetSend(m_conn, nullptr, msg.data(), static_cast<uint32_t>(msg.size()));
        rig.messages.clear();
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto pending = [&] {
            for (const int *p : writebacks)
                if (*p)
                    return true;
            return false;
        };
        while (pending() && std::chrono::steady_clock::now() < deadline)
            crNetRecv();
        EXPECT_FALSE(pending()) << "every query answered";
    }

    std::vector<unsigned char> lastFrame(GLint window)
    {
        std::vector<unsigned char> frame(crtest::kMesaSize * crtest::kMesaSize * 4);
        QUILHGCMSVCPARM a[4] = { hostU32(m_conn->u32HgcmClientID), hostU32(static_cast<uint32_t>(window)), {},
                                 hostU32(0) };
        a[2].type = QUIL_HGCM_SVC_PARM_PTR;
        a[2].u.pointer.size = static_cast<uint32_t>(frame.size());
        a[2].u.pointer.addr = frame.data();
        EXPECT_EQ(0, m_backend.host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_FRAME, 4, a));
        EXPECT_EQ(uint32_t(crtest::kMesaSize) << 16 | crtest::kMesaSize, a[3].u.uint32);
        return frame;
    }

    guestdev::ServiceHostBackend m_backend;
    CRConnection *m_conn = nullptr;
};

TEST_F(TransportReplay, TriangleOverTheTransportMatchesMesaAndQueriesAnswerTheGuest)
{
    auto draw = [](auto &&gl) {
        gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.Viewport(0, 0, crtest::kMesaSize, crtest::kMesaSize);
        gl.Begin(GL_TRIANGLES);
        gl.Color3f(1, 0, 0);
        gl.Vertex2f(-0.5f, -0.5f);
        gl.Vertex2f(0.5f, -0.5f);
        gl.Vertex2f(0, 0.5f);
        gl.End();
    };
    std::vector<unsigned char> const direct = crtest::renderOnMesa([&](SPUDispatchTable &gl) { draw(gl); });
    if (direct.empty())
        GTEST_SKIP() << "no off-screen Mesa context on this machine";

    struct Packed
    {
        void ClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { crPackClearColor(r, g, b, a); }
        void Clear(GLbitfield m) { crPackClear(m); }
        void Viewport(GLint x, GLint y, GLsizei w, GLsizei h) { crPackViewport(x, y, w, h); }
        void Begin(GLenum mode) { crPackBegin(mode); }
        void Color3f(GLfloat r, GLfloat g, GLfloat b) { crPackColor3f(r, g, b); }
        void Vertex2f(GLfloat x, GLfloat y) { crPackVertex2f(x, y); }
        void End() { crPackEnd(); }
    };

    crtest::PackRig rig;
    GLint context = 0, window = 0;
    int wbContext = 1, wbWindow = 1;
    crPackCreateContext(":0", 0x23, 0, &context, &wbContext);
    crPackWindowCreate(":0", 0x23, &window, &wbWindow);
    send(rig, { &wbContext, &wbWindow });
    ASSERT_GT(context, 0);
    ASSERT_GT(window, 0);

    GLint viewport[4] = {};
    int wbViewport = 1, wbPixels = 1;
    g_cReadPixelsPending = 1;
    // 3 x 2 RGB pixels with alignment 4: rows of 9 bytes padded to 12; the padding stays.
    std::vector<unsigned char> pixels(24, 0xEE);
    CRPixelStoreState const pack = crtest::pixelStore(4);
    crPackMakeCurrent(window, 0, context);
    Packed packed;
    draw(packed);
    crPackSwapBuffers(window, 0);
    crPackGetIntegerv(GL_VIEWPORT, viewport, &wbViewport);
    crPackReadPixels(30, 20, 3, 2, GL_RGB, GL_UNSIGNED_BYTE, pixels.data(), &pack, &wbPixels);
    send(rig, { &wbViewport, &g_cReadPixelsPending });

    EXPECT_TRUE(lastFrame(window) == direct) << "the replayed frame equals Mesa's own bit for bit";
    EXPECT_EQ((std::vector<GLint>{ 0, 0, crtest::kMesaSize, crtest::kMesaSize }),
              std::vector<GLint>(viewport, viewport + 4));
    for (int row = 0; row < 2; row++)
    {
        for (int x = 0; x < 3; x++)
        {
            size_t const off = size_t(row) * 12 + size_t(x) * 3;
            size_t const src = (size_t(20 + row) * crtest::kMesaSize + size_t(30 + x)) * 4;
            EXPECT_EQ(direct[src], pixels[off]) << row << "," << x;
            EXPECT_EQ(direct[src + 1], pixels[off + 1]);
            EXPECT_EQ(direct[src + 2], pixels[off + 2]);
        }
        EXPECT_EQ(0xEE, pixels[size_t(row) * 12 + 9]) << "row padding untouched";
    }
}

TEST_F(TransportReplay, StringsAnswerWhatMesaSays)
{
    crtest::PackRig rig;
    GLint context = 0, window = 0;
    int wbContext = 1, wbWindow = 1;
    crPackCreateContext(":0", 0x23, 0, &context, &wbContext);
    crPackWindowCreate(":0", 0x23, &window, &wbWindow);
    send(rig, { &wbContext, &wbWindow });
    crPackMakeCurrent(window, 0, context);
    std::vector<char> vendor(256, '\x7f'), extensions(20000, '\x7f');
    vendor.back() = extensions.back() = '\0';
    int wbVendor = 1, wbExtensions = 1;
    crPackGetString(GL_VENDOR, vendor.data(), &wbVendor);
    send(rig, { &wbVendor });
    // A query per flush, as the pack unit sends them: the long answer rides on the write-read,
    // which grows the reply buffer (a poll leaves a reply that does not fit with the host).
    crPackGetString(GL_EXTENSIONS, extensions.data(), &wbExtensions);
    send(rig, { &wbExtensions });

    std::string const strVendor(vendor.data());
    EXPECT_NE(std::string::npos, strVendor.find("Mesa")) << strVendor;
    std::string direct;
    crtest::renderOnMesa([&](SPUDispatchTable &gl) {
        direct = reinterpret_cast<const char *>(gl.GetString(GL_EXTENSIONS));
    });
    std::string const strExtensions(extensions.data());
    EXPECT_LT(strExtensions.size(), 10000u);
    EXPECT_EQ(0u, strExtensions.find("GL_")) << strExtensions.substr(0, 40);
    if (direct.size() < 10000)
    {
        EXPECT_EQ(direct, strExtensions) << "Mesa's list whole";
    }
}

TEST_F(TransportReplay, RefusedMessagesAreDroppedAndTheClientGoesOn)
{
    // An opcode message whose single opcode claims a packet longer than the message.
    std::vector<unsigned char> bad = { 0x01, 0x4c, 0x47, 0x77, 0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F };
    crNetSend(m_conn, nullptr, bad.data(), static_cast<uint32_t>(bad.size()));

    crtest::PackRig rig;
    GLint window = 0;
    int wbWindow = 1;
    crPackWindowCreate(":0", 0x23, &window, &wbWindow);
    send(rig, { &wbWindow });
    EXPECT_GT(window, 0);
}

} // namespace transportreplay
