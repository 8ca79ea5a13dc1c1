// A host for the integration device's host-guest calls in tests, with three services:
// "echo" records each call and answers it with every value one higher and every buffer byte
// inverted; "hold" keeps its calls pending until the test releases them; "fail" answers every
// call with a status the test sets; "QuilSharedClipboard" behaves as "echo", for the guest
// driver's own clipboard client. Connects and disconnects are answered too. Every completion
// comes from the host's own thread, as the monitor's would.
#pragma once

#include <guestdev/hgcm-connector.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace guestdev {

class IntegrationDevice;

/** A parameter as the echo service received it. */
struct TestHgcmParm
{
    uint32_t type = 0;        ///< QUIL_HGCM_SVC_PARM_*
    uint64_t u64Value = 0;    ///< the value of the two value types
    std::vector<uint8_t> abData;
};

struct TestHgcmCall
{
    uint32_t u32ClientId = 0;
    uint32_t u32Function = 0;
    std::vector<TestHgcmParm> aParms;
};

class TestHgcmHost final : public HgcmConnector
{
public:
    /** Becomes the device's connector until destroyed. */
    explicit TestHgcmHost(IntegrationDevice &dev);
    ~TestHgcmHost() override;
    TestHgcmHost(const TestHgcmHost &) = delete;
    TestHgcmHost &operator=(const TestHgcmHost &) = delete;

    int Connect(HgcmCommand *pCmd, const HGCMServiceLocation *pLoc, uint32_t *pu32ClientId) override;
    int Disconnect(HgcmCommand *pCmd, uint32_t u32ClientId) override;
    int Call(HgcmCommand *pCmd, uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms,
             QUILHGCMSVCPARM *paParms) override;

    /** Clients connected to a service now. */
    size_t ClientCount(const std::string &service) const;
    /** What "fail" answers its calls with. */
    void SetFailStatus(int32_t rc);
    /** Calls "hold" keeps pending now. */
    size_t HeldCount() const;
    /** Completes every held call with rc. */
    void ReleaseHeld(int32_t rc);
    /** The calls "echo" received since the last call, oldest first. */
    std::vector<TestHgcmCall> TakeEchoCalls();
    /** Waits until every completion queued so far was handed to the device. */
    void Drain();

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace guestdev
