// The guest-driver transport's test world: quilhgcm connections through the guest device port
// into the 3D service stand-in behind a host the test chooses (the minimal service host, or the
// console's host-guest communication), with the service's test controls.
#pragma once

#include "cr_net.h"
#include "cr_protocol.h"

#include "fresh-process.h"

#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-parm.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace hgcmtest {

inline QUILHGCMSVCPARM hostU32(uint32_t u32)
{
    QUILHGCMSVCPARM p{};
    p.type = QUIL_HGCM_SVC_PARM_32BIT;
    p.u.uint32 = u32;
    return p;
}

inline QUILHGCMSVCPARM hostPtr(const void *pv, uint32_t cb)
{
    QUILHGCMSVCPARM p{};
    p.type = QUIL_HGCM_SVC_PARM_PTR;
    p.u.pointer.size = cb;
    p.u.pointer.addr = const_cast<void *>(pv);
    return p;
}

/** An opcode message of len bytes whose payload counts up from seed. */
inline std::vector<uint8_t> opcodes(uint32_t len, uint8_t seed = 0)
{
    std::vector<uint8_t> msg(len);
    for (uint32_t i = 0; i < len; i++)
        msg[i] = static_cast<uint8_t>(seed + i);
    CRMessageOpcodes hdr{ { CR_MESSAGE_OPCODES, 0 }, 1 };
    std::memcpy(msg.data(), &hdr, sizeof(hdr));
    return msg;
}

template <class Backend>
class QuilHgcmWith : public testing::Test
{
protected:
    /** Runs before the device is plugged in (a test's own preparation). */
    virtual void BeforeConnect() {}

    static void SetUpTestSuite()
    {
        // Read once per process by the library: the debug lines go to standard error.
        setenv("CR_DEBUG", "1", 1);
        crtest::useFreshProcesses();
    }

    void SetUp() override
    {
        BeforeConnect();
        ASSERT_EQ(0, m_backend.host.Load("QuilSharedCrOpenGL"));
        guestdev::SetPortBackend(&m_backend);
        guestdev::SetPortMaxCall(guestdev::kPortDefaultMaxCall);
        crNetInit(nullptr, nullptr);
    }

    void TearDown() override
    {
        crNetTearDown();
        guestdev::SetPortBackend(nullptr);
    }

    CRConnection *connect(int mtu = 8192)
    {
        return crNetConnectToServer("quilhgcm://localhost:7000", 7000, mtu, 0);
    }

    void queueReply(CRConnection *conn, const std::vector<uint8_t> &reply)
    {
        QUILHGCMSVCPARM a[2] = { hostU32(conn->u32HgcmClientID), hostPtr(reply.data(), static_cast<uint32_t>(reply.size())) };
        ASSERT_EQ(0, m_backend.host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_QUEUE_REPLY, 2, a));
    }

    void setMode(uint32_t fMode)
    {
        QUILHGCMSVCPARM a[1] = { hostU32(fMode) };
        ASSERT_EQ(0, m_backend.host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_MODE, 1, a));
    }

    std::vector<QUILCRGLTESTCALL> takeCalls()
    {
        std::vector<QUILCRGLTESTCALL> calls(64);
        QUILHGCMSVCPARM a[2] = { hostPtr(calls.data(), static_cast<uint32_t>(calls.size() * sizeof(calls[0]))), hostU32(0) };
        EXPECT_EQ(0, m_backend.host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_TAKE_CALLS, 2, a));
        calls.resize(a[1].u.uint32);
        return calls;
    }

    static std::vector<uint32_t> functions(const std::vector<QUILCRGLTESTCALL> &calls)
    {
        std::vector<uint32_t> a;
        for (auto const &c : calls)
            a.push_back(c.uFunction);
        return a;
    }

    Backend m_backend;
};

using QuilHgcm = QuilHgcmWith<guestdev::ServiceHostBackend>;

} // namespace hgcmtest

